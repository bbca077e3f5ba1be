#!/bin/sh
# split_debug.sh LIBRARY DIRECTORY: moves LIBRARY's debug information to
# DIRECTORY/.build-id/xx/rest.debug, named by its build id, as distributions
# ship it, and strips it from LIBRARY.
set -eu
library=$1
directory=$2
id=$(readelf -n "$library" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
[ -n "$id" ] || { echo "split_debug.sh: $library has no build id" >&2; exit 1; }
prefix=$(printf %s "$id" | cut -c1-2)
rest=$(printf %s "$id" | cut -c3-)
rm -rf "$directory"
mkdir -p "$directory/.build-id/$prefix"
objcopy --only-keep-debug "$library" "$directory/.build-id/$prefix/$rest.debug"
objcopy --strip-debug "$library"
