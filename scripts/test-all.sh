#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, then builds and runs every suite:
# Linux native, Linux under sanitizers, Windows x86-64 under 64-bit Wine, and
# Windows x86 under 32-bit Wine (run by the kernel, or under qemu-i386 where
# the kernel refuses 32-bit code).
#   scripts/test-all.sh [--only linux|sanitize|tsan|fuzz|mingw-x64|mingw-x86]... [--no-install] [--filter REGEX]
set -euo pipefail
cd "$(dirname "$0")/.."

suites=()
install=1
filter=()
while [ $# -gt 0 ]; do
  case $1 in
    --only) suites+=("$2"); shift 2 ;;
    --no-install) install=0; shift ;;
    --filter) filter=(-R "$2"); shift 2 ;;
    *) echo "usage: $0 [--only linux|sanitize|tsan|fuzz|mingw-x64|mingw-x86]... [--no-install] [--filter REGEX]" >&2; exit 2 ;;
  esac
done
[ ${#suites[@]} -gt 0 ] || suites=(linux sanitize tsan fuzz mingw-x64 mingw-x86)

if [ "$install" = 1 ]; then
  scripts/install-deps.sh --windows
fi

jobs=$(nproc)

run_preset() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$jobs" "${filter[@]}"
}

# A display for the tests that open real windows, and a Wine server kept
# alive for the whole run, their streams detached so that Wine's helper
# processes never hold CTest's pipes open. The 64-bit server serves 32-bit
# programs too, and runs natively where they run under qemu.
xvfb_pid=""
wine_prefix=""
start_wine() {  # build folder, loader, prefix architecture
  local display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  setsid Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  wine_prefix="$PWD/$1/wineprefix"
  export WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEARCH=$3
  mkdir -p "$WINEPREFIX"
  setsid /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1 &
  "$2" wineboot -i </dev/null >/dev/null 2>&1
}
stop_wine() {
  if [ -n "$wine_prefix" ]; then WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  xvfb_pid=""
  wine_prefix=""
  unset WINEPREFIX WINEARCH
}
# Leaves the machine as it was: no server, no display, no binfmt entry of ours.
stop_x86() {
  stop_wine
  scripts/x86-runner.sh stop
}

# A suite whose build is delivered: its tests, then the consumers built
# against its install, then its release archive.
run_delivered_preset() {  # preset (also the consumer kind)
  run_preset "$1"
  scripts/consumer-test.sh "$1" "build/$1"
  scripts/package-test.sh "build/$1"
}

for suite in "${suites[@]}"; do
  case $suite in
    linux) run_delivered_preset linux ;;
    sanitize) run_preset linux-sanitize ;;
    tsan) run_preset linux-tsan ;;
    mingw-x64)
      trap stop_wine EXIT
      start_wine build/mingw-x64 /usr/lib/wine/wine64 win64
      scripts/bzip2-source.sh build/deps/bzip2
      run_delivered_preset mingw-x64
      stop_wine
      trap - EXIT ;;
    fuzz) scripts/fuzz.sh 30 ;;
    mingw-x86)
      trap stop_x86 EXIT
      scripts/x86-runner.sh start
      start_wine build/mingw-x86 /usr/lib/wine/wine win32
      scripts/bzip2-source.sh build/deps/bzip2
      run_delivered_preset mingw-x86
      stop_x86
      trap - EXIT ;;
    *) echo "unknown suite $suite" >&2; exit 2 ;;
  esac
done
echo "=== all requested suites passed: ${suites[*]}"
