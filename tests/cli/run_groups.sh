#!/bin/sh
# kintral-proc run and the program's whole group: a timeout ends every
# process of it, --kill-after waits before SIGKILL, and a signal the tool
# is sent reaches the group, the tool then ending with the program's status.
#   run_groups.sh KINTRAL_PROC
set -u
tool=$1
failures=0
fail() {
  echo "$*" >&2
  failures=$((failures + 1))
}
# Each case's sleeps carry a duration of their own, to be found by it.
left() { pgrep -f "sleep $1" >/dev/null 2>&1; }
cleanup() { pkill -9 -f 'sleep 1[0-9][0-9][0-9]' 2>/dev/null; }
trap cleanup EXIT

# A timeout: 124, within 2 s, and no sleep of the group left.
start=$(date +%s%N)
"$tool" run --timeout 1 -- sh -c 'sleep 1101 & sleep 1101'
status=$? took=$((($(date +%s%N) - start) / 1000000))
[ "$status" = 124 ] || fail "timeout: status $status, wanted 124"
[ "$took" -lt 2000 ] || fail "timeout: took $took ms"
sleep 0.2
left 1101 && fail "timeout: a sleep of the group still runs"

# --kill-after: SIGTERM first; a group that ignores it gets SIGKILL after
# the grace: 137. One that takes SIGTERM: 124.
"$tool" run --timeout 0.5 --kill-after 0.5 -- sh -c 'trap "" TERM; sleep 1102'
status=$?
[ "$status" = 137 ] || fail "kill-after, TERM ignored: status $status, wanted 137"
sleep 0.2
left 1102 && fail "kill-after: the sleep still runs"
"$tool" run --timeout 0.5 --kill-after 5 -- sleep 1103
status=$?
[ "$status" = 124 ] || fail "kill-after, TERM taken: status $status, wanted 124"

# SIGTERM to the tool: passed to the group; the tool exits with the
# program's status (128 + 15) and leaves nothing of the group running.
"$tool" run -- sh -c 'sleep 1104 & sleep 1104' &
runner=$!
sleep 0.5
kill -TERM "$runner"
wait "$runner"
status=$?
[ "$status" = 143 ] || fail "SIGTERM to run: status $status, wanted 143"
sleep 0.2
left 1104 && fail "SIGTERM to run: a sleep of the group still runs"

[ "$failures" = 0 ] && echo "run ends the whole group"
exit "$failures"
