#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (and the address and
# undefined-behaviour sanitizers) and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS-PER-TARGET]     default 30
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
out=build/fuzz
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
  -Ilibs/process/src -Ilibs/stacktrace -Ilibs/stacktrace_symbols -Iinclude -Itests/launch -Itests/utf8)

clang++ "${flags[@]}" fuzz/argv_round_trip_fuzz.cpp -o "$out/argv_round_trip_fuzz"
clang++ "${flags[@]}" fuzz/utf8_fuzz.cpp libs/process/src/utf/utf_from_utf8.cpp libs/process/src/utf/utf_to_utf8.cpp libs/process/src/utf/ascii_kernels.cpp \
  libs/process/src/utf/two_byte_kernels.cpp libs/process/src/utf/utf8_block_kernels.cpp libs/process/src/utf/utf16_block_kernels.cpp \
  libs/process/src/utf/wide_block_kernels.cpp tests/utf8/utf_reference_icu.cpp -licuuc -o "$out/utf8_fuzz"

clang++ "${flags[@]}" fuzz/posix_words_fuzz.cpp libs/process/src/command_line/posix_words.cpp -o "$out/posix_words_fuzz"
clang++ "${flags[@]}" fuzz/memory_route_fuzz.cpp -o "$out/memory_route_fuzz"
clang++ "${flags[@]}" fuzz/proc_text_fuzz.cpp libs/process/src/procfs/proc_text.cpp libs/process/src/ext/stats_fields.cpp \
  -o "$out/proc_text_fuzz"
clang++ "${flags[@]}" fuzz/cfi_rules_fuzz.cpp libs/stacktrace/collect/cfi_rules.cpp -o "$out/cfi_rules_fuzz"
clang++ "${flags[@]}" fuzz/report_reader_fuzz.cpp libs/stacktrace_symbols/symbols_report.cpp -o "$out/report_reader_fuzz"

# What a target may allocate: the memory route's blocks are bounded by the
# regions the input describes (64 KiB each), so a size the target process
# controls shows as an allocation past this, not as a slow run.
limit_of() {
  case $1 in
    memory_route_fuzz) echo 32 ;;
    *) echo 2048 ;;
  esac
}

for target in argv_round_trip_fuzz utf8_fuzz posix_words_fuzz memory_route_fuzz proc_text_fuzz cfi_rules_fuzz \
  report_reader_fuzz; do
  mkdir -p "$out/corpus-$target"
  # The seeds kept in the repository: real records, lines and tables.
  if [ -d "fuzz/corpus/$target" ]; then cp -n fuzz/corpus/"$target"/* "$out/corpus-$target/" 2>/dev/null || true; fi
  echo "=== fuzz: $target for ${seconds}s"
  status=0
  "$out/$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 -malloc_limit_mb="$(limit_of "$target")" \
    -artifact_prefix="$out/$target-" "$out/corpus-$target" >"$out/$target.log" 2>&1 || status=$?
  grep -E "^(stat::number_of_executed_units|Done)" "$out/$target.log" || true
  if [ "$status" != 0 ]; then
    tail -40 "$out/$target.log" >&2
    echo "fuzz: $target failed (status $status); the input is in $out/$target-*" >&2
    exit 1
  fi
done
