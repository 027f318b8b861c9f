# shellcheck shell=bash disable=SC2034 # read by the scripts that source it
# What the remote backend's host scripts share (backend.sh, prepare.sh,
# launch.sh): the camera named by CAMSIM_REMOTE, the OpenSSH client's
# settings for it, and the commands the host runs on the camera.
#
# CAMSIM_REMOTE is USER@HOST[:PORT] or a labgrid environment (a path ending
# in .yaml or .yml, its target "main", read by labgrid_target.py);
# CAMSIM_REMOTE_IDENTITY a private key (ssh -i, else the user's agent and
# keys, or the environment's SSHDriver keyfile); CAMSIM_REMOTE_KNOWN_HOSTS
# the known hosts file (else the user's). Host keys are always checked.

REMOTE_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The file the user makes on the camera to say it may run sessions: the
# NAND keeps it, no reset of the programs removes it.
REMOTE_NAND=/mnt/nand
REMOTE_MARKER=$REMOTE_NAND/camsim-test-camera
# The session's directory on the camera (RAM), and its program.
REMOTE_DIR=/tmp/camsim
# The session's own state under it, bound at /run/camsim in its view (kSessionRun in camsim/remote/remote.h).
REMOTE_RUN_DIR=run
REMOTE_SESSION="$REMOTE_DIR/bin/camsim-remote session $REMOTE_DIR"
# Seconds a reboot may take until the camera's next boot is recorded: the
# camera starts again, answers SSH, takes the upload and boots the programs
# (a desk camera's emulated CPU takes minutes for it on a loaded machine).
REMOTE_REBOOT_SECONDS=${CAMSIM_REMOTE_REBOOT_SECONDS:-240}
# The needs of the end-to-end cases (camsim/e2e/needs) that any camera
# meets, and those a labgrid power driver adds; a camera has none of the
# simulator's stand-ins, shims, seed or simulated radio.
REMOTE_PROVIDES=(console)
REMOTE_PROVIDES_SWITCHED=(powercut)
# Those a labgrid target may say it meets, as its features: a camera whose
# platform library records its calls (a desk camera runs the stand-in as its
# library). Any other feature is the lab's own, not taken for a need.
REMOTE_PROVIDES_FEATURED=(calls)
# Debian's python3, which has Debian's labgrid.
REMOTE_PYTHON=/usr/bin/python3

# The session's directory removed, outside the session's mount namespace
# (none of its mounts exist there): refused while any mount lies under it,
# which would be the camera's own tree bound into the session's view.
# shellcheck disable=SC2016 # expanded on the camera
REMOTE_CLEAN="if grep -q ' ${REMOTE_DIR}[/ ]' /proc/mounts; then echo 'camsim remote: $REMOTE_DIR holds a mount: left as it is' >&2; exit 3; fi; rm -rf $REMOTE_DIR"
# The upload's receiving end: the session's directory made anew.
REMOTE_UNPACK="$REMOTE_CLEAN && mkdir -p $REMOTE_DIR && tar -C $REMOTE_DIR -xf -"
# What the camera answers when asked whether it may run a session: the
# kernel's id of this boot (a reboot changes it) and whether the marker is there.
REMOTE_HELLO="cat /proc/sys/kernel/random/boot_id 2>/dev/null || echo unknown; if [ -e $REMOTE_MARKER ]; then echo marker; else echo no-marker; fi"

# True when CAMSIM_REMOTE names a labgrid environment.
remote_is_labgrid() {
    case ${CAMSIM_REMOTE:-} in *.yaml | *.yml) return 0 ;; esac
    return 1
}

# remote_labgrid show|on|off: labgrid_target.py on CAMSIM_REMOTE.
remote_labgrid() {
    "$REMOTE_PYTHON" -B "$REMOTE_HERE/labgrid_target.py" "$CAMSIM_REMOTE" "$1"
}

# Sets REMOTE_USER, REMOTE_HOST, REMOTE_PORT, REMOTE_KEYFILE, REMOTE_POWER
# (1: a labgrid power driver) and REMOTE_FEATURES (the labgrid target's) from
# CAMSIM_REMOTE; a bad one: one line, status 1.
remote_target() {
    REMOTE_KEYFILE=${CAMSIM_REMOTE_IDENTITY:-} REMOTE_POWER=0 REMOTE_PORT=22 REMOTE_FEATURES=
    if remote_is_labgrid; then
        local shown name value
        shown=$(remote_labgrid show) || return 1
        while read -r name value; do
            case $name in
            address) REMOTE_HOST=$value ;;
            port) REMOTE_PORT=$value ;;
            username) REMOTE_USER=$value ;;
            keyfile) [ -n "$REMOTE_KEYFILE" ] || REMOTE_KEYFILE=$value ;;
            power) REMOTE_POWER=$value ;;
            features) REMOTE_FEATURES=$value ;;
            esac
        done <<<"$shown"
    elif [[ ${CAMSIM_REMOTE:-} =~ ^([A-Za-z0-9._-]+)@([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:([0-9]{1,5}))?$ ]]; then
        REMOTE_USER=${BASH_REMATCH[1]} REMOTE_HOST=${BASH_REMATCH[2]} REMOTE_PORT=${BASH_REMATCH[4]:-22}
        REMOTE_HOST=${REMOTE_HOST#[}
        REMOTE_HOST=${REMOTE_HOST%]}
    else
        echo "camsim remote: CAMSIM_REMOTE is '${CAMSIM_REMOTE:-}': USER@HOST[:PORT] or a labgrid environment (.yaml)" >&2
        return 1
    fi
    local file
    for file in "$REMOTE_KEYFILE" "${CAMSIM_REMOTE_KNOWN_HOSTS:-}"; do
        [ -z "$file" ] || [ -f "$file" ] || {
            echo "camsim remote: no file $file" >&2
            return 1
        }
    done
}

# remote_ssh_config CONTROL_PATH: the client's settings for the camera, as
# the host "camera" of an ssh_config (ssh -F FILE camera ...), after
# remote_target. Each command goes through the launcher's control master
# while there is one, and on a connection of its own else: none becomes a
# master itself, which would hold a later session until its own end.
remote_ssh_config() {
    cat <<EOF
Host camera
  HostName $REMOTE_HOST
  Port $REMOTE_PORT
  User $REMOTE_USER
  BatchMode yes
  StrictHostKeyChecking yes
  UpdateHostKeys no
  PasswordAuthentication no
  KbdInteractiveAuthentication no
  ForwardAgent no
  ForwardX11 no
  RequestTTY no
  ControlMaster no
  ControlPath "$1"
  ConnectTimeout 10
  ServerAliveInterval 5
  ServerAliveCountMax 3
  LogLevel ERROR
EOF
    [ -z "$REMOTE_KEYFILE" ] || printf '  IdentityFile "%s"\n  IdentitiesOnly yes\n' "$(realpath -e -- "$REMOTE_KEYFILE")"
    [ -z "${CAMSIM_REMOTE_KNOWN_HOSTS:-}" ] || printf '  UserKnownHostsFile "%s"\n' "$(realpath -e -- "$CAMSIM_REMOTE_KNOWN_HOSTS")"
}

# The camera as the user named it, for messages.
remote_name() {
    if remote_is_labgrid; then echo "$REMOTE_USER@$REMOTE_HOST:$REMOTE_PORT ($CAMSIM_REMOTE)"; else echo "$CAMSIM_REMOTE"; fi
}
