# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the runs' globals: set in lib/rel.sh and common.sh, read by the dispatcher
# buttond killed during the factory reset.
# (sourced by reliability/faults.sh, after lib/rel.sh and common.sh)

RESET_STEPS=(hold print delSystemCfgFile rm chimer sleep CleanupFileMsgDrv SysDrvExit reboot reboot-running)

run_resetkill() {
    local step=$1
    REL_NAME="resetkill $step"
    rel_boot
    rel_wait_armed
    rel_expect "$journal" '^GetSysInfo$' 1 "buttond's start-up" >/dev/null
    note_watchdog
    local victim
    case $step in
    print) victim=$(rel_dev reset_kill.sh write 1) ;;
    delSystemCfgFile) victim=$(rel_dev reset_kill.sh write 2) ;;
    rm) victim=$(rel_dev reset_kill.sh spawn 1) ;;
    chimer) victim=$(rel_dev reset_kill.sh spawn 2) ;;
    CleanupFileMsgDrv) victim=$(rel_dev reset_kill.sh write 3) ;;
    SysDrvExit) victim=$(rel_dev reset_kill.sh write 4) ;;
    reboot) victim=$(rel_dev reset_kill.sh spawn 3) ;;
    hold | sleep | reboot-running) victim=$(rel_pid buttond) ;;
    *) rel_fail "no step $step (${RESET_STEPS[*]})" ;;
    esac
    [[ $victim =~ ^[0-9]+$ ]] || rel_fail "no buttond to kill: $victim"
    rel_ctl press >/dev/null
    case $step in
    hold)
        sleep 2
        rel_ctl run kill -9 "$victim" >/dev/null
        ;;
    sleep)
        rel_expect "$events" ' chimer 4$' 8 "the prompt" >/dev/null
        sleep 2
        rel_ctl run kill -9 "$victim" >/dev/null
        ;;
    reboot-running)
        rel_expect "$journal" '^SysDrvExit$' 15 "the drivers released" >/dev/null
        sleep 0.3
        rel_ctl run kill -9 "$victim" >/dev/null
        ;;
    esac
    rel_expect "$events" " exit buttond $victim signal 9$" 15 "buttond killed at the step" >/dev/null
    local outcome
    if [ "$step" = reboot-running ]; then
        # The reboot's shell outlives buttond and reboots the device.
        rel_expect "$events" ' reboot reboot -f from sh' 5 "the reboot of the orphaned shell" >/dev/null
        rel_expect "$events" ' boot 2$' 10 "the reboot" >/dev/null
        rel_ctl release >/dev/null
        outcome="the reboot's shell rebooted the device without buttond"
    else
        local line
        line=$(rel_expect "$console" '^the pid of buttond: [0-9]+$' 10 "the watchdog restarting buttond")
        rel_eq "$(rel_pid buttond)" "${line##*: }" "the restarted buttond"
        # The key is still held: the new buttond takes it as its reference
        # level, so the release is what it counts. Held a while, then let go.
        sleep 3
        rel_eq "$(rel_count "$events" ' boot 2$')" 0 "a reset while the key is still held after the restart"
        rel_ctl release >/dev/null
        rel_expect "$events" ' reboot reboot -f from sh<buttond$' 15 "the reset after the restart" >/dev/null
        rel_expect "$events" ' boot 2$' 10 "the reboot" >/dev/null
        outcome="restarted ($(rel_count "$console" '^the pid of buttond: [0-9]+$')x), reset 4.4 s after the key was let go"
    fi
    { [ ! -e "$nand/p2p_UserInfo.cfg" ] && [ ! -e "$nand/sys_config.xml" ]; } || rel_fail "configuration left after the reset"
    rel_wait_armed 2
    note_watchdog
    check_left_behind
    rel_result resetkill "buttond killed at: $step" 1 "$outcome; both files deleted, nothing left running"
}
