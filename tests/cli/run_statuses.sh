#!/bin/sh
# kintral-proc run: the statuses it exits with and what reaches its streams.
#   run_statuses.sh KINTRAL_PROC
set -u
tool=$1
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'echo no interpreter line\n' >"$scratch/script"
chmod +x "$scratch/script"

# expect STATUS STDOUT ARG...: runs "kintral-proc run ARG..." and compares.
expect() {
  want_status=$1 want_out=$2
  shift 2
  out=$("$tool" run "$@" 2>"$scratch/err")
  status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "run $*: status $status (wanted $want_status), stdout '$out' (wanted '$want_out'), stderr: $(cat "$scratch/err")" >&2
    failures=$((failures + 1))
  fi
}

expect 0 "" true
expect 3 "" sh -c 'exit 3'
expect 137 "" sh -c 'kill -9 $$'
expect 143 "" sh -c 'kill -15 $$'
expect 124 "" --timeout 0.2 sleep 30
expect 0 "fast" --timeout 30 echo fast
expect 127 "" kintral-no-such-program
expect 127 "" /nonexistent/program
expect 126 "" /etc/hostname
expect 126 "" "$scratch/script"
expect 126 "" --cwd /nonexistent/directory pwd
expect 125 "" --no-such-option true
expect 125 "" --timeout -1 true
expect 125 "" --env NOEQUALS true
expect 125 ""
expect 0 "v w" --env K=v --env L=w -- sh -c 'echo $K $L'
expect 0 "unset" --unset HOME -- sh -c 'echo ${HOME-unset}'
expect 0 "/" --cwd / pwd
expect 0 "" --clear-env -- /usr/bin/env
expect 0 "-x --y" -- echo -x --y

# The error text names the library's failure.
"$tool" run kintral-no-such-program 2>"$scratch/err"
grep -q "No such file or directory" "$scratch/err" || { echo "no error text: $(cat "$scratch/err")" >&2; failures=$((failures + 1)); }

# The program reads the tool's stdin.
out=$(printf 'through\n' | "$tool" run cat)
[ "$out" = "through" ] || { echo "stdin not passed: '$out'" >&2; failures=$((failures + 1)); }

[ "$failures" = 0 ] && echo "run: every status as documented"
exit "$failures"
