#!/bin/sh
# kintral-proc must fail, and say why, when its output cannot be written:
# stdout on a full device, stdout closed, and a reader that has gone while
# SIGPIPE is ignored.
#   output_errors.sh PATH-TO-KINTRAL-PROC
program=$1
status=0
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

expect_failure() {  # description, expected text; the command's status is in $?
    result=$1
    if [ "$result" -ne 1 ] || ! grep -q "^kintral-proc: write error: $3\$" "$errors"; then
        echo "FAIL: $2: status $result, stderr: $(cat "$errors")"
        status=1
    else
        echo "ok: $2"
    fi
}

"$program" pids >/dev/full 2>"$errors"
expect_failure $? "stdout on /dev/full" "No space left on device"

"$program" self >&- 2>"$errors"
expect_failure $? "stdout closed" "Bad file descriptor"

trap '' PIPE
{ sleep 0.3; "$program" pids 2>"$errors"; echo $? >"$errors.status"; } | true
expect_failure "$(cat "$errors.status")" "reader gone, SIGPIPE ignored" "Broken pipe"
rm -f "$errors.status"
exit $status
