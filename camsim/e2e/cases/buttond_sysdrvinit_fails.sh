CASE_NEEDS="fault calls"
FAIL_FUNCTION=SysDrvInit
FAIL_MESSAGE='SysDrvInit Fail'
FAIL_STATUS=1
FAIL_CALLS='SysDrvInit 10|'
source "$here/cases/buttond_fails.inc"
