#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer) and runs each for a bounded time. A crash, hang, leak or sanitizer
# report fails the run; the input that caused it is left in the work folder, to
# be kept in tests/fuzz/corpus/<target>/ once the fault is mended.
#   ./fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60 s, every target)
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-60}
shift || true
build=${ZIQ_FUZZ_BUILD:-build-fuzz}
work=${ZIQ_FUZZ_WORK:-$build/fuzz-work}
mkdir -p "$work"
work=$(cd "$work" && pwd)  # the targets run in a folder of their own
CXX=clang++ cmake -S . -B "$build" -DZIQ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzz}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${targets[@]}"; do
  corpus="$work/$t/corpus"
  artifacts="$work/$t/artifacts/"
  mkdir -p "$corpus" "$artifacts"
  kept=()
  [ -d "tests/fuzz/corpus/$t" ] && kept=("$PWD/tests/fuzz/corpus/$t")
  echo "== $t: ${seconds} s"
  # One run on an empty input leaves the target's well-formed file in the corpus.
  ZIQ_FUZZ_SEED_DIR="$corpus" "$build/fuzz/${t}_fuzz" -runs=1 >/dev/null 2>&1 || true
  if "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$corpus" "${kept[@]}" >"$work/$t/log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$t/log" | tr '\n' ' '
    echo "corpus $(ls "$corpus" | wc -l)"
  else
    echo "FAILED: see $work/$t/log and $artifacts"
    tail -40 "$work/$t/log"
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
