#!/usr/bin/env bash
# Runs a prepared run on a real camera over SSH and stays in the foreground
# until the session ends ("quit", or the launcher is ended):
#
#     camsim/remote/launch.sh RUN_DIR
#
# RUN_DIR is laid out by camsim_prepare (camsim/core/host.sh) and
# camsim/remote/prepare.sh: bin/ (the run's armhf programs), remote/src and
# remote/backend (the device's scripts), remote/ssh_config (the camera),
# sim/ (the records, mirrored from the camera), sim/ctl/fifo (the control
# lines, forwarded to the session's standard input).
#
# Nothing is copied to a camera without the marker file in its NAND. The
# session (camsim-remote on the camera) writes the mirror stream, which
# receive.py applies to sim/; its end says what comes next: quit ends the
# launcher, a reboot is waited for (CAMSIM_REMOTE_REBOOT_SECONDS) and a new
# session uploaded, a power-off leaves the camera off, answered here until a
# reboot powers it on through labgrid's power driver. At the end the
# session's directory on the camera is removed. Every child of the launcher
# dies with it (a parent-death signal).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=camsim/core/paths.sh
source "$here/../core/paths.sh"
# shellcheck source=camsim/remote/remote.sh
source "$here/remote.sh"
# receive.py's statuses: how the mirror stream ended.
readonly QUIT=0 BAD_FRAME=2 REBOOT=10 POWEROFF=11 LOST=12
# camsim-remote's status when it refuses to start a session.
readonly SESSION_REFUSED=2

die() {
    echo "camsim remote: $*" >&2
    exit 1
}

[ $# -eq 1 ] || die "usage: camsim/remote/launch.sh RUN_DIR"
run=$(realpath -e -- "$1") || die "no run directory $1"
remote=$run/remote
for part in bin remote/src remote/backend remote/ssh_config remote/power remote/camsim-event \
    "${RUN_CTL_FIFO#/}" "${RUN_STATE#/}" "${RUN_LOG#/}" "${RUN_CTL_OUT#/}"; do
    [ -e "$run/$part" ] || die "$run is not a prepared remote run (no $part)"
done
[ -p "$run$RUN_CTL_FIFO" ] || die "$run$RUN_CTL_FIFO is not a FIFO"
command -v ssh >/dev/null || die "ssh is missing (apt-get install openssh-client)"
remote_target || exit 1
name=$(remote_name)
power_driver=$(cat "$remote/power")

ssh_camera() { ssh -F "$remote/ssh_config" camera "$@"; }
# A connection of its own, not through the run's control master and
# bounded: for the probes while the camera restarts, and the clean-up.
ssh_alone() {
    local seconds=$1
    shift
    timeout "$seconds" ssh -F "$remote/ssh_config" -o ControlMaster=no -o ControlPath=none -o ConnectTimeout=5 camera "$@"
}
probe() { ssh_alone 15 "$@"; }

# A record of the run's events written here (camsim/core/events.h).
record() { "$remote/camsim-event" --root "$run" "$@"; }
write_whole() { printf '%s\n' "$2" >"$1.new" && mv -f "$1.new" "$1"; }

# The launcher's children, by pid: each is started through setpriv with a
# parent-death signal, so a launcher killed outright takes them along too.
master_pid='' receive_pid='' session_pid='' forward_pid=''
end_child() {
    local pid=${!1}
    [ -n "$pid" ] || return 0
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    printf -v "$1" ''
}
end_session() { end_child forward_pid; end_child session_pid; end_child receive_pid; }
end_master() { end_child master_pid; rm -f "$remote/ssh.sock"; }
# The camera holds nothing of the run: none uploaded yet, or its RAM gone with its power.
nothing_on_camera() { : >"$remote/cleaned"; }
nothing_on_camera
clean_camera() {
    end_session
    end_master
    [ ! -e "$remote/cleaned" ] || return 0
    if ssh_alone 60 "$REMOTE_CLEAN" </dev/null; then
        nothing_on_camera
    else
        echo "camsim remote: $REMOTE_DIR on $name may be left: removing it failed" >&2
    fi
}
trap 'clean_camera; exit 143' TERM INT HUP
trap clean_camera EXIT

# One connection for the run's commands (the session, the upload, the
# cases' reads of the NAND), in the run's directory.
start_master() {
    end_master
    setpriv --pdeathsig SIGKILL ssh -F "$remote/ssh_config" -o ControlMaster=yes -N camera </dev/null &
    master_pid=$!
    local tries
    for tries in $(seq 100); do
        ssh -F "$remote/ssh_config" -O check camera 2>/dev/null && return 0
        kill -0 "$master_pid" 2>/dev/null || break
        sleep 0.1
    done
    end_master
    echo "camsim remote: cannot reach $name over SSH (after $tries tries)" >&2
    return 1
}

# The camera's answer to REMOTE_HELLO: BOOT_ID and MARKER (marker|no-marker).
hello() {
    local answer
    answer=$("$@" "$REMOTE_HELLO" </dev/null) || return 1
    BOOT_ID=$(sed -n 1p <<<"$answer")
    MARKER=$(sed -n 2p <<<"$answer")
    [ -n "$BOOT_ID" ] && [ -n "$MARKER" ]
}

# Before anything is copied: the camera must carry the marker.
check_marker() {
    [ "$MARKER" = marker ] && return 0
    echo "camsim remote: refused: $name has no $REMOTE_MARKER (this is not a camera for tests;" \
        "on one that is, make it once: touch $REMOTE_MARKER)" >&2
    record note "refused: the camera has no $REMOTE_MARKER" || true
    exit 1
}

# The run's programs, the device's scripts and sim/ as it is now (without
# the control FIFO and the answers in flight) into the camera's /tmp/camsim.
upload() {
    tar --format=ustar --owner=0 --group=0 --numeric-owner \
        --exclude="./${RUN_CTL_FIFO#/}" --exclude="./${RUN_CTL_OUT#/}/*" \
        -C "$run" -cf - ./bin ./sim -C "$remote" ./src ./backend |
        ssh_camera "$REMOTE_UNPACK" || die "the upload to $name failed"
    rm -f "$remote/cleaned"
}

# A control line the last session could no longer take, forwarded first to
# the next (or answered while the camera is off). A line the camera took is
# never sent again, even when it went down before the line's answer: the
# line may have started what took the camera down.
undelivered=$remote/undelivered
# There while the camera is off and its control lines are answered here.
off_mark=$remote/off

# One session: camsim-remote on the camera, its stream through receive.py,
# the control lines forwarded; returns receive.py's status.
session() {
    local into=$remote/in out=$remote/out status=0
    rm -f "$into" "$out"
    mkfifo -m 0600 "$into" "$out"
    setpriv --pdeathsig SIGKILL "$REMOTE_PYTHON" -B "$here/receive.py" "$run/sim" <"$out" &
    receive_pid=$!
    # shellcheck disable=SC2086 # the session's command is words for the camera's shell
    setpriv --pdeathsig SIGKILL ssh -F "$remote/ssh_config" camera $REMOTE_SESSION <"$into" >"$out" &
    session_pid=$!
    # Line by line from the host's FIFO (a line at a time: nothing is read
    # ahead that a session's end would lose); a line the session can no
    # longer take is kept for the next.
    # shellcheck disable=SC2016 # the forwarder's own script
    setpriv --pdeathsig SIGKILL bash -c 'trap "" PIPE
        exec 4>"$1"
        if [ -s "$2" ]; then cat "$2" >&4 && rm -f "$2"; fi
        while IFS= read -r line <&3; do
            printf "%s\n" "$line" >&4 || { printf "%s\n" "$line" >>"$2"; exit 0; }
        done' _ "$into" "$undelivered" &
    # shellcheck disable=SC2034 # ended through end_child by its name
    forward_pid=$!
    wait "$receive_pid" || status=$?
    receive_pid=
    end_child forward_pid
    # After quit, or a stream that ended (a session that refused to start),
    # the camera ends the session itself; else its connection is cut.
    if [ "$status" = "$QUIT" ] || [ "$status" = "$LOST" ]; then
        for _ in $(seq 100); do
            kill -0 "$session_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    session_status=0
    if ! kill -0 "$session_pid" 2>/dev/null; then
        wait "$session_pid" || session_status=$?
        session_pid=
    fi
    end_child session_pid
    rm -f "$into" "$out"
    return "$status"
}

# Waits until the camera answers with another boot than BOOT_ID, within the
# reboot's bound; status 1 when it does not.
wait_back() {
    local before=$BOOT_ID deadline=$((SECONDS + REMOTE_REBOOT_SECONDS)) down=0
    while [ $SECONDS -lt $deadline ]; do
        if hello probe; then
            [ "$BOOT_ID" != "$before" ] && return 0
            # A kernel without a boot id: back once it was seen gone.
            [ "$BOOT_ID" = unknown ] && [ $down = 1 ] && return 0
        else
            down=1
        fi
        sleep 1
    done
    return 1
}

# Jobs the camera never finished: ended by the power-off, as a reset ends them.
close_jobs() {
    local out
    for out in "$run$RUN_CTL_OUT"/*.out; do
        [ -e "$out" ] && [ ! -e "${out%.out}.rc" ] && write_whole "${out%.out}.rc" 137
    done
    return 0
}

# answer ID STATUS [TEXT]: a control line answered here.
answer() {
    [ $# -lt 3 ] || printf '%s\n' "$3" >"$run$RUN_CTL_OUT/$1.out"
    write_whole "$run$RUN_CTL_OUT/$1.rc" "$2"
}

# The camera is off: the control lines are answered here until "reboot"
# powers it on again or "quit" ends the run.
serve_while_off() {
    local id words line
    : >"$off_mark"
    while :; do
        if [ -s "$undelivered" ]; then
            line=$(head -n 1 "$undelivered")
            sed -i 1d "$undelivered"
        else
            IFS= read -r line <&3 || return 1
        fi
        read -r id words <<<"$line"
        [[ $id =~ ^[A-Za-z0-9_-][A-Za-z0-9._-]*$ ]] || continue
        case $words in
        quit)
            answer "$id" 0
            write_whole "$run$RUN_POWER" gone
            record device-ends camera "(quit) while off"
            exit 0
            ;;
        reboot)
            if [ "$power_driver" = 1 ]; then
                # A camera halted by poweroff stays so on an outlet that is on already: off, then on.
                remote_labgrid off >&2 || true
                remote_labgrid on >&2 || {
                    answer "$id" 1 "the camera's power driver failed: see launch.log"
                    continue
                }
            elif ! hello probe; then
                answer "$id" 1 "the camera is off: switch it on, then reboot"
                continue
            fi
            answer "$id" 0
            record power-on
            rm -f "$off_mark"
            return 0
            ;;
        status)
            answer "$id" 0 "power: off (boot $(cat "$run$RUN_BOOTS" 2>/dev/null))
the camera is off: no process runs, and its NAND is read once it is on again (reboot)"
            ;;
        *)
            answer "$id" 1 "the camera is off: only reboot (power on), status and quit"
            ;;
        esac
    done
}

# How far the camera's clock runs ahead of this machine's, in milliseconds,
# into the session's run/clock-skew, which the camera's records take off
# their times (run_paths: CLOCK_SKEW): each of a few round trips brackets the
# camera's reading between two of this machine's, the shortest one counts,
# and its half is the error said in launch.log. A camera keeps its own
# clock (a desk camera's starts from its emulator's clock at a whole second).
measure_clock() {
    local t0 t1 camera round skew best_round='' best_skew=''
    for _ in 1 2 3 4 5; do
        t0=$EPOCHREALTIME
        camera=$(ssh_camera "$REMOTE_DIR/bin/camsim-remote clock" </dev/null) || return 1
        t1=$EPOCHREALTIME
        read -r round skew < <(awk -v a="$t0" -v b="$t1" -v c="$camera" \
            'BEGIN { printf "%.0f %.0f\n", (b - a) * 1000, (c - (a + b) / 2) * 1000 }')
        if [ -z "$best_round" ] || [ "$round" -lt "$best_round" ]; then
            best_round=$round best_skew=$skew
        fi
    done
    ssh_camera "mkdir -p $REMOTE_DIR/$REMOTE_RUN_DIR && echo $best_skew >$REMOTE_DIR/$REMOTE_RUN_DIR/clock-skew" </dev/null ||
        return 1
    echo "camsim remote: the camera's clock runs $best_skew ms ahead of this machine's (within $((best_round / 2 + 1)) ms)" >&2
}

# Connects, checks the marker, uploads: a session can start.
connect() {
    start_master || die "cannot reach $name"
    hello ssh_camera || die "$name does not answer its shell"
    check_marker
    upload
    measure_clock || die "cannot read the clock of $name"
}

# The camera came back (a reboot, or power on): connected again, or a note
# and the launcher's end.
come_back() {
    if ! wait_back; then
        record note "the camera did not come back within $REMOTE_REBOOT_SECONDS s" || true
        die "$name did not come back within $REMOTE_REBOOT_SECONDS s (CAMSIM_REMOTE_REBOOT_SECONDS)"
    fi
    connect
}

exec 3<>"$run$RUN_CTL_FIFO"
connect
while :; do
    status=0
    session || status=$?
    case $status in
    "$QUIT") exit 0 ;;
    "$REBOOT")
        end_master
        come_back
        ;;
    "$POWEROFF")
        end_master
        nothing_on_camera
        close_jobs
        BOOT_ID=off
        serve_while_off || die "the control FIFO closed"
        if [ "$power_driver" = 1 ]; then come_back; else connect; fi
        ;;
    "$BAD_FRAME") die "the session is ended: its stream cannot be read" ;;
    "$LOST")
        if [ "$session_status" = "$SESSION_REFUSED" ]; then
            record note "camsim-remote refused the session (launch.log says why)" || true
            die "camsim-remote on $name refused the session (its line above says why)"
        fi
        record note "the connection to the camera was lost" || true
        die "the connection to $name was lost (ssh status $session_status)"
        ;;
    *) die "the session's reader failed (status $status)" ;;
    esac
done
