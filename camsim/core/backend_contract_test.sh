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

# The contract is the table in camsim/README.md ("The backend contract"):
# its first column names each piece, its second says what kind it is.
contract=$(awk '/^## The backend contract/ { inside = 1; next } /^## / { inside = 0 }
    inside && /^\| `/ { split($0, cell, "|"); name = cell[2]; kind = cell[3]
        gsub(/[` ]/, "", kind); sub(/^ *`/, "", name); sub(/[ `].*/, "", name); print kind, name }' "$camsim/README.md")
[ -n "$contract" ] || fail "no contract table in $camsim/README.md"

backends=0
for script in "$camsim"/*/backend.sh; do
    folder=$(dirname "$script")
    backend=$(basename "$folder")
    backends=$((backends + 1))
    while read -r kind piece; do
        [ "$kind" = script ] || continue
        [ -x "$folder/$piece" ] || fail "$backend: no $piece"
    done <<<"$contract"
    [ -f "$folder/CMakeLists.txt" ] || fail "$backend: no CMakeLists.txt"
    # Each in a shell of its own: sourcing defines, and runs nothing.
    missing=$(
        CAMSIM_BACKEND=$backend
        # shellcheck source=camsim/core/host.sh
        source "$camsim/core/host.sh" >/dev/null 2>&1 || { echo "host.sh"; exit 0; }
        while read -r kind piece; do
            case $kind in
            script) ;;
            function) declare -F "$piece" >/dev/null || echo "$piece" ;;
            array) declare -p "$piece" 2>/dev/null | grep -q '^declare -a' || echo "$piece" ;;
            *) declare -p "$piece" >/dev/null 2>&1 || echo "$piece" ;;
            esac
        done <<<"$contract"
        for program in "${CAMSIM_PROGRAMS[@]}"; do
            [ -n "$(camsim_program_path "$program")" ] || echo "camsim_program_path $program"
        done
    )
    [ -z "$missing" ] || fail "$backend: the contract lacks $(echo "$missing" | tr '\n' ' ')"
done
[ "$backends" -ge 2 ] || fail "found $backends backends in $camsim"

# A test of the backend's name outside the backends' own folders.
if git -C "$project" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    names=$(for script in "$camsim"/*/backend.sh; do basename "$(dirname "$script")"; done | paste -sd '|')
    outside=(':!*.md' ':!*_test.py')
    for script in "$camsim"/*/backend.sh; do
        outside+=(":!camsim/$(basename "$(dirname "$script")")/")
    done
    branches=$(git -C "$project" grep -nE "\\\$\{?CAMSIM_BACKEND\}?\"?[[:space:]]+!?==?[[:space:]]+\"?($names)\b|\bcase[[:space:]]+\"?\\\$\{?CAMSIM_BACKEND\b|backend[\"']?\]?[[:space:]]*[!=]=[[:space:]]*[\"']($names)[\"']" -- "${outside[@]}")
    [ -z "$branches" ] || fail "a shared file branches on the backend's name:
$branches"
fi
[ $failed = 0 ] && echo "backend contract: $backends backends, every one complete; no shared file asks which runs"
exit $failed
