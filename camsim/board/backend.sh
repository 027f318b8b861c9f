# shellcheck shell=bash disable=SC2034 # the contract's values are read by camsim/core/host.sh and its callers
# The emulated ARM board: the armhf release programs under a 32-bit ARM
# kernel in QEMU (build.sh, prepare.sh, launch.sh), BusyBox init for pid 1
# and camsim-agent beside it. Sourced by camsim/core/host.sh; the contract
# is in camsim/README.md.

CAMSIM_BACKEND_ABOUT="the emulated ARM board instead of the namespace sandbox"
CAMSIM_BUILD_DIR=${CAMSIM_BOARD_BUILD:-$CAMSIM_PROJECT/build/board}
CAMSIM_PROGRAMS=(daemon buttond camsim-op camsim-standin camsim-agent camsim-date camsim-shell-record)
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
    camsim-standin | camsim-op) echo "$dir/camsim/core/$1" ;;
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
