#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in their own build folder, fuzzes each for a
# bounded time starting from fuzz/corpus, then replays the seed corpus.
#   ./fuzz/run.sh [build-folder]     VASK_FUZZ_SECONDS=n sets the time per target
# Inputs that libFuzzer finds stay in the build folder; a crash leaves its
# input there as <target>-crash-... and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${VASK_FUZZ_SECONDS:-20}
targets=(literals records store_file)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVASK_BUILD_FUZZERS=ON -DVASK_SANITIZE=ON -DVASK_WERROR=ON \
  -DVASK_BUILD_TESTS=OFF -DVASK_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  work="$build/fuzz-work/$target"
  log="$build/fuzz-$target.log"
  rm -rf "$work" && mkdir -p "$work" "$build/fuzz-artifacts"
  cp fuzz/corpus/"$target"/* "$work"/
  echo "== fuzz_$target: $seconds s"
  set +e
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" "$work" >"$log" 2>&1
  rc=$?
  set -e
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  if [ "$rc" -ne 0 ]; then
    echo "fuzz_$target FAILED (exit $rc); the end of $log:"
    tail -n 40 "$log"
    status=1
  fi
  echo "== fuzz_$target: replaying fuzz/corpus/$target"
  if ! "$binary" fuzz/corpus/"$target"/* >"$log.replay" 2>&1; then
    echo "fuzz_$target: a seed FAILED"
    tail -n 20 "$log.replay"
    status=1
  fi
done
exit "$status"
