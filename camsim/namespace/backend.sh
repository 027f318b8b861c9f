# shellcheck shell=bash disable=SC2034 # the contract's values are read by camsim/core/host.sh and its callers
# The namespace backend: the camera's programs, built for this machine, in
# fresh Linux namespaces (launch.sh, enter.sh), with camsim-init for pid 1.
# Sourced by camsim/core/host.sh; the contract is in camsim/README.md.

CAMSIM_BACKEND_ABOUT="the camera in Linux namespaces on this machine (the default)"
CAMSIM_BUILD_DIR=${CAMSIM_BUILD:-$CAMSIM_PROJECT/build/host}
# camsim-shell-record: the shell commands' recorder, preloaded into the
# device's processes (camsim/core/shell_record.h).
CAMSIM_PROGRAMS=(daemon buttond camsim-op camsim-init camsim-standin camsim-shell-record)
# What the build and the namespaces need of Debian (installed as root).
CAMSIM_PACKAGES=(cmake make g++ googletest libgtest-dev libgmock-dev util-linux iproute2 net-tools psmisc procps libfaketime)
CAMSIM_BOOT_SECONDS=30
CAMSIM_STOP_SECONDS=5

camsim_program_path() {
    case $1 in
    daemon) echo "$CAMSIM_BUILD_DIR/watchdog/daemon" ;;
    buttond) echo "$CAMSIM_BUILD_DIR/keyservice/$1" ;;
    camsim-init) echo "$CAMSIM_BUILD_DIR/camsim/namespace/$1" ;;
    camsim-standin | camsim-op) echo "$CAMSIM_BUILD_DIR/camsim/core/$1" ;;
    camsim-shell-record) echo "$CAMSIM_BUILD_DIR/camsim/core/$1.so" ;;
    esac
}

# Configures the build when it has none yet (the host preset for the
# default directory), then builds the run's programs, holding the lock.
camsim_backend_build() {
    camsim_build_lock -x || return 1
    local rc=0
    if [ ! -f "$CAMSIM_BUILD_DIR/CMakeCache.txt" ]; then
        if [ "$CAMSIM_BUILD_DIR" = "$CAMSIM_PROJECT/build/host" ]; then
            (cd "$CAMSIM_PROJECT" && cmake --preset host >/dev/null) || rc=1
        else
            cmake -S "$CAMSIM_PROJECT" -B "$CAMSIM_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || rc=1
        fi
    fi
    [ $rc = 0 ] && { cmake --build "$CAMSIM_BUILD_DIR" -j "$(nproc)" --target "${CAMSIM_PROGRAMS[@]}" >/dev/null || rc=1; }
    camsim_build_unlock
    return $rc
}

# The common part of the run is all the namespaces need.
camsim_backend_prepare() { :; }

# unshare's child is the device's pid 1 and dies with it (--kill-child),
# taking every process of the device along: nothing outlives the launcher.
camsim_backend_ended() { :; }

# The NAND is the run's nand/ directory.
camsim_backend_nand_cat() {
    cat "$CAMSIM_RUN/nand/$1"
}
