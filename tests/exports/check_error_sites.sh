#!/bin/sh
# The Windows error sites whose line and column callers see in error texts:
# each recording statement must start at its fixed place.
#   check_error_sites.sh SOURCE_DIR
set -eu
root=$1
status=0
check() {  # file line column statement
  text=$(sed -n "$2p" "$root/$1")
  expected=$(printf '%*s%s' $(($3 - 1)) '' "$4")
  if [ "$text" != "$expected" ]; then
    echo "$1:$2:$3: expected '$4', found: $text" >&2
    status=1
  fi
}
last_error() { printf 'KINTRAL_RECORD_LAST_ERROR(ec, "%s");' "$1"; }

check libs/process/src/pid.cpp 79 9 "$(last_error all_pids)"
check libs/process/src/pid.cpp 101 9 "$(last_error parent_pid)"
check libs/process/src/pid.cpp 128 9 "$(last_error child_pids)"
check libs/process/src/windows/default_launcher.cpp 104 7 "$(last_error get_thread_attribute_list)"
check libs/process/src/windows/default_launcher.cpp 114 7 "$(last_error get_thread_attribute_list)"
check libs/process/src/windows/default_launcher.cpp 136 7 "$(last_error set_handle_list)"
check libs/process/src/detail/utf8.cpp 28 9 'KINTRAL_RECORD_CODE(ec, 1, utf8_category, "handle_error");'
check libs/process/src/detail/utf8.cpp 31 9 'KINTRAL_RECORD_CODE(ec, 2, utf8_category, "handle_error");'
check libs/process/src/detail/utf8.cpp 34 9 'KINTRAL_RECORD_CODE(ec, static_cast<int>(error), system::system_category(), "handle_error");'
check libs/process/src/detail/environment_win.cpp 48 5 "$(last_error get)"
check libs/process/src/detail/environment_win.cpp 58 5 "$(last_error set)"
check libs/process/src/detail/environment_win.cpp 65 5 "$(last_error unset)"
check libs/process/src/detail/environment_win.cpp 86 5 "$(last_error get)"
check libs/process/src/detail/environment_win.cpp 96 5 "$(last_error set)"
check libs/process/src/detail/environment_win.cpp 103 5 "$(last_error unset)"
[ $status = 0 ] && echo "error sites stand at their places"
exit $status
