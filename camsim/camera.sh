#!/usr/bin/env bash
# The simulated camera's console: builds what is missing, boots the camera
# in a device sandbox, shows what happens in it as one time-ordered stream
# and takes line commands on standard input (type "help"; --help for the
# options). It reads its input line by line, so a session can be scripted:
#
#     printf 'sleep 25\nkill streamcast\nsleep 6\nhold 5\nsleep 15\nquit\n' | ./camsim/camera.sh
#
# The console itself is camsim/console/console.py (Python 3, standard
# library); as root this installs Debian's python3 first when it is missing.
set -uo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -eq 0 ]; then
    # shellcheck source=scripts/lib/packages.sh
    source "$project/scripts/lib/packages.sh"
    need_packages python3 || exit 1
fi
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" -B "$project/camsim/console/console.py" "$@"
