#!/bin/sh
# The Windows error sites whose line and column callers see in error texts:
# each recording statement must start at its fixed place.
#   check_error_sites.sh SOURCE_DIR
set -eu
root=$1
status=0
check() {  # file line column function
  text=$(sed -n "$2p" "$root/$1")
  expected=$(printf '%*sKINTRAL_RECORD_LAST_ERROR(ec, "%s");' $(($3 - 1)) '' "$4")
  if [ "$text" != "$expected" ]; then
    echo "$1:$2:$3: expected the $4 site, found: $text" >&2
    status=1
  fi
}
check libs/process/src/pid.cpp 79 9 all_pids
check libs/process/src/pid.cpp 101 9 parent_pid
check libs/process/src/pid.cpp 128 9 child_pids
[ $status = 0 ] && echo "error sites stand at their places"
exit $status
