# Unit tests on this machine's architecture.
set -euo pipefail
# The console's own tests (camsim/console/) run on Debian's python3.
need_packages python3
cmake --preset host
cmake --build --preset host -j "$(nproc)"
ctest --preset host
# No program of ours may be taken for a supervised one by its name.
scripts/check-program-names.sh build/host
