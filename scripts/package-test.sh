#!/usr/bin/env bash
# Builds a build's release archive with CPack and checks its contents: one
# top folder named like the archive, holding exactly the files that
# tests/packaging/<system>.txt lists plus every header of include/; then runs
# the unpacked kintral-proc (under Wine for Windows x86-64; the x86 one is
# only listed).
#   scripts/package-test.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
soversion=${version%%.*}

rm -rf "$build/packages"
(cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
archives=("$build"/packages/kintral-*)
[ ${#archives[@]} -eq 1 ] || { echo "expected one archive in $build/packages" >&2; exit 1; }
archive=${archives[0]}
name=$(basename "$archive")
case $name in
  *.tar.gz) top=${name%.tar.gz}; tar -xzf "$archive" -C "$work" ;;
  *.zip) top=${name%.zip}; (cd "$work" && unzip -q "$archive") ;;
  *) echo "unknown archive kind: $name" >&2; exit 1 ;;
esac
system=${top#kintral-"$version"-}
list=tests/packaging/$system.txt
[ -f "$list" ] || { echo "no content list $list for $name" >&2; exit 1; }

# Everything must lie below the one top folder.
stray=$(find "$work" -mindepth 1 -maxdepth 1 ! -name "$top")
[ -z "$stray" ] || { echo "$name holds more than its top folder $top: $stray" >&2; exit 1; }

{
  sed -e '/^#/d' -e "s/@VERSION@/$version/g" -e "s/@SOVERSION@/$soversion/g" "$list"
  find include -type f
} | LC_ALL=C sort >"$work/wanted"
(cd "$work/$top" && find . ! -type d | sed 's|^\./||') | LC_ALL=C sort >"$work/actual"
if ! diff -u "$work/wanted" "$work/actual"; then
  echo "$name differs from $list and include/ (- wanted, + in the archive)" >&2
  exit 1
fi
echo "$name holds the $(wc -l <"$work/wanted") files it should"

case $system in
  linux-*) "$work/$top/bin/kintral-proc" self >/dev/null ;;
  windows-x86_64) "$build/wine-run" "$work/$top/bin/kintral-proc.exe" self >/dev/null ;;
  *) exit 0 ;;
esac
echo "the unpacked kintral-proc runs"
