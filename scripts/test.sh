#!/usr/bin/env bash
# Builds everything and runs every test: unit, protocol and end-to-end tests,
# then the fuzz targets for a bounded time, then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
bash scripts/fuzz.sh
bash scripts/sanitize.sh
