#!/bin/sh
# Checks that a capture library imports collect by name from the dump library
# of its own variant, so that the loader binds it and the library does not
# load without it.
#   check_imports.sh elf|pe TOOL LIBRARY DUMP_LIBRARY_FILE_NAME
set -eu
format=$1 tool=$2 library=$3 dump=$4
collect='kintral::stacktrace::detail::this_thread_frames::collect(void const**, unsigned int, unsigned int)'

case $format in
  elf)
    readelf -d "$library" | grep -F "(NEEDED)" | grep -qF "[$dump]" ||
      { echo "$library does not need $dump" >&2; exit 1; }
    "$tool" -D --undefined-only "$library" | awk '{ print $NF }' | c++filt | grep -qxF "$collect" ||
      { echo "$library does not import collect" >&2; exit 1; } ;;
  pe)
    # The import table: "DLL Name: X" followed by its "hint name" lines.
    "$tool" -p "$library" |
      awk -v dll="$dump" '/DLL Name:/ { in_dll = ($3 == dll); next }
                          in_dll && NF >= 2 && $1 ~ /^[0-9a-f]+$/ { print $NF }' |
      c++filt | grep -qxF "$collect" ||
      { echo "$library does not import collect from $dump" >&2; exit 1; } ;;
  *) echo "unknown format $format" >&2; exit 2 ;;
esac
echo "$(basename "$library") imports collect from $dump"
