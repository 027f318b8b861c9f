# Each libFuzzer target briefly from its committed seed corpus (clang), all
# side by side. An hour of one target: fuzz/run.sh -t 3600 <target>
set -euo pipefail
need_packages clang libclang-rt-14-dev
"$PROJECT_ROOT"/fuzz/run.sh -t "${FUZZ_SECONDS:-20}" -p
