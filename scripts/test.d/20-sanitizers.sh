# The whole unit suite again under AddressSanitizer with UndefinedBehaviorSanitizer,
# then under ThreadSanitizer (the link monitor runs a real thread).
set -euo pipefail

echo "--- asan: AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan

echo "--- tsan: ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
# With the kernel's full address-space randomisation the ThreadSanitizer
# runtime can find its shadow ranges taken and abort at start ("unexpected
# memory mapping"); the tests then run with randomisation off for this
# process tree only, leaving the host's settings alone.
probe=$(find build/tsan -name '*_tests' -type f -perm -u+x -print -quit)
start_errors=""
[ -n "$probe" ] && start_errors=$("$probe" --gtest_list_tests 2>&1 >/dev/null || true)
if grep -q 'unexpected memory mapping' <<<"$start_errors"; then
    echo "ThreadSanitizer needs address-space randomisation off here: running under setarch -R"
    setarch "$(uname -m)" -R ctest --preset tsan
else
    ctest --preset tsan
fi
