#!/bin/sh
# kintral-proc must fail, and say why, when its output cannot be written:
# stdout on a full device, stdout closed, and a reader that has gone while
# SIGPIPE is ignored. A reader that has gone ends it by SIGPIPE, quietly, as
# it ends ls or cat (the shell shows status 141).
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

# The default disposition, whatever this shell inherited.
{ sleep 0.3; env --default-signal=PIPE "$program" pids 2>"$errors"; echo $? >"$errors.status"; } | true
result=$(cat "$errors.status")
if [ "$result" -ne 141 ] || [ -s "$errors" ]; then
  echo "FAIL: reader gone: status $result (141, SIGPIPE, expected), stderr: $(cat "$errors")"
  status=1
else
  echo "ok: reader gone: ended by SIGPIPE, nothing said"
fi

trap '' PIPE
{ sleep 0.3; "$program" pids 2>"$errors"; echo $? >"$errors.status"; } | true
expect_failure "$(cat "$errors.status")" "reader gone, SIGPIPE ignored" "Broken pipe"
rm -f "$errors.status"
exit $status
