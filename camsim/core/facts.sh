# shellcheck shell=sh
# Reads the camera's facts (camsim/core/camera_facts) for the scripts of the
# host and of the device. POSIX sh: the board's BusyBox ash sources it too.
#
#   facts_rows [WORD|-WORD]...      the rows' names in table order, on one line:
#                                   those marked WORD (log, reboot, standin),
#                                   or not marked WORD
#   facts_programs [WORD|-WORD]...  the programs of the same rows, with their
#                                   arguments, one a line
#   facts_program NAME              the row's program and its arguments
#   facts_gpio ROLE...              the lines of GPIO roles (reset-key,
#                                   led-a-first ...), as asked, on one line
#   facts_nand [KIND]...            the NAND's files, of these kinds if given
#   facts_flags                     the flag files' paths
#
# Each call reads the table once: on the emulated board every byte the
# shell's read takes costs a system call, so a script asks in few calls.
#
# The table is found beside this file; on the device, where a plain sh
# cannot say where a sourced file lies, at /opt/camsim/src/camera_facts.
# CAMERA_FACTS names another.
if [ -z "${CAMERA_FACTS:-}" ]; then
    # shellcheck disable=SC3028,SC3054 # bash says where this file lies; sh falls back to the device's path
    if [ -n "${BASH_SOURCE:-}" ]; then
        CAMERA_FACTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/camera_facts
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

# facts_each_row [WORD|-WORD]...: "NAME PROGRAM [ARG...]" of each row taken.
facts_each_row() {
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
        [ "$facts_take" = 1 ] && printf '%s %s\n' "$facts_name" "$facts_rest"
    done <"$CAMERA_FACTS"
    return 0
}

facts_rows() {
    facts_out=
    # shellcheck disable=SC2034 # the program is not asked for
    while read -r facts_name facts_rest; do
        [ -n "$facts_name" ] && facts_out="$facts_out${facts_out:+ }$facts_name"
    done <<FACTS
$(facts_each_row "$@")
FACTS
    printf '%s\n' "$facts_out"
}

facts_programs() {
    facts_each_row "$@" | while read -r facts_name facts_rest; do printf '%s\n' "$facts_rest"; done
}

facts_program() {
    while read -r facts_kind facts_name facts_log facts_reboot facts_standin facts_rest; do
        [ "$facts_kind" = row ] && [ "$facts_name" = "$1" ] && printf '%s\n' "$facts_rest"
    done <"$CAMERA_FACTS"
    return 0
}

facts_gpio() {
    facts_all=$(facts_lines gpio)
    facts_out=
    for facts_role in "$@"; do
        while read -r facts_line facts_of; do
            [ "$facts_of" = "$facts_role" ] && facts_out="$facts_out${facts_out:+ }$facts_line"
        done <<FACTS
$facts_all
FACTS
    done
    printf '%s\n' "$facts_out"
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
