# shellcheck shell=bash
# need_packages PKG...: installs the Debian packages that are missing.
# Runs apt-get (updating its lists once) when root; otherwise names what is
# missing and fails. A name may carry an architecture ("busybox:armhf"):
# that architecture is added to dpkg first. Another package manager run may
# hold dpkg's or the lists' lock (an unattended upgrade on a fresh machine,
# a second build): every call waits for it rather than failing at once;
# APT_LOCK_WAIT_SECONDS (default 900) bounds the wait.
#
# download_packages DIR PKG:ARCH...: fetches the packages' .deb files into DIR
# without installing them (for a foreign root file system that is unpacked
# with dpkg-deb -x, never onto this machine); files already there are kept.

# apt-get ARG...: waits for dpkg's locks (DPkg::Lock::Timeout), and retries
# while the lists' or archives' lock is held, which that timeout does not cover.
apt_waiting() {
    local wait=${APT_LOCK_WAIT_SECONDS:-900}
    local deadline=$((SECONDS + wait)) errors rc
    errors=$(mktemp)
    while :; do
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$wait" "$@" 2>"$errors"
        rc=$?
        if [ $rc -ne 0 ] && grep -q 'Could not get lock' "$errors" && [ $SECONDS -lt $deadline ]; then
            echo "apt-get: another package manager holds its lock; waiting" >&2
            sleep 5
            continue
        fi
        cat "$errors" >&2
        rm -f "$errors"
        return $rc
    done
}

# Adds the foreign architectures the names ask for; returns 0 when one was added.
_packages_add_architectures() {
    local pkg arch added=1
    for pkg in "$@"; do
        case $pkg in *:*) ;; *) continue ;; esac
        arch=${pkg##*:}
        [ "$arch" = "$(dpkg --print-architecture)" ] && continue
        dpkg --print-foreign-architectures | grep -qx "$arch" && continue
        dpkg --add-architecture "$arch" || return 2
        added=0
    done
    return $added
}

_packages_update() {
    if [ -z "${APT_LISTS_UPDATED:-}" ] || [ "${1:-}" = force ]; then
        apt_waiting update -qq || return 1
        export APT_LISTS_UPDATED=1
    fi
}

need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages: ${missing[*]} (install them, or run as root)" >&2
        return 1
    fi
    local rc=0
    _packages_add_architectures "${missing[@]}" || rc=$?
    [ $rc -eq 2 ] && return 1
    if [ $rc -eq 0 ]; then _packages_update force || return 1; else _packages_update || return 1; fi
    apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
}

download_packages() {
    local dir=$1
    shift
    mkdir -p "$dir" || return 1
    local wanted=() pkg name
    for pkg in "$@"; do
        name=${pkg%%:*}
        compgen -G "$dir/${name}_*.deb" >/dev/null || wanted+=("$pkg")
    done
    [ ${#wanted[@]} -eq 0 ] && return 0
    local rc=0
    if [ "$(id -u)" -eq 0 ]; then
        _packages_add_architectures "${wanted[@]}" || rc=$?
        [ $rc -eq 2 ] && return 1
        if [ $rc -eq 0 ]; then _packages_update force || return 1; else _packages_update || return 1; fi
    fi
    # apt-get download writes into the current directory. As root into a
    # directory its sandbox user cannot write, it warns ("Download is
    # performed unsandboxed as root") for every file: it is asked to be root.
    local sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
    (cd "$dir" && apt_waiting "${sandbox[@]}" download -qq "${wanted[@]}") || {
        echo "cannot download ${wanted[*]} (as root the test command adds the architecture and updates the lists)" >&2
        return 1
    }
}

# The test command's stages and the benchmark scripts run as child shells.
export -f apt_waiting _packages_add_architectures _packages_update need_packages download_packages
