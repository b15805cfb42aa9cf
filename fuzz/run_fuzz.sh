#!/usr/bin/env bash
# Builds the reader fuzz targets with clang, libFuzzer and AddressSanitizer
# (plus UndefinedBehaviorSanitizer) in their own build folder and runs each
# for FK_FUZZ_SECONDS (30) seconds from the seed corpus. Any crash, sanitizer
# report, input slower than 5 seconds, or allocation beyond the readers'
# budgets (2 GiB of pixels in one result) fails the run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${FK_FUZZ_BUILD:-$repo/build-fuzz}"
seconds="${FK_FUZZ_SECONDS:-30}"
jobs="$(nproc)"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DFK_FUZZ=ON -DFK_SANITIZE=ON -DFK_TESTS=OFF -DFK_BENCH=OFF >/dev/null
readers=(psd ase gif png palette_gpl palette_ase project_open ase_import)
cmake --build "$build" --target "${readers[@]/#/fuzz_}" -j"$jobs"

status=0
for reader in "${readers[@]}"; do
  work="$(mktemp -d)"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$here/corpus/$reader/"* "$work/corpus/"
  echo "== fuzz_$reader: ${seconds}s"
  # One result may hold up to 2 GiB of pixels (one image at most 1 GiB);
  # the RSS limit leaves room for the working picture and the sanitizer.
  if ! ASAN_OPTIONS="allocator_may_return_null=0:detect_leaks=1" \
       UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
       "$build/fuzz/fuzz_$reader" "$work/corpus" \
         -max_total_time="$seconds" -timeout=5 -rss_limit_mb=4096 -malloc_limit_mb=2048 \
         -max_len=16384 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
         >"$work/log" 2>&1; then
    status=1
    tail -n 60 "$work/log"
    echo "fuzz_$reader failed; artifacts in $work/artifacts"
    continue
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/log" | sed "s/^/   /"
  rm -rf "$work"
done
exit "$status"
