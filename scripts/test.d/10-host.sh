# Unit tests on this machine's architecture.
set -euo pipefail
# The console's and the remote host side's own tests run on Debian's python3 (the
# remote's read labgrid environments with its python3-labgrid).
need_packages python3 python3-labgrid openssh-client
cmake --preset host
cmake --build --preset host -j "$(nproc)"
ctest --preset host
# No program of ours may be taken for a supervised one by its name.
scripts/check-program-names.sh build/host
