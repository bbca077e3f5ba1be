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
expect 126 "" --cwd '' pwd
expect 125 "" --unset A=B true
expect 125 "" --unset '' true
expect 0 "fast" --timeout 0 echo fast
expect 0 "fast" --timeout 1s echo fast
expect 0 "fast" --timeout 0.5m echo fast
expect 0 "fast" --timeout 1h echo fast
expect 0 "fast" --timeout 1d echo fast
expect 124 "" --timeout 0.005m sleep 30
expect 125 "" --timeout 1x true
expect 125 "" --timeout 1sm true
# A bare name is looked for in the PATH the program is given.
mkdir "$scratch/bin"
printf '#!/bin/sh\necho found\n' >"$scratch/bin/kintral-only-here"
chmod +x "$scratch/bin/kintral-only-here"
expect 0 "found" --env "PATH=$scratch/bin" kintral-only-here
expect 127 "" --env PATH=/nonexistent sh -c true
expect 127 "" kintral-only-here

# A program a signal ends ends the tool by the same signal, without a core
# dump (perl tells a signal from an exit status of 128 + N).
how_it_ended() {
  perl -e 'system(@ARGV); my $s = $?; print(($s & 127) ? "signal " . ($s & 127) . (($s & 128) ? " core" : "") : "exit " . ($s >> 8))' "$@"
}
for signal in 15 9 11; do
  ended=$(how_it_ended "$tool" run sh -c "kill -$signal \$\$")
  [ "$ended" = "signal $signal" ] || { echo "ended by signal $signal: the tool $ended" >&2; failures=$((failures + 1)); }
done
ended=$(how_it_ended "$tool" run sh -c 'exit 143')
[ "$ended" = "exit 143" ] || { echo "exit 143: the tool $ended" >&2; failures=$((failures + 1)); }

# What the caller ignores stays ignored (nohup), as env(1) keeps it.
out=$(sh -c 'trap "" HUP; exec "$0" run -- sh -c "kill -HUP \$\$; echo survived"' "$tool" 2>&1)
[ "$out" = "survived" ] || { echo "an ignored SIGHUP was not kept: '$out'" >&2; failures=$((failures + 1)); }

# The error text names the library's failure.
"$tool" run kintral-no-such-program 2>"$scratch/err"
grep -q "No such file or directory" "$scratch/err" || { echo "no error text: $(cat "$scratch/err")" >&2; failures=$((failures + 1)); }

# The program reads the tool's stdin.
out=$(printf 'through\n' | "$tool" run cat)
[ "$out" = "through" ] || { echo "stdin not passed: '$out'" >&2; failures=$((failures + 1)); }

[ "$failures" = 0 ] && echo "run: every status as documented"
exit "$failures"
