# Short versions of the whole-program faults and the soak, each in a device
# sandbox of its own (reliability/run.sh; the long runs: reliability/run.sh --long).
set -euo pipefail
"$PROJECT_ROOT"/reliability/run.sh -j "${RELIABILITY_JOBS:-8}"
