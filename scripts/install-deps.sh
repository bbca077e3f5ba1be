#!/usr/bin/env bash
# Installs the Debian packages that building and testing kintral need.
#   scripts/install-deps.sh            the Linux build (compiler, CMake, GoogleTest, Benchmark)
#   scripts/install-deps.sh --windows  also the mingw-w64 cross compilers, 64-bit and 32-bit
#                                      Wine, qemu-i386 where the kernel refuses 32-bit code,
#                                      and bzip2's source for bz2.dll (build/deps/bzip2)
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
updated=0

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

install_missing() {
  local missing=() package
  for package in "$@"; do
    installed "${package%%/*}" || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  if [ "$updated" = 0 ]; then
    "${sudo_cmd[@]}" apt-get update
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

install_missing g++ cmake make binutils googletest libgtest-dev libbenchmark-dev libunwind-dev libicu-dev libdw-dev \
  clang libclang-rt-14-dev nlohmann-json3-dev pkg-config libbz2-dev unzip procps

[ "${1:-}" = "--windows" ] || exit 0

# 32-bit Wine for the x86 suite comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  updated=0
fi
install_missing g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine32:i386 xvfb xauth dpkg-dev

# Where the kernel refuses 32-bit programs they run under qemu-i386: qemu 10
# from bookworm-backports, since bookworm's 7.2 mishandles MAP_FIXED_NOREPLACE
# and takes some 50 s to start each Wine process.
if ! scripts/x86-runner.sh probe; then
  qemu_version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
  if [ -z "$qemu_version" ] || dpkg --compare-versions "$qemu_version" lt 1:10; then
    source_file=/etc/apt/sources.list.d/kintral-bookworm-backports.sources
    if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d; then
      # The mirror this machine already uses for bookworm itself.
      mirror=$(scripts/apt-mirror.sh / bookworm)
      printf '%s\n' "Types: deb" "URIs: $mirror" "Suites: bookworm-backports" \
        "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
        "${sudo_cmd[@]}" tee "$source_file" >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends \
      qemu-user/bookworm-backports
  fi
fi

scripts/bzip2-source.sh build/deps/bzip2
