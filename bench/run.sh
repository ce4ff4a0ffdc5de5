#!/bin/sh
# Builds the plug-in (Release), the emulator and the benchmark program, then
# runs the benchmark and prints its table of figures on stdout.
#
#   bench/run.sh [bench flags, e.g. -starts 51 -delay 200ms]
#
# BENCH_SHARED=1   link gRPC, protobuf and abseil shared instead of from their
#                  static archives; the default build directory is then build-bench-shared
# BENCH_BUILD_DIR  build directory (default: build-bench in the source tree)
# BENCH_PORT       emulator port compiled into the plug-in (default 18765)
# BENCH_CMAKE_ARGS extra configure arguments
# BENCH_JOBS       parallel build jobs (default 6)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
args=${BENCH_CMAKE_ARGS:-}
if [ "${BENCH_SHARED:-0}" = 1 ]; then
  build=${BENCH_BUILD_DIR:-$root/build-bench-shared}
  args="$args -DTESSARO_STATIC=OFF"
else
  args="$args -DTESSARO_STATIC=ON"
fi
port=${BENCH_PORT:-18765}
# shellcheck disable=SC2086 # args is a list of arguments
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSARO_E2E_PORT="$port" $args >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-6}" --target bench >/dev/null
exec "$build/tests/driver/tessaro_bench" \
  -plugin "$build/tests/terraform-provider-tessaro-e2e" \
  -emulator "$build/tests/emulator/tessaro_emulator" \
  -port "$port" "$@"
