# Unit tests on this machine's architecture.
set -euo pipefail
cmake --preset host
cmake --build --preset host -j "$(nproc)"
ctest --preset host
