# The style tools, through scripts/style.sh: clang-format, clang-tidy,
# cppcheck, shellcheck, pyflakes. clang-tidy needs the host build's compile
# commands, which configuring writes; nothing is built here. Runs alone too:
# bash scripts/test.d/05-style.sh
set -euo pipefail
PROJECT_ROOT=${PROJECT_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$PROJECT_ROOT"
if ! declare -F need_packages >/dev/null; then
    # shellcheck source=scripts/lib/packages.sh
    source scripts/lib/packages.sh
fi
need_packages clang-format clang-tidy cppcheck shellcheck python3-pyflakes cmake
cmake --preset host >/dev/null
scripts/style.sh
