# need_packages PKG...: installs the Debian packages that are missing.
# Runs apt-get (updating its lists once) when root; otherwise names what is
# missing and fails. A name may carry an architecture ("busybox-static:armhf"):
# that architecture is added to dpkg first. Another apt-get may hold dpkg's
# lock (a second build on the machine): every call waits for it.
#
# download_packages DIR PKG:ARCH...: fetches the packages' .deb files into DIR
# without installing them (for a foreign root file system that is unpacked
# with dpkg-deb -x, never onto this machine); files already there are kept.

APT_LOCK_WAIT=(-o DPkg::Lock::Timeout=600)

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
        apt-get "${APT_LOCK_WAIT[@]}" update -qq || return 1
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
    DEBIAN_FRONTEND=noninteractive apt-get "${APT_LOCK_WAIT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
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
    # apt-get download writes into the current directory.
    (cd "$dir" && apt-get "${APT_LOCK_WAIT[@]}" download -qq "${wanted[@]}") || {
        echo "cannot download ${wanted[*]} (as root the test command adds the architecture and updates the lists)" >&2
        return 1
    }
}
