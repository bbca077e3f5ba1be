#!/bin/sh
# terminate, suspend and resume of a zombie say "already ended" and do
# nothing; of a kernel thread they fail and say why.
#   signal_states.sh KINTRAL_PROC
set -u
tool=$1
failures=0
# A parent that never reaps: its child stays a zombie.
sh -c 'sleep 0.1 & exec sleep 30' &
parent=$!
trap 'kill -9 "$parent" 2>/dev/null' EXIT
zombie=""
tries=0
while [ -z "$zombie" ] && [ "$tries" -lt 100 ]; do
  sleep 0.1
  for child in $(cat /proc/"$parent"/task/*/children 2>/dev/null); do
    [ "$(awk '{print $3}' /proc/"$child"/stat 2>/dev/null)" = Z ] && zombie=$child
  done
  tries=$((tries + 1))
done
if [ -z "$zombie" ]; then
  echo "no zombie could be made" >&2
  exit 1
fi
for command in terminate suspend resume; do
  out=$("$tool" "$command" "$zombie" 2>&1)
  status=$?
  [ "$status" = 0 ] && [ "$out" = "$command $zombie: already ended" ] || {
    echo "$command of a zombie: status $status, '$out'" >&2; failures=$((failures + 1)); }
done
# A kernel thread: kthreadd's children, where this namespace shows any.
kernel_thread=$(cat /proc/2/task/2/children 2>/dev/null | awk '{print $1}')
if [ -n "$kernel_thread" ]; then
  out=$("$tool" terminate "$kernel_thread" 2>&1)
  status=$?
  case "$out" in
    *"kernel thread"*) [ "$status" = 1 ] || { echo "terminate of a kernel thread: status $status" >&2; failures=$((failures + 1)); } ;;
    *) echo "terminate of a kernel thread: status $status, '$out'" >&2; failures=$((failures + 1)) ;;
  esac
fi
[ "$failures" = 0 ] && echo "signals: zombies and kernel threads as documented"
exit "$failures"
