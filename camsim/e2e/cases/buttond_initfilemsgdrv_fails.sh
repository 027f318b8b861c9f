CASE_NEEDS="fault calls"
FAIL_FUNCTION=InitFileMsgDrv
FAIL_MESSAGE='InitFileMsgDrv Fail'
FAIL_STATUS=1
FAIL_CALLS='SysDrvInit 10|InitFileMsgDrv 12930021 10|SysDrvExit|'
source "$here/cases/buttond_fails.inc"
