# The unit tests cross-built for 32-bit ARM (the camera) and 64-bit ARM, run
# under qemu-user; then the board release builds and their sizes.
set -euo pipefail
need_packages g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user

for target in armhf aarch64; do
    echo "--- $target: unit tests under qemu"
    cmake --preset "$target"
    cmake --build --preset "$target" -j "$(nproc)"
    ctest --preset "$target"
done

# Without the maker's library a board build must refuse to configure rather
# than take the stand-in unasked.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if cmake --preset board-armhf -B "$scratch/no-platform" >"$scratch/log" 2>&1; then
    echo "board build configured without a platform library" >&2
    exit 1
fi
grep -q 'No platform library' "$scratch/log"

# Release builds with the stand-in in place of the maker's library (the
# programs' own code is what the size report is about), in build directories
# of their own so the presets' directories never hold a stand-in build.
for target in board-armhf board-aarch64; do
    echo "--- $target: release build"
    dir=build/$target-standin
    cmake --preset "$target" -B "$dir" -DPLATFORM_STANDIN=ON
    cmake --build "$dir" -j "$(nproc)"
    # The camera's layout, in a scratch root (never the host's /usr).
    root=$scratch/$target-root
    DESTDIR=$root cmake --install "$dir" --strip >/dev/null
    built=(daemon)
    [ -x "$dir/keyservice/buttond" ] && built+=(buttond)
    for program in "${built[@]}"; do
        [ -x "$root/usr/app/bin/$program" ] || { echo "$target: usr/app/bin/$program not installed" >&2; exit 1; }
    done
    (cd "$root" && find . -type f | sort)
done

# The link a camera gets: against the platform's two shared libraries (the
# stand-in's, built above), named by their directory. 32-bit ARM through the
# template of a maker's toolchain file, with Debian's compiler in the maker's
# place; 64-bit ARM through its preset.
echo "--- board-armhf: release build with the maker's toolchain file and shared platform libraries"
cmake --preset board-armhf -B build/board-armhf-maker \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/maker-template.cmake" \
    -DMAKER_TOOLCHAIN_PREFIX=arm-linux-gnueabihf- -DMAKER_SYSROOT= \
    -DMAKER_PLATFORM_LIBRARY="$PWD/build/board-armhf-standin/platform_host"
cmake --build build/board-armhf-maker -j "$(nproc)"
echo "--- board-aarch64: release build with shared platform libraries"
cmake --preset board-aarch64 -B build/board-aarch64-shared \
    -DPLATFORM_LIBRARY="$PWD/build/board-aarch64-standin/platform_host"
cmake --build build/board-aarch64-shared -j "$(nproc)"

# Every area of both programs is in the release builds: nothing of their
# code dropped by the link, each entry point kept, each area's texts in the
# stripped program that ships (the sizes below are of the stand-in builds).
# What each program needs of the loader: the C library, no newer than the
# oldest a camera may have, and the platform libraries whose calls it makes.
python3 scripts/check-release.py build/board-armhf-standin build/board-aarch64-standin \
    build/board-armhf-maker build/board-aarch64-shared
scripts/check-program-names.sh build/armhf build/aarch64 build/board-armhf-standin build/board-aarch64-standin
scripts/size-report.sh build/board-armhf-standin build/board-aarch64-standin
