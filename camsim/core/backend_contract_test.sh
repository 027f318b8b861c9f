#!/usr/bin/env bash
# Every backend folder fulfils the contract that camsim/core/host.sh calls
# (camsim/README.md), and no file outside a backend's folder asks which
# backend it runs on: what differs is a value of the contract.
set -uo pipefail
camsim=$(cd "$(dirname "$0")/.." && pwd)
project=$(dirname "$camsim")
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

readonly FUNCTIONS=(camsim_program_path camsim_backend_build camsim_backend_prepare camsim_backend_ended camsim_backend_nand_cat)
readonly VALUES=(CAMSIM_BACKEND_ABOUT CAMSIM_BUILD_DIR CAMSIM_BOOT_SECONDS CAMSIM_STOP_SECONDS)
readonly ARRAYS=(CAMSIM_PROGRAMS CAMSIM_PACKAGES)

backends=0
for script in "$camsim"/*/backend.sh; do
    folder=$(dirname "$script")
    name=$(basename "$folder")
    backends=$((backends + 1))
    [ -x "$folder/launch.sh" ] || fail "$name: no launch.sh RUN_DIR"
    [ -f "$folder/CMakeLists.txt" ] || fail "$name: no CMakeLists.txt"
    # Each in a shell of its own: sourcing defines, and runs nothing.
    missing=$(
        CAMSIM_BACKEND=$name
        # shellcheck source=camsim/core/host.sh
        source "$camsim/core/host.sh" >/dev/null 2>&1 || { echo "host.sh"; exit 0; }
        for function in "${FUNCTIONS[@]}"; do
            declare -F "$function" >/dev/null || echo "$function"
        done
        for value in "${VALUES[@]}"; do
            [ -n "${!value:-}" ] || echo "$value"
        done
        for array in "${ARRAYS[@]}"; do
            declare -p "$array" 2>/dev/null | grep -q '^declare -a' || echo "$array"
        done
        for program in "${CAMSIM_PROGRAMS[@]}"; do
            [ -n "$(camsim_program_path "$program")" ] || echo "camsim_program_path $program"
        done
    )
    [ -z "$missing" ] || fail "$name: the contract lacks $(echo "$missing" | tr '\n' ' ')"
done
[ "$backends" -ge 2 ] || fail "found $backends backends in $camsim"

# A test of the backend's name outside the backends' own folders.
if git -C "$project" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    names=$(for script in "$camsim"/*/backend.sh; do basename "$(dirname "$script")"; done | paste -sd '|')
    branches=$(git -C "$project" grep -nE "\\\$\{?CAMSIM_BACKEND\}?\"?[[:space:]]+!?==?[[:space:]]+\"?($names)\b|\bcase[[:space:]]+\"?\\\$\{?CAMSIM_BACKEND\b|backend[\"']?\]?[[:space:]]*[!=]=[[:space:]]*[\"']($names)[\"']" -- \
        ':!camsim/*/backend.sh' $(for script in "$camsim"/*/backend.sh; do echo ":!camsim/$(basename "$(dirname "$script")")/"; done) ':!*.md' ':!*_test.py')
    [ -z "$branches" ] || fail "a shared file branches on the backend's name:
$branches"
fi
[ $failed = 0 ] && echo "backend contract: $backends backends, every one complete; no shared file asks which runs"
exit $failed
