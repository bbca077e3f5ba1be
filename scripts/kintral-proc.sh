#!/usr/bin/env bash
# Installs what is missing, builds kintral-proc for this Linux machine and runs
# it with the given arguments (default: the tree of every process).
#   scripts/kintral-proc.sh [--json] COMMAND [PID]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
cmake --preset linux >/dev/null
cmake --build --preset linux --target kintral-proc -j "$(nproc)" >/dev/null
[ $# -gt 0 ] || set -- tree
exec build/linux/bin/kintral-proc "$@"
