#!/usr/bin/env bash
# apt-mirror.sh on sample apt sources in both formats: it finds the mirror
# of the main suite's "deb" entry with the main component, and fails
# clearly where there is none.
#   apt_mirror_test.sh PATH-TO-apt-mirror.sh
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

make_root() {  # name; then files as "path" "content" pairs
  local root="$work/$1"
  shift
  mkdir -p "$root/etc/apt/sources.list.d"
  printf 'ID=debian\nVERSION_CODENAME=bookworm\n' >"$root/etc/os-release"
  while [ $# -gt 0 ]; do
    printf '%s' "$2" >"$root/etc/apt/$1"
    shift 2
  done
  echo "$root"
}

expect() {  # description, root, expected address
  local found
  found=$("$script" "$2" 2>"$work/err")
  if [ $? -ne 0 ] || [ "$found" != "$3" ]; then
    echo "FAIL: $1: got '$found' ($(cat "$work/err")), expected '$3'"
    status=1
  else
    echo "ok: $1"
  fi
}

deb822='Types: deb
URIs: file:/srv/security-mirror/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: file:/srv/disabled-mirror/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: file:/srv/sources-only-mirror/debian
Suites: bookworm
Components: main

Types: deb
# a comment inside a stanza
URIs: file:/srv/mirror/debian/
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
'
expect "deb822 .sources" "$(make_root deb822 sources.list.d/debian.sources "$deb822")" "file:/srv/mirror/debian"

one_line='# deb file:/srv/commented-mirror/debian bookworm main
deb-src file:/srv/sources-only-mirror/debian bookworm main
deb file:/srv/security-mirror/debian-security bookworm-security main
deb file:/srv/contrib-only-mirror/debian bookworm contrib
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] file:/srv/line-mirror/debian bookworm main non-free
'
expect "one-line sources.list" "$(make_root one-line sources.list "$one_line")" "file:/srv/line-mirror/debian"
expect "one-line .list file" "$(make_root list-file sources.list.d/mirror.list "$one_line")" \
  "file:/srv/line-mirror/debian"

none_root=$(make_root none sources.list "deb file:/srv/security-mirror/debian-security bookworm-security main
")
if "$script" "$none_root" >"$work/out" 2>"$work/err" || ! grep -q "no enabled 'deb' entry for suite 'bookworm'" "$work/err" ||
  [ -s "$work/out" ]; then
  echo "FAIL: no entry: status 0 or no message ($(cat "$work/err"))"
  status=1
else
  echo "ok: no entry fails clearly"
fi
exit $status
