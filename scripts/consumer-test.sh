#!/usr/bin/env bash
# Builds and runs tests/consumer the three ways a user takes kintral on
# Linux: an installed package with find_package (linked with --as-needed),
# add_subdirectory of the source tree, and pkg-config with a plain compiler
# command line.
#   scripts/consumer-test.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

echo "--- install"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in include/kintral/process/v2/pid.hpp lib/cmake/kintral/kintralConfig.cmake \
            lib/pkgconfig/kintral-process.pc bin/kintral-proc lib/libkintral_process.so.0; do
  [ -e "$prefix/$file" ] || { echo "missing from the install: $file" >&2; exit 1; }
done

echo "--- find_package, linked with --as-needed"
cmake -S tests/consumer -B "$work/package" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--as-needed >/dev/null
cmake --build "$work/package" >/dev/null
"$work/package/consumer"

echo "--- add_subdirectory"
cmake -S tests/consumer -B "$work/subdirectory" -DKINTRAL_SOURCE_DIR="$PWD" >/dev/null
cmake --build "$work/subdirectory" -j "$(nproc)" >/dev/null
"$work/subdirectory/consumer"

echo "--- pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
g++ -std=c++20 tests/consumer/consumer.cpp -o "$work/pkg-consumer" -Wl,--as-needed \
  $(pkg-config --cflags --libs kintral-process kintral-stacktrace-from-exception) -Wl,-rpath,"$prefix/lib"
"$work/pkg-consumer"
echo "consumers passed"
