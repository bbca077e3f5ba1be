#!/bin/sh
# Instructions per throw, counted by callgrind: without the capture library,
# with it and capture off, with it and capture on, at depths 10, 30 and 100.
# Each figure is the difference between 3000 and 1000 throws, over 2000, so
# that start-up work drops out.
#   bench/throw_instructions.sh [BUILD_DIR]   (default build/linux)
set -eu
cd "$(dirname "$0")/.."
lib=$(cd "${1:-build/linux}/lib" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags="-O2 -fno-optimize-sibling-calls"
g++ $flags bench/throw_instructions.cpp -o "$out/plain"
g++ $flags bench/throw_instructions.cpp -o "$out/captured" -L"$lib" -Wl,--no-as-needed \
  -lkintral_stacktrace_from_exception -Wl,-rpath,"$lib"
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
per_throw() {  # program capture depth
  echo $(( ($(count "$1" "$3" "$2" 3000) - $(count "$1" "$3" "$2" 1000)) / 2000 ))
}
for depth in 10 30 100; do
  echo "depth $depth: no library $(per_throw "$out/plain" 0 $depth)," \
    "capture off $(per_throw "$out/captured" 0 $depth)," \
    "capture on $(per_throw "$out/captured" 1 $depth) instructions per throw"
done
