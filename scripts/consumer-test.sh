#!/usr/bin/env bash
# Builds tests/consumer outside kintral's tree the ways a user takes kintral:
#   linux      an installed package with find_package (linked with --as-needed),
#              add_subdirectory of the source tree, and pkg-config with a plain
#              compiler command line; each consumer runs and checks itself
#   mingw-x64  the installed Windows package with find_package and the mingw
#              toolchain; the consumer runs under Wine (WINEPREFIX of the suite)
#   mingw-x86  the same with the i686 toolchain, run under 32-bit Wine
#   scripts/consumer-test.sh linux|mingw-x64|mingw-x86 BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: $0 linux|mingw-x64|mingw-x86 BUILD_DIR" >&2; exit 2; }
kind=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

require_files() {
  local file
  for file in "$@"; do
    [ -e "$prefix/$file" ] || { echo "missing from the install: $file" >&2; exit 1; }
  done
}

echo "--- install ($kind)"
cmake --install "$build" --prefix "$prefix" >/dev/null
require_files include/kintral/process/v2/pid.hpp lib/cmake/kintral/kintralConfig.cmake \
  lib/pkgconfig/kintral-process.pc lib/pkgconfig/kintral-bzip2.pc

# A project whose only content is CALL must fail to configure against the install.
refused() {
  local what=$1 call=$2 project=$work/refused
  mkdir -p "$project"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(refused LANGUAGES CXX)\n%s\n' "$call" >"$project/CMakeLists.txt"
  if cmake -S "$project" -B "$project/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
    echo "find_package accepted $what: $call" >&2
    exit 1
  fi
  rm -rf "$project"
}

# The find_package consumer against the install at PREFIX, linked with --as-needed.
package_consumer() {
  local prefix=$1 build=$2
  cmake -S tests/consumer -B "$build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--as-needed >/dev/null
  cmake --build "$build" >/dev/null
  "$build/consumer"
}

# The consumer built with a plain compiler command line from the .pc files in LIBDIR.
pkg_config_consumer() {
  local libdir=$1 program=$2
  # shellcheck disable=SC2046
  g++ -std=c++20 tests/consumer/consumer.cpp -o "$program" -Wl,--as-needed \
    $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs \
      kintral-process kintral-stacktrace-from-exception kintral-stacktrace-symbols kintral-stacktrace-crash kintral-bzip2) \
    -Wl,-rpath,"$libdir"
  "$program"
}

linux_consumers() {
  require_files bin/kintral-proc lib/libkintral_process.so.0

  echo "--- find_package, linked with --as-needed"
  package_consumer "$prefix" "$work/package"

  echo "--- find_package refuses what the install does not have"
  refused "a component it lacks" "find_package(kintral 0.1 CONFIG REQUIRED COMPONENTS process nonesuch)"
  refused "another minor version" "find_package(kintral 0.2 CONFIG REQUIRED)"

  echo "--- add_subdirectory"
  # Debian's multiarch library directory, so that installing this build below
  # checks a layout deeper than lib/.
  local multiarch_libdir
  multiarch_libdir=lib/$(gcc -print-multiarch)
  cmake -S tests/consumer -B "$work/subdirectory" -DKINTRAL_SOURCE_DIR="$PWD" \
    -DCMAKE_INSTALL_LIBDIR="$multiarch_libdir" >/dev/null
  cmake --build "$work/subdirectory" -j "$(nproc)" >/dev/null
  "$work/subdirectory/consumer"
  # Inside another project kintral adds no tests, no -Werror and no CPack setup.
  [ ! -e "$work/subdirectory/kintral/tests" ] || { echo "add_subdirectory turned on kintral's tests" >&2; exit 1; }
  ! grep -rqs -- -Werror "$work/subdirectory/kintral/libs" ||
    { echo "add_subdirectory built kintral with -Werror" >&2; exit 1; }
  [ ! -e "$work/subdirectory/CPackConfig.cmake" ] || { echo "add_subdirectory set up CPack" >&2; exit 1; }

  echo "--- pkg-config"
  pkg_config_consumer "$prefix/lib" "$work/pkg-consumer"

  echo "--- installed with libraries in $multiarch_libdir: kintral-proc, find_package and pkg-config"
  local multiarch=$work/multiarch
  cmake --install "$work/subdirectory" --prefix "$multiarch" >/dev/null
  [ -e "$multiarch/$multiarch_libdir/pkgconfig/kintral-process.pc" ] ||
    { echo "no kintral-process.pc in $multiarch_libdir/pkgconfig" >&2; exit 1; }
  "$multiarch/bin/kintral-proc" self >/dev/null ||
    { echo "the installed kintral-proc does not find its libraries in $multiarch_libdir" >&2; exit 1; }
  package_consumer "$multiarch" "$work/multiarch-package"
  pkg_config_consumer "$multiarch/$multiarch_libdir" "$work/multiarch-pkg-consumer"
}

# The DLLs a PE file imports, one a line.
pe_imports() { "$objdump" -p "$1" | awk '/DLL Name:/ { print $3 }'; }

# Every DLL that the install's programs and DLLs import is either installed
# beside them or part of Windows itself.
check_import_closure() {
  local windows=" kernel32.dll ntdll.dll msvcrt.dll advapi32.dll shell32.dll user32.dll ws2_32.dll dbghelp.dll "
  local file dll dll_lower
  for file in "$prefix"/bin/*.dll "$prefix"/bin/*.exe; do
    for dll in $(pe_imports "$file"); do
      dll_lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
      case $windows in *" $dll_lower "*) continue ;; esac
      [ -e "$prefix/bin/$dll" ] ||
        { echo "$(basename "$file") imports $dll, which the install lacks" >&2; exit 1; }
    done
  done
}

# The consumer imports our libraries and bzip2's functions by their plain names.
check_consumer_imports() {
  local imports dll
  imports=$(pe_imports "$1")
  for dll in kintral_process.dll kintral_stacktrace_from_exception.dll bz2.dll; do
    grep -qxF "$dll" <<<"$imports" || { echo "the consumer does not import $dll" >&2; exit 1; }
  done
  "$objdump" -p "$1" | awk '/DLL Name:/ { in_bz2 = ($3 == "bz2.dll"); next }
                            in_bz2 && NF >= 2 && $1 ~ /^[0-9a-f]+$/ { print $NF }' |
    grep -qxF BZ2_bzBuffToBuffCompress ||
    { echo "the consumer does not import BZ2_bzBuffToBuffCompress from bz2.dll" >&2; exit 1; }
}

mingw_consumer() {
  local arch=$1 triplet=$2
  objdump=$triplet-objdump
  require_files bin/kintral-proc.exe bin/kintral_process.dll bin/bz2.dll bin/libstdc++-6.dll \
    lib/libkintral_process.dll.a lib/libbz2.dll.a include/bzlib.h
  check_import_closure

  echo "--- find_package with the $triplet toolchain"
  cmake -S tests/consumer -B "$work/package" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-$arch.cmake" \
    -Dkintral_DIR="$prefix/lib/cmake/kintral" >/dev/null
  cmake --build "$work/package" >/dev/null
  check_consumer_imports "$work/package/consumer.exe"
  echo "consumer.exe imports kintral_process.dll, kintral_stacktrace_from_exception.dll and bz2.dll"
  # Beside the installed DLLs, as a Windows program is deployed.
  cp "$work/package/consumer.exe" "$prefix/bin/"
  "$build/wine-run" "$prefix/bin/consumer.exe"
}

case $kind in
  linux) linux_consumers ;;
  mingw-x64) mingw_consumer x64 x86_64-w64-mingw32 ;;
  mingw-x86) mingw_consumer x86 i686-w64-mingw32 ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
echo "consumers passed ($kind)"
