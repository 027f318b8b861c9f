#!/usr/bin/env bash
# Mutation testing of the product code against the unit suite:
#
#     scripts/mutation/run.sh --full [-j N]      every mutant (N workers, default nproc)
#     scripts/mutation/run.sh --sample [-j N]    the fixed sample the test command runs
#     scripts/mutation/run.sh --ids ID... [-j N] chosen mutants
#     scripts/mutation/run.sh --list             the mutants, without running them
#
# Builds the host and asan presets first (the workers copy those builds),
# then hands over to run.py; the table goes to build/mutation/. Exits 1 when
# a mutant not listed in scripts/mutation/equivalent.txt survives.
set -euo pipefail
cd "$(dirname "$0")/../.."

# About 30 mutants: a few minutes on two cores.
sample_size=30

args=()
while [ $# -gt 0 ]; do
    case $1 in
    --sample) args+=(--sample "$sample_size") ;;
    *) args+=("$1") ;;
    esac
    shift
done

case " ${args[*]:-} " in
*" --list "*) ;;
*)
    cmake --preset host >/dev/null
    cmake --build --preset host -j "$(nproc)" >/dev/null
    # Mutants the host suite lets through run again under the sanitizers.
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j "$(nproc)" >/dev/null
    ;;
esac
exec python3 -B scripts/mutation/run.py "${args[@]}"
