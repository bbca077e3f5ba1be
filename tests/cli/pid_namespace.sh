#!/bin/sh
# Under a pid namespace unshared without a /proc of its own, every by-pid
# command fails, saying so, and acts on nothing: /proc's "1" is another
# process than this namespace's 1.
#   pid_namespace.sh KINTRAL_PROC
set -u
tool=$1
if ! unshare -p -f --kill-child true 2>/dev/null; then
  echo "pid namespaces cannot be made here: nothing to check"
  exit 0
fi
failures=0
for command in "info 1" "parent 1" "children 1" "env 1" "tree" "pids" "terminate 1" "suspend 1" "ps" "ps 1" \
  "stack 1"; do
  # shellcheck disable=SC2086
  err=$(unshare -p -f --kill-child "$tool" $command 2>&1 >/dev/null)
  status=$?
  case "$err" in
    *"another pid namespace"*) [ "$status" = 1 ] || { echo "$command: status $status" >&2; failures=$((failures + 1)); } ;;
    *) echo "$command: status $status, '$err'" >&2; failures=$((failures + 1)) ;;
  esac
done
[ "$failures" = 0 ] && echo "pid namespace: every by-pid command refused"
exit "$failures"
