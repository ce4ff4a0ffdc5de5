#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer and UndefinedBehavior-
# Sanitizer (build-asan), then the tests that exercise threads under
# ThreadSanitizer (build-tsan). Any report fails the run, including one from
# a plug-in process that the end-to-end driver started: reports go to files
# under <build>/sanitizer-logs/, which must stay empty.
#
#   JOBS           build and test parallelism (default: the number of cores)
#   ASAN_E2E_PORT  emulator port of the ASan build (default 18766)
#   TSAN_E2E_PORT  emulator port of the TSan build (default 18767)
#   TSAN_TESTS     ctest regex of the TSan run
#                  (default ^(framework_tests|tessaro_tests|e2e)$)
#
# The Debian gRPC and protobuf libraries are not instrumented; the
# suppression files in scripts/ name reports inside them and nothing else.
# Both builds link them shared: ThreadSanitizer leaves uninstrumented
# modules alone only when they are modules of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
supp=$PWD/scripts

# Runs ctest in build dir $1 with the sanitizer options in the environment
# already set; fails when a report was written.
run_tests() {
  local build=$1
  shift
  local logs=$PWD/$build/sanitizer-logs
  rm -rf "$logs"
  mkdir -p "$logs"
  local rc=0
  ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@" || rc=$?
  if compgen -G "$logs/*" >/dev/null; then
    echo "sanitizer reports in $logs:" >&2
    head -n 60 "$logs"/* >&2
    rc=1
  fi
  return "$rc"
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARO_SANITIZE=address,undefined -DTESSARO_STATIC=OFF -DTESSARO_E2E_PORT="${ASAN_E2E_PORT:-18766}" >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:log_path=$PWD/build-asan/sanitizer-logs/asan \
  LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$PWD/build-asan/sanitizer-logs/ubsan \
  run_tests build-asan

echo "== ThreadSanitizer (build-tsan)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARO_SANITIZE=thread -DTESSARO_STATIC=OFF -DTESSARO_E2E_PORT="${TSAN_E2E_PORT:-18767}" >/dev/null
cmake --build build-tsan -j"$jobs"
# ignore_noninstrumented_modules: accesses that the uninstrumented libraries
# make through intercepted calls (memcpy, free) are not checked, since TSan
# cannot see the locks those libraries take; our code is checked in full.
TSAN_OPTIONS=suppressions=$supp/tsan.supp:ignore_noninstrumented_modules=1:halt_on_error=1:second_deadlock_stack=1:log_path=$PWD/build-tsan/sanitizer-logs/tsan \
  run_tests build-tsan -R "${TSAN_TESTS:-^(framework_tests|tessaro_tests|e2e)$}"
