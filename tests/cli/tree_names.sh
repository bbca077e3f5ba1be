#!/bin/sh
# kintral-proc tree: names as ps -o comm shows them, control characters
# written escaped, and a chain of 1,500 processes drawn, plain and as JSON,
# with a call stack of 160 KiB. Every process it starts is ended.
#   tree_names.sh KINTRAL_PROC
set -u
tool=$1
failures=0
scratch=$(mktemp -d)
started=""
cleanup() {
  for pid in $started; do kill -9 "$pid" 2>/dev/null; done
  [ -f "$scratch/chain-pids" ] && xargs kill -9 <"$scratch/chain-pids" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { printf '%s\n' "$*" >&2; failures=$((failures + 1)); }

# A rewritten title does not rename a process: "sshd: root@pts/0" was shown as "0".
bash -c 'exec -a "sshd: root@pts/0" sleep 60' &
titled=$!
started="$started $titled"
# A program whose name the kernel cuts at 15 bytes shows in full.
cp "$(command -v sleep)" "$scratch/kintral-long-program-name"
"$scratch/kintral-long-program-name" 60 &
long=$!
started="$started $long"
# A kernel name holding a line break and an escape (a process may rename
# itself so; the shell stays, its sleeps are children of their own).
sh -c 'printf "x\n1 init-spoof\033[2J" >/proc/$$/comm; while :; do sleep 1; done' &
forged=$!
started="$started $forged"
sleep 0.3

line=$("$tool" tree "$titled")
[ "$line" = "$titled sleep" ] || fail "a retitled process: '$line'"
line=$("$tool" tree "$long")
[ "$line" = "$long kintral-long-program-name" ] || fail "a long program name: '$line'"
out=$("$tool" tree "$forged" | head -1)
lines=$("$tool" tree "$forged" | grep -c 'init-spoof')
[ "$lines" = 1 ] && [ "$out" = "$forged x\\0121 init-spoof\\033" ] || fail "a forged name: $lines lines, '$out'"

# A chain of 1,500 processes, each the child of the one before.
cat >"$scratch/chain.sh" <<'CHAIN'
if [ "$1" -gt 0 ]; then sh "$0" $(($1 - 1)) & wait; else exec sleep 120; fi
CHAIN
sh "$scratch/chain.sh" 1500 &
top=$!
started="$started $top"
tries=0
while [ "$("$tool" tree "$top" | wc -l)" -lt 1501 ] && [ "$tries" -lt 600 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
"$tool" tree "$top" | awk '{print $1}' >"$scratch/chain-pids"
(ulimit -s 160; "$tool" tree "$top") >"$scratch/plain"
status=$?
[ "$status" = 0 ] && [ "$(wc -l <"$scratch/plain")" = 1501 ] || fail "the chain drawn plain: status $status, $(wc -l <"$scratch/plain") lines"
(ulimit -s 160; "$tool" --json tree "$top") >"$scratch/json"
status=$?
pids=$(grep -o '"pid":' "$scratch/json" | wc -l)
[ "$status" = 0 ] && [ "$pids" = 1501 ] || fail "the chain as JSON: status $status, $pids processes"

[ "$failures" = 0 ] && echo "tree: names, escapes and a deep chain as documented"
exit "$failures"
