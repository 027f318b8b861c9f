# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the runs' globals: set in lib/rel.sh and common.sh, read by the dispatcher
# buttond killed during the factory reset.
# (sourced by reliability/faults.sh, after lib/rel.sh and common.sh)

RESET_STEPS=(hold print delSystemCfgFile rm chimer sleep CleanupFileMsgDrv SysDrvExit reboot reboot-running)

# What the killed instance's reset had done by STEP, as the NAND holds it
# until the next reset: "<p2p_UserInfo.cfg> <sys_config.xml>", kept or gone
# (delSystemCfgFile is killed at its journal line, before the deletion).
reset_files_at() {
    case $1 in
    hold | print | delSystemCfgFile) echo "kept kept" ;;
    rm) echo "kept gone" ;;
    *) echo "gone gone" ;;
    esac
}

reset_files() {
    local file state=()
    for file in p2p_UserInfo.cfg sys_config.xml; do
        if [ -e "$nand/$file" ]; then state+=(kept); else state+=(gone); fi
    done
    echo "${state[*]}"
}

run_resetkill() {
    local step=$1
    REL_NAME="resetkill $step"
    rel_boot
    rel_wait_armed
    rel_expect "$journal" '^GetSysInfo$' 1 "buttond's start-up" >/dev/null
    note_watchdog
    # What runs in the background or orphaned (parent pid 1) before the
    # fault: the killed instance must leave nothing beside it.
    local adopted
    adopted=$(rel_dev probe.sh adopted)
    rel_note "in the background before the press: $(tr '\n' ' ' <<<"$adopted")"
    local victim
    case $step in
    print) victim=$(rel_dev reset_kill.sh write 1) ;;
    delSystemCfgFile) victim=$(rel_dev reset_kill.sh write 2) ;;
    rm) victim=$(rel_dev reset_kill.sh spawn 1) ;;
    chimer) victim=$(rel_dev reset_kill.sh spawn 2) ;;
    CleanupFileMsgDrv) victim=$(rel_dev reset_kill.sh write 7) ;;
    SysDrvExit) victim=$(rel_dev reset_kill.sh write 10) ;;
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
        rel_expect_event 8 "the prompt" script program=chimer pid= args=4
        sleep 2
        rel_ctl run kill -9 "$victim" >/dev/null
        ;;
    reboot-running)
        rel_expect "$journal" '^SysDrvExit$' 15 "the drivers released" >/dev/null
        sleep 0.3
        rel_ctl run kill -9 "$victim" >/dev/null
        ;;
    esac
    rel_expect_event 15 "buttond killed at the step" exit name=buttond pid="$victim" how=signal n=9
    # Killed as its step's journal line was to be written: the journal and
    # the calls record hold the calls before the step, each with its
    # result, and nothing of the step (nothing else resets yet).
    local calls=$CAMSIM_RUN$RUN_PLATFORM/calls journaled
    journaled="$(rel_count "$journal" '^delSystemCfgFile 0$')/$(rel_count "$calls" '^delSystemCfgFile 0 = ')"
    journaled+=" $(rel_count "$journal" '^CleanupFileMsgDrv$')/$(rel_count "$calls" '^CleanupFileMsgDrv = ')"
    journaled+=" $(rel_count "$journal" '^SysDrvExit$')"
    case $step in
    print | delSystemCfgFile) rel_eq "$journaled" "0/0 0/0 0" "the reset's calls and results before the kill" ;;
    CleanupFileMsgDrv) rel_eq "$journaled" "1/1 0/0 0" "the reset's calls and results before the kill" ;;
    SysDrvExit) rel_eq "$journaled" "1/1 1/1 0" "the reset's calls and results before the kill" ;;
    esac
    local outcome
    if [ "$step" = reboot-running ]; then
        # The reboot's shell outlives buttond and reboots the device.
        rel_expect_event 5 "the reboot of the orphaned shell" power-request action=reboot command='reboot -f' 'chain~^sh'
        rel_expect_event 10 "the reboot" boot n=2
        rel_ctl release >/dev/null
        outcome="the reboot's shell rebooted the device without buttond"
    else
        local line
        line=$(rel_expect "$console" '^the pid of buttond: [0-9]+$' 10 "the watchdog restarting buttond")
        rel_eq "$(rel_pid buttond)" "${line##*: }" "the restarted buttond"
        # The key is still held: the new buttond takes it as its reference
        # level, so the release is what it counts. Held a while, then let go.
        sleep 3
        rel_eq "$(rel_count_events boot n=2)" 0 "a reset while the key is still held after the restart"
        # Before the reboot wipes the slate: the killed instance is gone,
        # none of its children or its strace outlives it, and the NAND holds
        # what its reset had done by the step.
        rel_eq "$(rel_dev probe.sh gone "$victim")" yes "the killed buttond $victim (reaped)"
        rel_eq "$(rel_dev probe.sh adopted | tr '\n' ' ')" "$(tr '\n' ' ' <<<"$adopted")" \
            "background and orphaned processes against before the press"
        rel_eq "$(reset_files)" "$(reset_files_at "$step")" "p2p_UserInfo.cfg and sys_config.xml after the kill"
        rel_ctl release >/dev/null
        rel_expect_event 15 "the reset after the restart" power-request action=reboot command='reboot -f' chain='sh<buttond'
        rel_expect_event 10 "the reboot" boot n=2
        local files
        files=$(reset_files_at "$step")
        outcome="before the reboot: the killed instance gone, nothing of it running (the same $(wc -l <<<"$adopted") background processes as before the press), p2p_UserInfo.cfg ${files% *} and sys_config.xml ${files#* }; restarted ($(rel_count "$console" '^the pid of buttond: [0-9]+$')x), reset 4.4 s after the key was let go"
    fi
    { [ ! -e "$nand/p2p_UserInfo.cfg" ] && [ ! -e "$nand/sys_config.xml" ]; } || rel_fail "configuration left after the reset"
    rel_wait_armed 2
    note_watchdog
    check_left_behind
    rel_result resetkill "buttond killed at: $step" 1 "$outcome; both files deleted"
}
