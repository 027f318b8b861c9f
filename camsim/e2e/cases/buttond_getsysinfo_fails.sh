CASE_NEEDS="fault calls"
FAIL_FUNCTION=GetSysInfo
FAIL_MESSAGE='error!! GetSysInfo\(\),\[proc: buttond\]'
FAIL_STATUS=1
FAIL_CALLS='SysDrvInit 10|InitFileMsgDrv 12930021 10|GetSysInfo|CleanupFileMsgDrv|SysDrvExit|'
source "$here/cases/buttond_fails.inc"
