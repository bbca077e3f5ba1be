#!/usr/bin/env bash
# How this machine runs 32-bit x86 programs (the x86 Wine suite needs it).
#   scripts/x86-runner.sh probe   exit 0 when the kernel runs them itself, 1 when not
#   scripts/x86-runner.sh start   makes them run: nothing to do on a kernel that runs
#                                 them, else registers qemu-i386 with binfmt_misc
#   scripts/x86-runner.sh stop    removes what start added
# Kernels of this machine kind differ: some run 32-bit code (IA-32
# emulation), others refuse it with "Exec format error".
set -euo pipefail

binfmt=/proc/sys/fs/binfmt_misc
entry=kintral-i386
state=${KINTRAL_X86_STATE:-/tmp/kintral-x86-runner.state}

# A tiny 32-bit program that exits with 42. Its EI_ABIVERSION byte is 1,
# which the kernel's ELF loader ignores and every i386 binfmt_misc pattern
# rejects: so it answers for the kernel itself, whatever is registered.
probe() {
  local dir status=0
  dir=$(mktemp -d)
  printf '.globl _start\n_start:\n movl $1, %%eax\n movl $42, %%ebx\n int $0x80\n' >"$dir/exit42.s"
  as --32 "$dir/exit42.s" -o "$dir/exit42.o"
  ld -m elf_i386 "$dir/exit42.o" -o "$dir/exit42"
  printf '\001' | dd of="$dir/exit42" bs=1 seek=8 conv=notrunc status=none
  "$dir/exit42" 2>/dev/null || status=$?
  rm -rf "$dir"
  [ "$status" = 42 ]
}

start() {
  : >"$state"
  if probe; then
    echo "32-bit programs: run by the kernel"
    return
  fi
  local qemu
  qemu=$(command -v qemu-i386 || true)
  if [ -z "$qemu" ]; then
    echo "32-bit programs: the kernel refuses them and qemu-i386 is missing (scripts/install-deps.sh --windows)" >&2
    exit 1
  fi
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    echo "unmount" >>"$state"
  fi
  if [ ! -e "$binfmt/$entry" ]; then
    # The i386 ELF pattern of qemu's own binfmt script; F: qemu is opened now,
    # so it also serves programs in other mount namespaces.
    printf '%s' ":$entry:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$qemu:F" \
      >"$binfmt/register"
    echo "unregister" >>"$state"
  fi
  echo "32-bit programs: under $("$qemu" --version | head -1)"
}

stop() {
  [ -e "$state" ] || return 0
  if grep -qx unregister "$state" && [ -e "$binfmt/$entry" ]; then echo -1 >"$binfmt/$entry"; fi
  if grep -qx unmount "$state"; then umount "$binfmt" || true; fi
  rm -f "$state"
}

case ${1:-} in
  probe) probe ;;
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 probe|start|stop" >&2; exit 2 ;;
esac
