# need_packages PKG...: installs the Debian packages that are missing.
# Runs apt-get (updating its lists once) when root; otherwise names what is
# missing and fails. Another package manager run may hold dpkg's or the
# lists' lock (an unattended upgrade on a fresh machine): apt waits for it
# rather than failing at once.
# APT_LOCK_WAIT_SECONDS (default 900) bounds the wait.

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
    if [ -z "${APT_LISTS_UPDATED:-}" ]; then
        apt_waiting update -qq || return 1
        export APT_LISTS_UPDATED=1
    fi
    apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
}
