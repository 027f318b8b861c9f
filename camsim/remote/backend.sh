# shellcheck shell=bash disable=SC2034 # the contract's values are read by camsim/core/host.sh and its callers
# A real camera reached over SSH (camsim/remote/README.md): the board's
# armhf release programs and camsim-remote uploaded into the camera's
# /tmp/camsim, run there in a mount namespace of their own, their records
# mirrored into the run's sim/ (launch.sh, receive.py). Sourced by
# camsim/core/host.sh; the contract is in camsim/README.md.

CAMSIM_BACKEND_ABOUT="a real camera over SSH (USER@HOST[:PORT] or labgrid .yaml)"
CAMSIM_BUILD_DIR=${CAMSIM_BOARD_BUILD:-$CAMSIM_PROJECT/build/board}
# The programs of the session's bin/ on the camera: the camera brings its
# own shell, tools and the watch table's programs.
CAMSIM_PROGRAMS=(daemon buttond camsim-op camsim-event camsim-shell-record camsim-remote)
# The host's end of the session; build.sh installs what the build needs itself.
CAMSIM_PACKAGES=(openssh-client)
# The camera is on already: the upload, the session's view and the first
# boot of the programs, slower on a desk camera's emulated CPU.
CAMSIM_BOOT_SECONDS=${CAMSIM_REMOTE_BOOT_SECONDS:-240}
# At the end the camera's processes end, the last scan comes, and the
# session's directory is removed over a second connection.
CAMSIM_STOP_SECONDS=30

# shellcheck source=camsim/remote/remote.sh
source "$CAMSIM_DIR/remote/remote.sh"

camsim_program_path() {
    local dir=$CAMSIM_BUILD_DIR/armhf
    case $1 in
    daemon) echo "$dir/watchdog/daemon" ;;
    buttond) echo "$dir/keyservice/$1" ;;
    camsim-op | camsim-event) echo "$dir/camsim/core/$1" ;;
    camsim-remote) echo "$dir/camsim/remote/$1" ;;
    camsim-shell-record) echo "$dir/camsim/core/$1.so" ;;
    esac
}

# The board's armhf build and camsim-remote in it (build.sh takes the build lock).
camsim_backend_build() {
    "$CAMSIM_BACKEND_DIR/build.sh" "$CAMSIM_BUILD_DIR" >/dev/null
}

# The host's records' writer, the uploads' device files and the SSH settings.
camsim_backend_prepare() {
    "$CAMSIM_BACKEND_DIR/prepare.sh" "$CAMSIM_RUN" "$CAMSIM_BUILD_DIR"
}

# The run's SSH command: the client's settings prepare.sh wrote.
camsim_remote_ssh() {
    ssh -F "$CAMSIM_RUN/remote/ssh_config" camera "$@"
}

# The launcher's children die with it (a parent-death signal); a launcher
# killed before its own clean-up leaves the session's directory on the
# camera, removed here, outside the session's namespace.
camsim_backend_ended() {
    [ -f "$CAMSIM_RUN/remote/ssh_config" ] && [ ! -e "$CAMSIM_RUN/remote/cleaned" ] || return 0
    timeout 60 ssh -F "$CAMSIM_RUN/remote/ssh_config" -o ControlMaster=no -o ControlPath=none camera \
        "$REMOTE_CLEAN" </dev/null || echo "camsim: cannot remove $REMOTE_DIR on the camera" >&2
}

# The NAND is the camera's own: read over SSH.
camsim_backend_nand_cat() {
    [[ $1 =~ ^[A-Za-z0-9._-]+(/[A-Za-z0-9._-]+)*$ ]] || {
        echo "camsim: not a NAND file's name: '$1'" >&2
        return 2
    }
    camsim_remote_ssh "cat $REMOTE_NAND/$1" </dev/null
}

# What the shared cases and scripts know of this backend (camsim/README.md,
# "The backend contract"); none of them asks which backend it is.
# Seconds a reboot may take until the next boot is recorded: the camera starts again and takes the upload again.
CAMSIM_REBOOT_SECONDS=$REMOTE_REBOOT_SECONDS
# Seconds one watchdog pass may take, seen from outside: a camera's CPU (or a desk camera's emulated one) is slow.
CAMSIM_PASS_SECONDS=4
# The device's `uname -m`: the camera's 32-bit ARM, as the release build's.
CAMSIM_MACHINE=armv7l
# The device's manager, which reads the control lines and reaps the camera's programs: camsim-remote's agent.
CAMSIM_MANAGER=camsim-remote
# 1: the manager is the device's pid 1 (else a process beside init: the camera's init is pid 1).
CAMSIM_MANAGER_IS_PID1=0
# 1: a reboot while the camera is off powers it on (the event "power on"); 0: the manager clears /tmp and boots.
CAMSIM_POWER_ON_EVENT=1
# 1: the self-check proves /run a private tmpfs (the camera's /run is its own).
CAMSIM_PRIVATE_RUN=0
# Guards the self-check proves and records, as extended regexes of its "ok" lines: a camera has
# a network and a /tmp of its own; the session proves it is on a test camera, in a namespace of its own.
CAMSIM_SELFCHECK_GUARDS=("the camera's marker " "a mount namespace of the session's own")
# The run's folder holding the NAND's files as they are; empty when the NAND is an image: the camera's own.
CAMSIM_NAND_FILES=
# The NAND's watchdog.log in a run, where the host reads it: the agent's copy, mirrored.
CAMSIM_NAND_WATCHDOG_LOG=sim/log/nand-watchdog.log
# 1: the device keeps the shared system data in its own memory, over the run's sim/platform/sysinfo.
CAMSIM_SYSINFO_IN_DEVICE=1
# 1: the device runs programs of a build for this machine (the reliability runs' daily-check driver).
CAMSIM_RUNS_HOST_BUILDS=0
# The console's flags that choose this backend: --remote with the camera.
CAMSIM_CONSOLE_FLAGS=(--remote "${CAMSIM_REMOTE:-}")
# The console's --remote takes the camera as its value, exported as this variable.
CAMSIM_BACKEND_ARGUMENT=CAMSIM_REMOTE
# Seconds the console may take to show the answer of a command of the device, on a loaded machine:
# each goes over SSH to a shell and its programs on the camera.
CAMSIM_ANSWER_SECONDS=30
# How many times slower than this machine the device runs its commands and polls: widens upper bounds and lifetimes only.
CAMSIM_SLOWNESS=2

# The needs of the end-to-end cases (camsim/e2e/needs) a camera meets
# (remote.sh): the power off and on again only through a labgrid power driver.
CAMSIM_PROVIDES=("${REMOTE_PROVIDES[@]}")
if remote_is_labgrid; then
    remote_shown=$(remote_labgrid show 2>/dev/null)
    [ "$(sed -n 's/^power //p' <<<"$remote_shown")" = 1 ] && CAMSIM_PROVIDES+=("${REMOTE_PROVIDES_SWITCHED[@]}")
    for remote_need in "${REMOTE_PROVIDES_FEATURED[@]}"; do
        [[ " $(sed -n 's/^features //p' <<<"$remote_shown") " == *" $remote_need "* ]] && CAMSIM_PROVIDES+=("$remote_need")
    done
    unset remote_shown remote_need
fi

# launch.log holds the launcher's messages and the session's standard error
# (the common records print it); here the camera it reached, and its NAND's
# watchdog.log read there.
camsim_backend_dump() {
    echo "----- the camera"
    sed -n 's/^ *\(HostName\|Port\|User\) /\1 /p' "$CAMSIM_RUN/remote/ssh_config" 2>/dev/null | paste -sd' '
    echo "----- watchdog.log on the camera's NAND"
    camsim_nand_cat watchdog.log 2>&1 | tail -n 20
}
