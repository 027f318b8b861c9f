#!/usr/bin/env bash
# launch.sh against a stand-in camera on this machine: Debian's dropbear on
# 127.0.0.1, in a mount namespace of its own whose /root, /tmp and /mnt are
# private tmpfs (root's authorized key, the session's /tmp/camsim, the
# marker in /mnt/nand), and a stand-in of camsim-remote as the run's
# uploaded program: a script that lists what it was given, answers the
# control lines and ends its stream as the case says. No program of the
# camera runs. Each case: the launcher's status, its messages, the
# answers, the host's records in order, and the camera's /tmp/camsim after.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
camsim=$(dirname "$here")
[ "$(id -u)" = 0 ] || { echo "launch_test.sh: needs root (a mount namespace for the stand-in camera)" >&2; exit 1; }
if ! command -v dropbear >/dev/null; then
    # shellcheck source=scripts/lib/packages.sh
    source "$camsim/../scripts/lib/packages.sh"
    need_packages dropbear-bin openssh-client >&2 || exit 1
fi
# shellcheck source=camsim/core/paths.sh
source "$camsim/core/paths.sh"
failed=0
fail() {
    echo "FAIL [$case_name]: $*" >&2
    [ -f "$run/launch.log" ] && sed 's/^/  launch.log: /' "$run/launch.log" >&2
    failed=1
}

# Outside /tmp: the stand-in camera's /tmp is a tmpfs of its own.
work=$(mktemp -d /var/tmp/camsim-launch-test.XXXXXX)
camera_pid=
# shellcheck disable=SC2317 # the EXIT trap runs it
finish() {
    [ -z "$camera_pid" ] || { kill "$camera_pid" 2>/dev/null; wait "$camera_pid" 2>/dev/null; }
    rm -rf --one-file-system -- "$work"
}
trap finish EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -f "$work/id_ed25519" || exit 1
dropbearkey -t ed25519 -f "$work/host_key" >/dev/null 2>&1 || exit 1
echo "[127.0.0.1]:$port $(dropbearkey -y -f "$work/host_key" | grep '^ssh-ed25519' | cut -d' ' -f1-2)" >"$work/known_hosts"
# shellcheck disable=SC2016 # the stand-in camera's own script
unshare -m --propagation private bash -c '
    set -e
    mount -t tmpfs -o mode=0700 camera-root /root
    mkdir -m 0700 /root/.ssh
    cp "$1/id_ed25519.pub" /root/.ssh/authorized_keys
    mount -t tmpfs camera-tmp /tmp
    chmod 1777 /tmp
    mount -t tmpfs -o mode=0755 camera-mnt /mnt
    mkdir /mnt/nand
    exec dropbear -F -E -s -j -k -p "127.0.0.1:$2" -r "$1/host_key" -P "$1/dropbear.pid"' _ "$work" "$port" \
    2>"$work/camera.log" &
camera_pid=$!

export CAMSIM_REMOTE=root@127.0.0.1:$port CAMSIM_REMOTE_IDENTITY=$work/id_ed25519 CAMSIM_REMOTE_KNOWN_HOSTS=$work/known_hosts
camera() {
    ssh -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$CAMSIM_REMOTE_KNOWN_HOSTS" \
        -i "$CAMSIM_REMOTE_IDENTITY" -p "$port" root@127.0.0.1 "$@" </dev/null
}
for _ in $(seq 100); do
    camera true 2>/dev/null && break
    sleep 0.1
done
camera true || { echo "FAIL: the stand-in camera does not answer: $(cat "$work/camera.log")" >&2; exit 1; }

# The stand-in of camsim-remote: what the session was given, then each
# control line answered ("ran WORDS", status 0) until quit, or its stream
# ended as sim/scenario says.
cat >"$work/camsim-remote" <<'EOF'
#!/bin/sh
# The launcher reads the camera's clock first: this machine's, here.
[ "$1" = clock ] && exec date +%s.%N
dir=$2
if [ "$(cat "$dir/sim/scenario")" = refuse ]; then
    echo "camsim-remote: refused: the stand-in says no" >&2
    exit 2
fi
whole() { printf 'W %d %s\n%s' "$(printf '%s' "$2" | wc -c)" "$1" "$2"; }
whole log/session "$*"
whole log/uploaded "$(cd "$dir" && find bin src backend sim -type f | sort | tr '\n' ' ')"
printf 'U\n'
case $(cat "$dir/sim/scenario") in
bad) printf 'W 1 ../escape\nx' ;;
lost) ;;
poweroff) printf 'R poweroff\n' ;;
*)
    while read -r id words; do
        whole "ctl/out/$id.out" "ran $words"
        whole "ctl/out/$id.rc" 0
        [ "$words" = quit ] && { printf 'Q 0\n'; exit 0; }
    done
    ;;
esac
EOF

# A run laid out as camsim_prepare and prepare.sh would, with the
# stand-in's program and a records' writer that keeps each record a line.
make_run() {
    run=$work/run.$case_name
    mkdir -p "$run/bin" "$run/remote/src/device" "$run/remote/backend" \
        "$run$RUN_LOG" "$run$RUN_STATE" "$run$RUN_CTL_OUT"
    mkfifo -m 0600 "$run$RUN_CTL_FIFO"
    cp "$work/camsim-remote" "$run/bin/camsim-remote"
    echo "device script" >"$run/remote/src/device/boot.sh"
    echo "self-check" >"$run/remote/backend/selfcheck.sh"
    printf '#!/bin/sh\nshift 2\necho "$*" >>%s/records\n' "$run" >"$run/remote/camsim-event"
    chmod 0755 "$run/bin/camsim-remote" "$run/remote/camsim-event"
    echo "$1" >"$run/sim/scenario"
    echo 0 >"$run/remote/power"
    (
        # shellcheck source=camsim/remote/remote.sh
        source "$here/remote.sh"
        remote_target && remote_ssh_config "$run/remote/ssh.sock" >"$run/remote/ssh_config"
    )
}

start_launcher() {
    "$here/launch.sh" "$run" >>"$run/launch.log" 2>&1 &
    launcher=$!
}

# control ID WORDS: a control line into the run's FIFO.
control() { printf '%s\n' "$*" >"$run$RUN_CTL_FIFO"; }

# answer_is ID STATUS TEXT: the line's answer, once it is there.
answer_is() {
    local rc=$run$RUN_CTL_OUT/$1.rc
    for _ in $(seq 300); do
        [ -e "$rc" ] && break
        sleep 0.1
    done
    [ "$(cat "$rc" 2>/dev/null)" = "$2" ] || fail "$1: status '$(cat "$rc" 2>/dev/null)', not '$2'"
    [ "$(cat "$run$RUN_CTL_OUT/$1.out" 2>/dev/null)" = "$3" ] || fail "$1: answer '$(cat "$run$RUN_CTL_OUT/$1.out" 2>/dev/null)', not '$3'"
}

ended_with() {
    local rc=0
    for _ in $(seq 300); do
        kill -0 "$launcher" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$launcher" 2>/dev/null && { kill "$launcher"; fail "the launcher did not end"; }
    wait "$launcher" || rc=$?
    [ "$rc" = "$1" ] || fail "the launcher's status $rc, not $1"
}

camera_holds_nothing() {
    local left
    left=$(camera 'ls -A /tmp')
    [ -z "$left" ] || fail "the camera's /tmp holds '$left' after the launcher"
}

records_are() {
    [ "$(cat "$run/records" 2>/dev/null)" = "$1" ] || fail "the host's records: '$(cat "$run/records" 2>/dev/null)', not '$1'"
}

# --- a session: uploaded, control lines forwarded and answered, quit
case_name=quit
camera 'touch /mnt/nand/camsim-test-camera'
make_run quit
start_launcher
control h1 status
answer_is h1 0 "ran status"
control h2 pidof daemon
answer_is h2 0 "ran pidof daemon"
control h3 quit
ended_with 0
[ "$(cat "$run/sim/log/session")" = "session /tmp/camsim" ] || fail "the session's words: $(cat "$run/sim/log/session")"
expected="backend/selfcheck.sh bin/camsim-remote sim/scenario src/device/boot.sh "
[ "$(cat "$run/sim/log/uploaded")" = "$expected" ] || fail "uploaded '$(cat "$run/sim/log/uploaded")', not '$expected'"
records_are ""
camera_holds_nothing
[ ! -e "$run/remote/ssh.sock" ] || fail "the control master's socket is left"

# --- the camera is off after its power-off: the host answers until quit
case_name=poweroff
make_run poweroff
start_launcher
for _ in $(seq 300); do
    [ -e "$run/remote/off" ] && break
    sleep 0.1
done
[ -e "$run/remote/off" ] || fail "the launcher does not take the camera for off"
control h1 status
answer_is h1 0 "power: off (boot )
the camera is off: no process runs, and its NAND is read once it is on again (reboot)"
control h2 kill streamcast
answer_is h2 1 "the camera is off: only reboot (power on), status and quit"
control h3 quit
answer_is h3 0 ""
ended_with 0
[ "$(cat "$run$RUN_POWER")" = gone ] || fail "power state '$(cat "$run$RUN_POWER")', not gone"
records_are "device-ends camera (quit) while off"

# --- a bad frame ends the session: one message, the camera cleaned
case_name=bad
make_run bad
start_launcher
ended_with 1
grep -q -F "camsim remote: bad frame from the camera: path '../escape' has an empty, '.' or '..' component" "$run/launch.log" ||
    fail "no word of the bad frame"
[ ! -e "$work/escape" ] && [ ! -e "$run/escape" ] || fail "the bad frame wrote its file"
camera_holds_nothing

# --- a session that refuses to start, and one whose stream just ends
for case_name in refuse lost; do
    make_run "$case_name"
    start_launcher
    ended_with 1
    case $case_name in
    refuse) said="camsim-remote: refused: the stand-in says no
camsim remote: camsim-remote on $CAMSIM_REMOTE refused the session (its line above says why)"
        recorded="note camsim-remote refused the session (launch.log says why)" ;;
    lost) said="camsim remote: the connection to $CAMSIM_REMOTE was lost (ssh status 0)"
        recorded="note the connection to the camera was lost" ;;
    esac
    # First the camera's clock as measured, then what the launcher said.
    head -n 1 "$run/launch.log" | grep -q -E "^camsim remote: the camera's clock runs -?[0-9]+ ms ahead of this machine's \(within [0-9]+ ms\)$" ||
        fail "launch.log does not begin with the camera's clock: $(head -n 1 "$run/launch.log")"
    [ "$(tail -n +2 "$run/launch.log")" = "$said" ] || fail "launch.log: '$(tail -n +2 "$run/launch.log")', not '$said'"
    records_are "$recorded"
    camera_holds_nothing
done

# --- no marker: refused before anything is copied
case_name=no-marker
camera 'rm -f /mnt/nand/camsim-test-camera'
make_run quit
start_launcher
ended_with 1
grep -q -F "camsim remote: refused: $CAMSIM_REMOTE has no /mnt/nand/camsim-test-camera" "$run/launch.log" ||
    fail "no refusal"
records_are "note refused: the camera has no /mnt/nand/camsim-test-camera"
camera_holds_nothing

[ $failed = 0 ] && echo "launch: quit, power-off, bad frame, refusal, lost stream and no marker hold"
exit $failed
