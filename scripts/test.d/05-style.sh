# The style tools, through scripts/style.sh: clang-format, clang-tidy,
# cppcheck, shellcheck, pyflakes. clang-tidy needs the host build's compile
# commands, which configuring writes; nothing is built here.
set -euo pipefail
need_packages clang-format clang-tidy cppcheck shellcheck python3-pyflakes cmake
cmake --preset host >/dev/null
"$PROJECT_ROOT"/scripts/style.sh
