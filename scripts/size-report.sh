#!/usr/bin/env bash
# Prints each program's stripped size for each board build:
#   scripts/size-report.sh [BUILD_DIR...]   (default: build/board-armhf build/board-aarch64)
# Sizes are of a stripped copy, made with the build's own strip, so the
# report holds for any build type.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build/board-armhf build/board-aarch64
programs=(daemon buttond)

copy=$(mktemp)
trap 'rm -f "$copy"' EXIT
printf '%-22s %-8s %8s %8s %8s %8s\n' build program bytes text data bss
for dir in "$@"; do
    cache=$dir/CMakeCache.txt
    if [ ! -f "$cache" ]; then
        echo "size-report: $dir is not a configured build" >&2
        exit 1
    fi
    strip_tool=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$cache")
    size_tool=${strip_tool%strip}size
    for program in "${programs[@]}"; do
        binary=$(find "$dir" -type f -name "$program" -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)
        if [ -z "$binary" ]; then
            printf '%-22s %-8s %8s\n' "${dir##*/}" "$program" "(not built)"
            continue
        fi
        "$strip_tool" -o "$copy" "$binary"
        read -r text data bss _ < <("$size_tool" "$copy" | tail -n 1)
        printf '%-22s %-8s %8s %8s %8s %8s\n' "${dir##*/}" "$program" "$(stat -c %s "$copy")" "$text" "$data" "$bss"
    done
done
