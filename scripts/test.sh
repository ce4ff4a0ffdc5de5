#!/usr/bin/env bash
# Builds everything and runs every test: unit, protocol and end-to-end tests
# and the static executable in foreign roots (build), then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz
# targets for a bounded time, and the threaded tests under ThreadSanitizer
# (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# --arm64: the release tests cross-build the linux_arm64 executable.
bash scripts/install-deps.sh --arm64
source scripts/build-flags.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${COMMON_CMAKE_ARGS[@]}" \
  -DTESSARO_E2E_PORT="${E2E_PORT:-18765}"
cmake --build "$build" -j"$(nproc)"
# The CLIs of the Terraform-driven suite (built once per machine, cached).
bash scripts/install-clis.sh
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
# On a small machine the instrumented end-to-end suite under ThreadSanitizer
# alone would take most of CI's time: there the TSan run keeps to the unit
# tests (which run their own concurrent clients and RPCs).
if [ "$(nproc)" -lt 4 ] && [ -z "${TSAN_TESTS:-}" ]; then
  export TSAN_TESTS='^(framework_tests|net_tests|api_tests|tessaro_tests)$'
fi
FUZZ_SECONDS=${FUZZ_SECONDS:-30} MAIN_BUILD_DIR=$build bash scripts/sanitize.sh
