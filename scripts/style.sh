#!/usr/bin/env bash
# The house style, checked by its tools:
#   clang-format  every C and C++ file against .clang-format (no change allowed)
#   clang-tidy    the programs', the stand-in's and the simulator's sources
#                 against .clang-tidy (watchdog/ keyservice/ os/ platform/
#                 platform_host/ camsim/, their headers with them;
#                 not the tests: GoogleTest's headers make each test file
#                 cost ten times a source file, minutes in all)
#   cppcheck      the same sources
#   shell scripts every one through "shellcheck -x" (.shellcheckrc)
#   pyflakes      every Python file, on Debian's python3
# Prints what each tool finds and exits non-zero when any of them found
# something. clang-tidy reads the compile commands of the host build
# (build/host/compile_commands.json, or STYLE_BUILD_DIR), which
# "cmake --preset host" writes without building anything.
#
# scripts/style.sh --fix applies clang-format to every C and C++ file
# instead, and checks nothing.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

readonly TIDY_FOLDERS=(watchdog keyservice os platform platform_host camsim)
build=${STYLE_BUILD_DIR:-build/host}
python=${STYLE_PYTHON:-/usr/bin/python3}
jobs=$(nproc)
# Debian's default versions; .clang-format states the layout clang-format 14 makes.
clang_format=$(command -v clang-format-14 || command -v clang-format)
clang_tidy=$(command -v clang-tidy-14 || command -v clang-tidy)

# The tree's files, tracked or new (build/ is ignored); without git, all
# files outside build/ and the hidden folders.
tree_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -co --exclude-standard
    else
        find . -path ./build -prune -o -path './.*' -prune -o -type f -print | sed 's|^\./||'
    fi
}

cxx_files=()
shell_files=()
python_files=()
while IFS= read -r file; do
    [ -f "$file" ] || continue
    name=${file##*/}
    case $name in
    *.cpp | *.h | *.c)
        cxx_files+=("$file")
        continue
        ;;
    *.sh | *.py) ;;
    *.*) continue ;;
    esac
    # A script is known by its first line, a file without one by its name.
    first=
    IFS= read -r first <"$file" || true
    case $first in
    '#!'*python*) python_files+=("$file") ;;
    '#!'*sh | '#!'*sh\ *) shell_files+=("$file") ;;
    '#!'*) ;;
    *)
        case $name in
        *.sh) shell_files+=("$file") ;;
        *.py) python_files+=("$file") ;;
        esac
        ;;
    esac
done < <(tree_files | LC_ALL=C sort)

if [ "${1:-}" = --fix ]; then
    printf '%s\0' "${cxx_files[@]}" | xargs -0 -P "$jobs" -n 8 "$clang_format" -i
    exit
fi
[ $# -eq 0 ] || {
    echo "usage: scripts/style.sh [--fix]" >&2
    exit 2
}

failed=()

echo "--- clang-format: ${#cxx_files[@]} files"
printf '%s\0' "${cxx_files[@]}" | xargs -0 -P "$jobs" -n 8 "$clang_format" --dry-run -Werror || failed+=(clang-format)

tidy_files=()
for file in "${cxx_files[@]}"; do
    case $file in *_test.cpp) continue ;; esac
    for folder in "${TIDY_FOLDERS[@]}"; do
        case $file in "$folder"/*.cpp) tidy_files+=("$file") ;; esac
    done
done

echo "--- clang-tidy: ${#tidy_files[@]} files"
if [ ! -f "$build/compile_commands.json" ]; then
    echo "no $build/compile_commands.json: run cmake --preset host first" >&2
    failed+=(clang-tidy)
else
    printf '%s\n' "${tidy_files[@]}" | xargs -P "$jobs" -n 1 "$clang_tidy" -p "$build" --quiet 2>&1 |
        grep -v -E '^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?generated\.$'
    [ "${PIPESTATUS[1]}" -eq 0 ] || failed+=(clang-tidy)
fi

echo "--- cppcheck: ${#tidy_files[@]} files"
# readdirCalled: it would have readdir_r, which the C library deprecates;
# readdir on a stream of one's own is thread-safe.
cppcheck --quiet --error-exitcode=1 --inline-suppr -j "$jobs" --std=c++20 --language=c++ --library=posix \
    --enable=warning,performance,portability --suppress=readdirCalled -I . "${tidy_files[@]}" || failed+=(cppcheck)

echo "--- shellcheck: ${#shell_files[@]} files"
printf '%s\0' "${shell_files[@]}" | xargs -0 -P "$jobs" -n 8 shellcheck -x || failed+=(shellcheck)

echo "--- pyflakes: ${#python_files[@]} files"
"$python" -m pyflakes "${python_files[@]}" || failed+=(pyflakes)

if [ ${#failed[@]} -ne 0 ]; then
    echo "style: findings from ${failed[*]}"
    exit 1
fi
echo "style: clean"
