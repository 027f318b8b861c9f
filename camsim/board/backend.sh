# shellcheck shell=bash disable=SC2034 # the contract's values are read by camsim/core/host.sh and its callers
# The emulated ARM board: the armhf release programs under a 32-bit ARM
# kernel in QEMU (build.sh, prepare.sh, launch.sh), BusyBox init for pid 1
# and camsim-agent beside it. Sourced by camsim/core/host.sh; the contract
# is in camsim/README.md.

CAMSIM_BACKEND_ABOUT="the emulated ARM board instead of the namespace sandbox"
CAMSIM_BUILD_DIR=${CAMSIM_BOARD_BUILD:-$CAMSIM_PROJECT/build/board}
CAMSIM_PROGRAMS=(daemon buttond camsim-op camsim-standin camsim-agent camsim-date camsim-shell-record camsim-event)
# build.sh installs what the board's build needs itself.
CAMSIM_PACKAGES=()
# The board boots its kernel first, slower still when many share the
# machine's cores.
CAMSIM_BOOT_SECONDS=${CAMSIM_BOARD_BOOT_SECONDS:-240}
# At the end the board also unmounts its NAND and powers off.
CAMSIM_STOP_SECONDS=15

camsim_program_path() {
    local dir=$CAMSIM_BUILD_DIR/armhf
    case $1 in
    daemon) echo "$dir/watchdog/daemon" ;;
    buttond) echo "$dir/keyservice/$1" ;;
    camsim-standin | camsim-op | camsim-event) echo "$dir/camsim/core/$1" ;;
    camsim-agent | camsim-date) echo "$dir/camsim/board/$1" ;;
    camsim-shell-record) echo "$dir/camsim/core/$1.so" ;;
    esac
}

# Everything the board boots (build.sh takes the build lock itself).
camsim_backend_build() {
    "$CAMSIM_BACKEND_DIR/build.sh" "$CAMSIM_BUILD_DIR" >/dev/null
}

# The kernel, the initramfs and the NAND image of the run.
camsim_backend_prepare() {
    "$CAMSIM_BACKEND_DIR/prepare.sh" "$CAMSIM_RUN" "$CAMSIM_BUILD_DIR"
}

# The emulator serves the run's sim/ to the board (9p) until it is gone,
# and its end comes a moment after its launcher's (killed with it, or by
# the launcher's trap): the directory must not be removed while it can
# still write there. It is found by the run's own path on its command line.
camsim_backend_ended() {
    local cmdline pid arguments
    for cmdline in /proc/[0-9]*/cmdline; do
        mapfile -d '' arguments 2>/dev/null <"$cmdline" || continue
        [[ " ${arguments[*]} " == *" $CAMSIM_RUN/board/vmlinuz "* ]] || continue
        pid=${cmdline#/proc/}
        pid=${pid%/cmdline}
        kill -KILL "$pid" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || continue 2
            sleep 0.1
        done
        echo "camsim: the emulator $pid does not end" >&2
    done
}

# The NAND is an image that only the board's kernel reads (its journal may
# not be replayed yet): the device reads the file.
camsim_backend_nand_cat() {
    camsim_ctl run cat "/mnt/nand/$1"
}

# What the shared cases and scripts know of this backend (camsim/README.md,
# "The backend contract"); none of them asks which backend it is.
# Seconds a reboot may take until the next boot is recorded: the kernel boots again (about 10 s, several times that on a loaded machine).
CAMSIM_REBOOT_SECONDS=120
# Seconds one watchdog pass may take, seen from outside: the board's one CPU runs the same pass several times slower.
CAMSIM_PASS_SECONDS=4
# The device's `uname -m`: the board's 32-bit ARM.
CAMSIM_MACHINE=armv7l
# The device's manager, which reads the control lines and reaps the camera's programs.
CAMSIM_MANAGER=camsim-agent
# 1: the manager is the device's pid 1 (else a process beside init: BusyBox init is pid 1).
CAMSIM_MANAGER_IS_PID1=0
# 1: a reboot while the camera is off powers it on (the event "power on"); 0: the manager clears /tmp and boots.
CAMSIM_POWER_ON_EVENT=1
# 1: the self-check proves /run a private tmpfs (the board's /run is its own anyway).
CAMSIM_PRIVATE_RUN=0
# Guards the self-check proves and records, as extended regexes of its "ok" lines.
CAMSIM_SELFCHECK_GUARDS=('no (default )?route' '/tmp is a tmpfs')
# The run's folder holding the NAND's files as they are; empty when the NAND is an image.
CAMSIM_NAND_FILES=
# The NAND's watchdog.log in a run, where the host reads it: the agent's copy.
CAMSIM_NAND_WATCHDOG_LOG=sim/log/nand-watchdog.log
# 1: the device keeps the shared system data in its own memory, over the run's sim/platform/sysinfo.
CAMSIM_SYSINFO_IN_DEVICE=1
# 1: the device runs programs of a build for this machine (the reliability runs' daily-check driver).
CAMSIM_RUNS_HOST_BUILDS=0
# The console's flags that choose this backend.
CAMSIM_CONSOLE_FLAGS=(--board)
# The variable the console's flag takes its value into: none, the flag stands alone.
CAMSIM_BACKEND_ARGUMENT=
# Seconds the console may take to show the answer of a command of the device, on a loaded machine:
# each runs a shell and its programs under the emulator (0.3 s for pidof, 3 s for status when idle).
CAMSIM_ANSWER_SECONDS=30
# How many times slower than this machine the device runs its commands and polls: widens upper bounds and lifetimes only.
CAMSIM_SLOWNESS=2

# The needs of the end-to-end cases (camsim/e2e/needs) the backend meets: every one.
CAMSIM_PROVIDES=(key fault nostart toolfail link clock reseed powercut console calls)

# The emulator's serial console and its own log, the board's start-up log,
# and the NAND's watchdog.log as the board reads it.
camsim_backend_dump() {
    local file
    for file in board/serial.log board/qemu.log sim/log/board.log; do
        [ -f "$CAMSIM_RUN/$file" ] || continue
        echo "----- $file"
        tail -n 40 "$CAMSIM_RUN/$file"
    done
    echo "----- watchdog.log on the board's NAND"
    CAMSIM_CTL_TIMEOUT=5 camsim_nand_cat watchdog.log 2>&1 | tail -n 20
}
