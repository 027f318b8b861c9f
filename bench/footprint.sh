#!/usr/bin/env bash
# Stripped size and run-time libraries of each program in the camera's release
# builds (presets board-armhf and board-aarch64), linked dynamically and
# statically, with our platform stand-in in place of the maker's library.
#
#   bench/footprint.sh [--check] [--out FILE]
#
# Goals: the dynamic armhf build of each program under 32 KiB and needing only
# the C library (threads are part of it since glibc 2.34; libpthread is
# accepted for older ones), never libstdc++ or libgcc_s; the static armhf
# build under 500 KiB. --check fails the run when a goal is missed. Beside
# them, the floor the C library sets: bench/write_only.cpp, one write(),
# linked statically with the same flags.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
out=""
while [ $# -gt 0 ]; do
    case $1 in
        --check) check=1; shift ;;
        --out) out=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
if declare -F need_packages >/dev/null; then
    need_packages g++-arm-linux-gnueabihf g++-aarch64-linux-gnu
fi

programs=(daemon buttond)
declare -A triple=([armhf]=arm-linux-gnueabihf [aarch64]=aarch64-linux-gnu)
copy=$(mktemp)
trap 'rm -f "$copy"' EXIT
missed=()
table="| program | target | link | stripped bytes | KiB | NEEDED |
|---|---|---|---|---|---|"
for target in armhf aarch64; do
    for link in dynamic static; do
        dir=build/bench-footprint-$target-$link
        flags="-s -Wl,--gc-sections"
        [ "$link" = static ] && flags+=" -static"
        mkdir -p "$dir"
        log=$dir/footprint.log
        cmake --preset "board-$target" -B "$dir" -DPLATFORM_STANDIN=ON \
            "-DCMAKE_EXE_LINKER_FLAGS=$flags" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
        cmake --build "$dir" -j "$(nproc)" >>"$log" 2>&1 || { tail -n 30 "$log" >&2; exit 1; }
        for program in "${programs[@]}"; do
            binary=$(find "$dir" -type f -name "$program" -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)
            if [ -z "$binary" ]; then
                table+=$'\n'"| $program | $target | $link | (not built) | | |"
                continue
            fi
            "${triple[$target]}-strip" -o "$copy" "$binary"
            bytes=$(stat -c %s "$copy")
            needed=$("${triple[$target]}-readelf" -d "$copy" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
            needed=${needed% }
            table+=$'\n'"| $program | $target | $link | $bytes | $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1024 }') | ${needed:-none} |"
            [ "$target" = armhf ] || continue
            if [ "$link" = dynamic ]; then
                [ "$bytes" -lt 32768 ] || missed+=("$program armhf dynamic: $bytes bytes, not under 32 KiB")
                for lib in $needed; do
                    case $lib in
                        libc.so.6 | libpthread.so.0) ;;
                        *) missed+=("$program armhf dynamic needs $lib") ;;
                    esac
                done
            else
                [ "$bytes" -lt 512000 ] || missed+=("$program armhf static: $bytes bytes, not under 500 KiB")
            fi
        done
    done
done
# The C library's own floor for a static program, with the same compilers
# and flags as the board release builds.
floors="| target | static program of one write(), stripped bytes | KiB |
|---|---|---|"
for target in armhf aarch64; do
    "${triple[$target]}-g++" -Os -ffunction-sections -fdata-sections -s -Wl,--gc-sections -static \
        bench/write_only.cpp -o "$copy"
    bytes=$(stat -c %s "$copy")
    floors+=$'\n'"| $target | $bytes | $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1024 }') |"
done
report=$table$'\n'$'\n'"The C library's floor:"$'\n'$'\n'$floors$'\n'
if [ ${#missed[@]} -eq 0 ]; then
    report+=$'\n'"Goals met (armhf dynamic under 32 KiB, C library only; armhf static under 500 KiB)."$'\n'
else
    report+=$'\n'"Goals missed:"$'\n'
    for m in "${missed[@]}"; do report+="- $m"$'\n'; done
fi
printf '%s' "$report"
[ -z "$out" ] || printf '%s' "$report" >"$out"
[ "$check" = 0 ] || [ ${#missed[@]} -eq 0 ]
