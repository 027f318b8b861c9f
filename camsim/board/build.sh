#!/usr/bin/env bash
# Builds what the emulated board boots, from Debian's archive and this
# project only, into one build directory (default build/board):
#
#     camsim/board/build.sh [BUILD_DIR]
#
#   BUILD_DIR/debs/      the .deb files: linux-image-armmp, busybox and strace
#                        for armhf (apt-get download, never installed here)
#   BUILD_DIR/kernel/    the kernel package unpacked, its modules.dep made by depmod
#   BUILD_DIR/vmlinuz    the kernel the emulator loads
#   BUILD_DIR/platform-build/  the platform stand-in built as the maker ships
#                        it, libqv_interface_core.so and libqv_interface_base.so
#   BUILD_DIR/platform/  those two libraries, as a maker's library directory
#   BUILD_DIR/armhf/     the release build (board-armhf preset, PLATFORM_LIBRARY
#                        naming BUILD_DIR/platform) of daemon and buttond, with
#                        the simulator's tools: camsim-op, camsim-standin,
#                        camsim-agent, camsim-date, camsim-shell-record.so,
#                        camsim-event
#   BUILD_DIR/host-tools/ camsim-event built for this machine, the launcher's
#                        writer of the records while the board is off
#   BUILD_DIR/root/      the root file system's packaged part: BusyBox, strace,
#                        the C library and what else the programs need (the
#                        platform's libraries in usr/lib, as on the camera),
#                        the kernel modules the board loads (in order, etc/camsim/modules)
#   BUILD_DIR/desk-root/ what only the desk camera's image adds to that root
#                        (camsim/board/desk.sh): Debian's dropbear for armhf and
#                        the libraries it needs that the root lacks
#
# The per-run initramfs (this tree, the programs, the project's scripts) and
# the NAND image are made by camsim/board/prepare.sh for each run. Installs what it
# needs through need_packages when root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$project/build/board}")
# shellcheck source=scripts/lib/packages.sh
source "$project/scripts/lib/packages.sh"

die() {
    echo "board build: $*" >&2
    exit 1
}

# The board loads these (and what they need, from modules.dep): the virtio
# transport, its console, disk, network and 9p drivers, and ext4 with its
# checksum (ext4 asks the crypto layer for crc32c at mount time, which would
# need modprobe at run time; loaded first instead).
readonly BOARD_MODULES=(virtio_mmio virtio_console virtio_blk virtio_net 9pnet_virtio 9p crc32c_generic ext4)
# Debian's busybox, not busybox-static: the static build is a rescue shell
# whose ash runs its own applets before anything on PATH, so "reboot -f" from
# the watchdog would never reach the recording shim (a camera's BusyBox
# takes its commands from PATH, as this one does).
readonly PROGRAMS=(daemon buttond camsim-op camsim-standin camsim-agent camsim-date camsim-shell-record camsim-event)
readonly SYSROOT=/usr/arm-linux-gnueabihf

if [ "$(id -u)" -eq 0 ]; then
    need_packages cmake make g++-arm-linux-gnueabihf qemu-system-arm kmod e2fsprogs python3 binutils-arm-linux-gnueabihf ||
        die "cannot install the packages it needs"
fi
mkdir -p "$build"
# Consoles, test runs and this script share the directory: one build at a
# time, and none while a run copies the programs out (camsim/core/host.sh).
exec {lock}>>"$build/.build.lock"
if ! flock -n "$lock"; then
    echo "board build: another build of $build runs (a console, a test run or camsim/board/build.sh): waiting for it" >&2
    flock "$lock"
fi

# --- the packages: the kernel's metapackage names the real image package
debs=$build/debs
download_packages "$debs" linux-image-armmp:armhf busybox:armhf strace:armhf || die "cannot download the packages"
meta=$(compgen -G "$debs/linux-image-armmp_*.deb" | head -n 1)
image=$(dpkg-deb -f "$meta" Depends | sed 's/[ ,(].*//')
[[ $image == linux-image-* ]] || die "the kernel metapackage names no image: '$image'"
download_packages "$debs" "$image:armhf" || die "cannot download $image"
image_deb=$(compgen -G "$debs/${image}_*.deb" | head -n 1)

unpack() {
    local deb=$1 dir=$2
    if [ ! -f "$dir/.from" ] || [ "$(cat "$dir/.from")" != "${deb##*/}" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        dpkg-deb -x "$deb" "$dir"
        echo "${deb##*/}" >"$dir/.from"
    fi
}
unpack "$image_deb" "$build/kernel"
unpack "$(compgen -G "$debs/busybox_*.deb" | head -n 1)" "$build/pkg/busybox"
unpack "$(compgen -G "$debs/strace_*.deb" | head -n 1)" "$build/pkg/strace"

release=$(basename "$(compgen -G "$build/kernel/lib/modules/*" | head -n 1)")
[ -n "$release" ] || die "no modules in $image_deb"
modules=$build/kernel/lib/modules/$release
[ -f "$modules/modules.dep" ] || depmod -b "$build/kernel" "$release"
cp "$build/kernel/boot/vmlinuz-$release" "$build/vmlinuz.new" && mv -f "$build/vmlinuz.new" "$build/vmlinuz"

# --- the programs: release builds for the camera's 32-bit ARM, linked as
# the camera links them: against the platform's two shared libraries (our
# stand-in, built as the maker ships it), named by their directory.
readonly PLATFORM_LIBRARIES=(libqv_interface_core.so libqv_interface_base.so)
platform=$build/platform
if [ ! -f "$build/platform-build/CMakeCache.txt" ]; then
    cmake --preset board-armhf -B "$build/platform-build" -DPLATFORM_STANDIN=ON >/dev/null
fi
cmake --build "$build/platform-build" -j "$(nproc)" --target qv_interface_core qv_interface_base >/dev/null
mkdir -p "$platform"
for lib in "${PLATFORM_LIBRARIES[@]}"; do
    cmp -s "$build/platform-build/platform_host/$lib" "$platform/$lib" ||
        cp "$build/platform-build/platform_host/$lib" "$platform/$lib"
done
# Given each time: a build directory configured before with the static
# stand-in takes the maker's path from here on.
cmake --preset board-armhf -B "$build/armhf" -DPLATFORM_STANDIN=OFF -DPLATFORM_LIBRARY="$platform" >/dev/null
cmake --build "$build/armhf" -j "$(nproc)" --target "${PROGRAMS[@]}" >/dev/null
# The launcher records the power's events while the board is off, on this
# machine (camsim/board/launch.sh): camsim-event built for it.
cmake -S "$project" -B "$build/host-tools" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build/host-tools" -j "$(nproc)" --target camsim-event >/dev/null

# --- the packaged part of the root file system
root=$build/root
rm -rf "$root.new"
mkdir -p "$root.new"/{bin,lib,usr/bin,usr/lib,etc/camsim}
cp "$build/pkg/busybox/bin/busybox" "$root.new/bin/busybox"
cp "$build/pkg/strace/usr/bin/strace" "$root.new/usr/bin/strace"

# The modules in load order: each one's dependencies (modules.dep) first.
declare -A loaded=()
order=()
load() {
    local path=$1 dep
    [ -n "${loaded[$path]:-}" ] && return 0
    loaded[$path]=1
    # shellcheck disable=SC2013 # a module's dependencies: words on its line
    for dep in $(awk -v m="$path:" '$1 == m { $1 = ""; print }' "$modules/modules.dep"); do
        load "$dep"
    done
    order+=("$path")
}
for name in "${BOARD_MODULES[@]}"; do
    path=$(awk -F: -v n="/$name.ko" '{ if (substr($1, length($1) - length(n) + 1) == n) { print $1; exit } }' "$modules/modules.dep")
    [ -n "$path" ] || die "no module $name in $release"
    load "$path"
done
for path in "${order[@]}"; do
    mkdir -p "$root.new/lib/modules/$release/$(dirname "$path")"
    cp "$modules/$path" "$root.new/lib/modules/$release/$path"
    echo "/lib/modules/$release/$path"
done >"$root.new/etc/camsim/modules"

# The run-time libraries every program needs (NEEDED, followed through):
# the platform's from its directory into usr/lib, where the camera keeps
# them; the rest from the cross toolchain, the ARM C library the programs
# were linked with, into lib. Both are on the loader's default path.
declare -A copied=()
needs() {
    arm-linux-gnueabihf-readelf -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}
copy_libraries() {
    local lib from to
    for lib in $(needs "$1"); do
        [ -n "${copied[$lib]:-}" ] && continue
        copied[$lib]=1
        if [ -f "$platform/$lib" ]; then
            from=$platform/$lib to=$root.new/usr/lib/$lib
        elif [ -f "$SYSROOT/lib/$lib" ]; then
            from=$SYSROOT/lib/$lib to=$root.new/lib/$lib
        else
            die "$lib (needed by ${1##*/}) is neither in $platform nor in $SYSROOT/lib"
        fi
        cp -L "$from" "$to"
        copy_libraries "$from"
    done
}
for program in "$root.new/bin/busybox" "$build"/armhf/watchdog/daemon "$build"/armhf/keyservice/buttond "$build"/armhf/camsim/core/camsim-op \
    "$build"/armhf/camsim/core/camsim-standin "$build"/armhf/camsim/board/camsim-agent "$build"/armhf/camsim/board/camsim-date \
    "$root.new/usr/bin/strace"; do
    copy_libraries "$program"
done
interpreter=$(arm-linux-gnueabihf-readelf -l "$build/armhf/watchdog/daemon" | sed -n 's/.*interpreter: \(.*\)]/\1/p')
cp -L "$SYSROOT/lib/${interpreter##*/}" "$root.new$interpreter"
echo "$release" >"$root.new/etc/camsim/kernel-release"

# The link the tests prove is the link that ships: the programs name both
# platform libraries' sonames, the board has them, and the release check
# passes (the C library's version, nothing else needed).
for lib in "${PLATFORM_LIBRARIES[@]}"; do
    [ -f "$root.new/usr/lib/$lib" ] || die "the programs do not need $lib: not linked against $platform"
done
python3 "$project/scripts/check-release.py" "$build/armhf" >/dev/null || die "the release check fails on $build/armhf"

rm -rf "$root"
mv "$root.new" "$root"

# --- the desk camera's SSH server: Debian's dropbear and its libraries,
# unpacked beside the board's root (the board's own image does not take
# them). The libraries come from their packages, the C library from the
# cross toolchain, as the programs'.
readonly DESK_PACKAGES=(dropbear-bin libtomcrypt1 libtommath1 libgmp10 zlib1g libcrypt1)
download_packages "$debs" "${DESK_PACKAGES[@]/%/:armhf}" || die "cannot download the desk camera's packages"
for package in "${DESK_PACKAGES[@]}"; do
    unpack "$(compgen -G "$debs/${package}_*.deb" | head -n 1)" "$build/pkg/$package"
done
desk=$build/desk-root
rm -rf "$desk.new"
mkdir -p "$desk.new"/{lib,usr/sbin,usr/bin}
cp "$build/pkg/dropbear-bin/usr/sbin/dropbear" "$desk.new/usr/sbin/dropbear"
for tool in dropbearkey dropbearconvert; do
    cp "$build/pkg/dropbear-bin/usr/bin/$tool" "$desk.new/usr/bin/$tool"
done
desk_libraries() {
    local lib from
    for lib in $(needs "$1"); do
        [ -n "${copied[$lib]:-}" ] && continue
        copied[$lib]=1
        [ -e "$root/lib/$lib" ] || [ -e "$root/usr/lib/$lib" ] && continue
        from=$(compgen -G "$build/pkg/*/lib/arm-linux-gnueabihf/$lib" || compgen -G "$build/pkg/*/usr/lib/arm-linux-gnueabihf/$lib" ||
            compgen -G "$SYSROOT/lib/$lib") || die "$lib (needed by ${1##*/}) is in none of ${DESK_PACKAGES[*]} nor in $SYSROOT/lib"
        from=$(head -n 1 <<<"$from")
        cp -L "$from" "$desk.new/lib/$lib"
        desk_libraries "$from"
    done
}
for program in "$desk.new"/usr/sbin/* "$desk.new"/usr/bin/*; do
    desk_libraries "$program"
done
rm -rf "$desk"
mv "$desk.new" "$desk"
echo "board build: kernel $release, $(wc -l <"$root/etc/camsim/modules") modules, $(find -H "$root/lib" "$root/usr/lib" -name '*.so*' | wc -l) libraries, programs in $build/armhf, dropbear $(cat "$build/pkg/dropbear-bin/.from")"
