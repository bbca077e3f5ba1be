#!/usr/bin/env bash
# Fetches bzip2 1.0.8's source, from which the Windows builds make bz2.dll,
# out of Debian's source package and nowhere else: apt checks the package's
# .dsc against the archive's signed index, this script checks every file
# against the .dsc's SHA-256 sums, and dpkg-source unpacks it with Debian's
# patches applied.
#   scripts/bzip2-source.sh DEST    the source ends up in DEST (bzlib.h, libbz2.def, ...)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DEST" >&2; exit 2; }
dest=$1
upstream_version=1.0.8

if [ -f "$dest/.verified" ]; then
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)

# apt-get source needs a deb-src entry: the mirror this machine already
# uses, for its own release.
if ! apt-get source --print-uris bzip2 >/dev/null 2>&1; then
  . /etc/os-release
  mirror=$("$(dirname "$0")/apt-mirror.sh" / "$VERSION_CODENAME")
  printf '%s\n' "Types: deb-src" "URIs: $mirror" \
    "Suites: $VERSION_CODENAME $VERSION_CODENAME-updates" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/kintral-deb-src.sources >/dev/null
  "${sudo_cmd[@]}" apt-get update >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"   # apt's download user writes here
(cd "$work" && apt-get source --download-only bzip2 >/dev/null 2>&1) ||
  { echo "apt-get source bzip2 failed" >&2; exit 1; }

dsc=$(ls "$work"/bzip2_*.dsc)
version=$(sed -n 's/^Version: //p' "$dsc")
case $version in
  "$upstream_version"-*) ;;
  *) echo "Debian's bzip2 is $version, not $upstream_version" >&2; exit 1 ;;
esac

# The lines under Checksums-Sha256 are " <sum> <size> <file>".
sums=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc")
[ -n "$sums" ] || { echo "no SHA-256 sums in $dsc" >&2; exit 1; }
(cd "$work" && sha256sum --check --strict --quiet <<<"$sums") ||
  { echo "bzip2 source files differ from $dsc" >&2; exit 1; }

rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
dpkg-source --extract "$dsc" "$work/source" >/dev/null 2>&1 ||
  { echo "dpkg-source could not unpack $dsc" >&2; exit 1; }
mv "$work/source" "$dest"
echo "bzip2 $version, checked against $(basename "$dsc")" >"$dest/.verified"
echo "bzip2 source: $dest ($version)"
