# shellcheck shell=bash
# A fixed sample of mutants of the product code against the unit suite
# (scripts/mutation/README.md): fails when a mutant survives that is not
# listed as equivalent. The workers copy the host build of 10-host.
set -euo pipefail
need_packages python3 util-linux
scripts/mutation/run.sh --sample -j "$(nproc)"
