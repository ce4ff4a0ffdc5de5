#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each one for a
# bounded time over a scratch copy of its seed corpus; the targets run side
# by side. Fails on any crash, leak, hang or broken check. The input that
# failed is kept in <build>/fuzz-artifacts/<target>/, the output in
# <build>/fuzz-logs/<target>.log. Nothing is written into the repository.
#
# The fuzz build is the AddressSanitizer build of scripts/sanitize.sh (one
# clang build with ASan, UBSan and coverage serves both); run on its own,
# this script configures it when needed.
#
#   FUZZ_SECONDS  time per target (default 30)
#   BUILD_DIR     build directory (default build-asan)
#   JOBS          build parallelism (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-asan}
seconds=${FUZZ_SECONDS:-30}
jobs=${JOBS:-$(nproc)}

if [ -z "${FUZZ_BUILT:-}" ]; then
  bash scripts/install-deps.sh
  source scripts/build-flags.sh
  cmake -S . -B "$build" "${ASAN_CMAKE_ARGS[@]}" >/dev/null
  cmake --build "$build" -j"$jobs" --target fuzz_targets
  # The seed corpora and every input of a fault found earlier, once each.
  ctest --test-dir "$build" -L fuzz --output-on-failure
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/fuzz-logs"
targets=()
pids=()
for dir in fuzz/corpus/*/; do
  target=$(basename "$dir")
  targets+=("$target")
  cp -r "$dir" "$scratch/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$artifacts"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch/$target" \
    >"$build/fuzz-logs/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$build/fuzz-logs/$target.log" | grep -o '[0-9]*$') runs, no fault"
  else
    failed=1
    echo "fuzz_$target FAILED; input in $build/fuzz-artifacts/$target/, log:" >&2
    grep -A40 -m1 -E '^==[0-9]+==|check failed|ERROR: libFuzzer' \
      "$build/fuzz-logs/$target.log" >&2 || tail -40 "$build/fuzz-logs/$target.log" >&2
  fi
done
exit "$failed"
