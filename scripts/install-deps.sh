#!/usr/bin/env bash
# Installs the Debian packages that building and testing kintral need.
#   scripts/install-deps.sh            the Linux build (compiler, CMake, GoogleTest, Benchmark)
#   scripts/install-deps.sh --windows  also the mingw-w64 cross compilers and Wine
set -euo pipefail

packages=(g++ cmake make binutils googletest libgtest-dev libbenchmark-dev libunwind-dev)
if [ "${1:-}" = "--windows" ]; then
  # Not wine32: with it the wine wrapper picks the 32-bit loader, which this kernel refuses.
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 xvfb xauth)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
