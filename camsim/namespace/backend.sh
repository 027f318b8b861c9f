# shellcheck shell=bash disable=SC2034 # the contract's values are read by camsim/core/host.sh and its callers
# The namespace backend: the camera's programs, built for this machine, in
# fresh Linux namespaces (launch.sh, enter.sh), with camsim-init for pid 1.
# Sourced by camsim/core/host.sh; the contract is in camsim/README.md.

CAMSIM_BACKEND_ABOUT="the camera in Linux namespaces on this machine (the default)"
CAMSIM_BUILD_DIR=${CAMSIM_BUILD:-$CAMSIM_PROJECT/build/host}
# camsim-shell-record: the shell commands' recorder, preloaded into the
# device's processes (camsim/core/shell_record.h); camsim-event: the
# scripts' writer of the records (camsim/core/events.h).
CAMSIM_PROGRAMS=(daemon buttond camsim-op camsim-init camsim-standin camsim-shell-record camsim-event)
# What the build and the namespaces need of Debian (installed as root).
CAMSIM_PACKAGES=(cmake make g++ googletest libgtest-dev libgmock-dev util-linux iproute2 net-tools psmisc procps libfaketime)
CAMSIM_BOOT_SECONDS=30
CAMSIM_STOP_SECONDS=5

camsim_program_path() {
    case $1 in
    daemon) echo "$CAMSIM_BUILD_DIR/watchdog/daemon" ;;
    buttond) echo "$CAMSIM_BUILD_DIR/keyservice/$1" ;;
    camsim-init) echo "$CAMSIM_BUILD_DIR/camsim/namespace/$1" ;;
    camsim-standin | camsim-op | camsim-event) echo "$CAMSIM_BUILD_DIR/camsim/core/$1" ;;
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

# What the shared cases and scripts know of this backend (camsim/README.md,
# "The backend contract"); none of them asks which backend it is.
# Seconds a reboot may take until the next boot is recorded: the programs start again at once.
CAMSIM_REBOOT_SECONDS=10
# Seconds one watchdog pass may take, seen from outside: its 0.5 s sleep and its work, on a loaded machine.
CAMSIM_PASS_SECONDS=2
# The device's `uname -m`: this machine's own.
CAMSIM_MACHINE=$(uname -m)
# The device's manager, which reads the control lines and reaps the camera's programs.
CAMSIM_MANAGER=camsim-init
# 1: the manager is the device's pid 1 (else a process beside init).
CAMSIM_MANAGER_IS_PID1=1
# 1: a reboot while the camera is off powers it on (the event "power on"); 0: the manager clears /tmp and boots.
CAMSIM_POWER_ON_EVENT=0
# 1: the self-check proves /run a private tmpfs.
CAMSIM_PRIVATE_RUN=1
# Guards the self-check proves and records, as extended regexes of its "ok" lines.
CAMSIM_SELFCHECK_GUARDS=('no (default )?route' '/tmp is a tmpfs')
# The run's folder holding the NAND's files as they are; empty when the NAND is an image.
CAMSIM_NAND_FILES=nand
# The NAND's watchdog.log in a run, where the host reads it.
CAMSIM_NAND_WATCHDOG_LOG=nand/watchdog.log
# 1: the device keeps the shared system data in its own memory, over the run's sim/platform/sysinfo.
CAMSIM_SYSINFO_IN_DEVICE=0
# 1: the device runs programs of a build for this machine (the reliability runs' daily-check driver).
CAMSIM_RUNS_HOST_BUILDS=1
# The console's flags that choose this backend: none, it is the default.
CAMSIM_CONSOLE_FLAGS=()
# The variable the console's flag takes its value into: none, the flag stands alone.
CAMSIM_BACKEND_ARGUMENT=
# Seconds the console may take to show the answer of a command of the device, on a loaded machine.
CAMSIM_ANSWER_SECONDS=5
# How many times slower than this machine the device runs its commands and polls: widens upper bounds and lifetimes only.
CAMSIM_SLOWNESS=1

# The needs of the end-to-end cases (camsim/e2e/needs) the backend meets: every one.
CAMSIM_PROVIDES=(key fault nostart toolfail link clock reseed powercut console calls)

# The records of the run's common part are all there is (e2e/run.sh prints them).
camsim_backend_dump() { :; }
