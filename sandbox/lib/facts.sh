# shellcheck shell=sh
# Reads the camera's facts (sandbox/camera_facts) for the scripts of the
# host and of the device. POSIX sh: the board's BusyBox ash sources it too.
#
#   facts_rows [WORD|-WORD]...  the rows' names in table order, on one line:
#                               those marked WORD (log, reboot, standin), or
#                               not marked WORD
#   facts_program NAME          the row's program and its arguments
#   facts_gpio ROLE             the line of a GPIO role (reset-key, led-a-first ...)
#   facts_nand [KIND]...        the NAND's files, of these kinds if given
#   facts_flags                 the flag files' paths
#
# The table is found beside this folder; on the device, where a plain sh
# cannot say where a sourced file lies, at /opt/camsim/src/camera_facts.
# CAMERA_FACTS names another.
if [ -z "${CAMERA_FACTS:-}" ]; then
    # shellcheck disable=SC3028,SC3054 # bash says where this file lies; sh falls back to the device's path
    if [ -n "${BASH_SOURCE:-}" ]; then
        CAMERA_FACTS=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/camera_facts
    else
        CAMERA_FACTS=/opt/camsim/src/camera_facts
    fi
fi

# facts_lines KIND: the lines of one kind, without the kind's word.
facts_lines() {
    while read -r facts_kind facts_rest; do
        [ "$facts_kind" = "$1" ] && printf '%s\n' "$facts_rest"
    done <"$CAMERA_FACTS"
    return 0
}

facts_rows() {
    facts_out=
    while read -r facts_kind facts_name facts_log facts_reboot facts_standin facts_rest; do
        [ "$facts_kind" = row ] || continue
        facts_marks=" $facts_log $facts_reboot $facts_standin "
        facts_take=1
        for facts_word in "$@"; do
            case $facts_word in
            -*) case $facts_marks in *" ${facts_word#-} "*) facts_take=0 ;; esac ;;
            *) case $facts_marks in *" $facts_word "*) ;; *) facts_take=0 ;; esac ;;
            esac
        done
        [ "$facts_take" = 1 ] && facts_out="$facts_out${facts_out:+ }$facts_name"
    done <"$CAMERA_FACTS"
    printf '%s\n' "$facts_out"
}

facts_program() {
    while read -r facts_kind facts_name facts_log facts_reboot facts_standin facts_rest; do
        [ "$facts_kind" = row ] && [ "$facts_name" = "$1" ] && printf '%s\n' "$facts_rest"
    done <"$CAMERA_FACTS"
    return 0
}

facts_gpio() {
    facts_lines gpio | while read -r facts_line facts_role; do
        [ "$facts_role" = "$1" ] && echo "$facts_line"
    done
    return 0
}

facts_nand() {
    facts_out=
    while read -r facts_kind facts_file facts_of; do
        [ "$facts_kind" = nand ] || continue
        case " $* " in "  " | *" $facts_of "*) facts_out="$facts_out${facts_out:+ }$facts_file" ;; esac
    done <"$CAMERA_FACTS"
    printf '%s\n' "$facts_out"
}

facts_flags() {
    facts_out=
    while read -r facts_kind facts_path facts_role; do
        [ "$facts_kind" = flag ] && facts_out="$facts_out${facts_out:+ }$facts_path"
    done <"$CAMERA_FACTS"
    printf '%s\n' "$facts_out"
}
