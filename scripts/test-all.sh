#!/usr/bin/env bash
# Configures, builds and runs every test of the project, installing missing
# Debian packages first (as root). Each stage lives in scripts/test.d/ and
# runs in name order; a failing stage does not stop the others, but fails the run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
export PROJECT_ROOT=$PWD
# shellcheck source=scripts/lib/packages.sh
source scripts/lib/packages.sh

need_packages cmake make g++ googletest libgtest-dev libgmock-dev || exit 1

failed=()
for stage in scripts/test.d/*.sh; do
    echo "=== ${stage##*/}"
    if ! bash "$stage"; then
        failed+=("${stage##*/}")
    fi
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED stages: ${failed[*]}"
    exit 1
fi
echo "all stages passed"
