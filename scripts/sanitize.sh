#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer and UndefinedBehavior-
# Sanitizer, then fuzzes with the same build (build-asan, clang), then the
# tests that exercise threads under ThreadSanitizer (build-tsan, which
# compiles only what those tests run). The two builds are made first, side
# by side. Any report fails the run, including
# one from a plug-in process that the end-to-end driver started: reports go
# to files under <build>/sanitizer-logs/, which must stay empty.
#
#   JOBS           build and test parallelism (default: the number of cores)
#   ASAN_E2E_PORT  emulator port of the ASan build (default 18766)
#   TSAN_E2E_PORT  emulator port of the TSan build (default 18767)
#   TSAN_TESTS     ctest regex of the TSan run
#                  (default ^(framework_tests|net_tests|api_tests|tessaro_tests|e2e)$)
#   MAIN_BUILD_DIR the plain build whose emulator and driver both use
#                  (default build; built here when missing)
#   FUZZ_SECONDS   see scripts/fuzz.sh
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
source scripts/build-flags.sh
main=${MAIN_BUILD_DIR:-build}

# The emulator and the driver that both builds' tests use.
[ -e "$main/CMakeCache.txt" ] || cmake -S . -B "$main" "${COMMON_CMAKE_ARGS[@]}" >/dev/null
cmake --build "$main" -j"$jobs" --target tessaro_emulator e2e_driver tfcli_driver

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

tsan_tests=${TSAN_TESTS:-^(framework_tests|net_tests|api_tests|tessaro_tests|e2e)$}
tsan_targets=(framework_tests net_tests api_tests tessaro_tests)
if [[ e2e =~ $tsan_tests ]]; then tsan_targets+=(terraform-provider-tessaro-e2e); fi

# Both builds side by side under one make, whose job server holds their
# compilers together to $jobs: the slow objects and the links at the end of
# one overlap the other's work. Each build's output goes to its build.log.
echo "== Building build-asan (AddressSanitizer, UndefinedBehaviorSanitizer, fuzz targets) and build-tsan (ThreadSanitizer)"
cmake -S . -B build-asan -G "Unix Makefiles" "${ASAN_CMAKE_ARGS[@]}" >/dev/null
cmake -S . -B build-tsan -G "Unix Makefiles" "${TSAN_CMAKE_ARGS[@]}" >/dev/null
# recipe DIR TARGETS...: the rule that builds TARGETS in DIR.
recipe() {
  printf '%s:\n' "$1"
  printf '\t+@$(MAKE) --no-print-directory -C %s %s >%s/build.log 2>&1 || { tail -n 60 %s/build.log; exit 1; }\n' \
    "$1" "${*:2}" "$1" "$1"
  printf '\t@echo "%s built"\n' "$1"
}
mk=$(mktemp)
{
  echo ".PHONY: all build-asan build-tsan"
  echo "all: build-asan build-tsan"
  recipe build-asan all fuzz_targets
  recipe build-tsan "${tsan_targets[@]}"
} >"$mk"
rc=0
make --no-print-directory -j"$jobs" -f "$mk" || rc=$?
rm -f "$mk"
if [ "$rc" != 0 ]; then
  echo "a sanitizer build failed: build-asan/build.log, build-tsan/build.log" >&2
  exit 1
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
# The suite, and the fuzz targets' replays of their corpora and regressions.
ASAN_OPTIONS=detect_leaks=1:log_path=$PWD/build-asan/sanitizer-logs/asan \
  LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$PWD/build-asan/sanitizer-logs/ubsan \
  run_tests build-asan

echo "== Fuzzing (build-asan)"
FUZZ_BUILT=1 BUILD_DIR=build-asan bash scripts/fuzz.sh

echo "== ThreadSanitizer (build-tsan)"
# ignore_noninstrumented_modules: accesses that the uninstrumented libraries
# make through intercepted calls (memcpy, free) are not checked, since TSan
# cannot see the locks those libraries take; our code is checked in full.
TSAN_OPTIONS=suppressions=$supp/tsan.supp:ignore_noninstrumented_modules=1:halt_on_error=1:second_deadlock_stack=1:log_path=$PWD/build-tsan/sanitizer-logs/tsan \
  run_tests build-tsan -R "$tsan_tests"
