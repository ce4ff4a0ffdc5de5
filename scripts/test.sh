#!/usr/bin/env bash
# Builds everything and runs every test: unit, protocol and end-to-end tests
# and the static executable in foreign roots (build), the windows_amd64
# plug-in under Wine where the machine has room for it (see windows_chain
# below), then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz
# targets for a bounded time, and the threaded tests under ThreadSanitizer
# (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# --arm64: the release tests cross-build the linux_arm64 executable.
bash scripts/install-deps.sh --arm64
source scripts/build-flags.sh
build=${BUILD_DIR:-build}

# The windows_amd64 plug-in, its release zip and its tests under Wine need
# the static library chain of scripts/windows-deps.sh. It is built when
# missing on four cores or more; on fewer, only a cached one is used: the
# chain takes about 31 minutes on two cores, past the time this command
# keeps to there. Prints the chain's prefix, or nothing when it is left out.
windows_chain() {
  local cache=${TESSARO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaro-windows}
  if [ "$(nproc)" -ge 4 ]; then
    JOBS=$(nproc) bash scripts/windows-deps.sh
    return
  fi
  if ! compgen -G "$cache/*/chain.txt" >/dev/null; then
    echo "test.sh: the windows_amd64 build and its Wine tests are left out: fewer than four cores and no cached library chain (scripts/windows-deps.sh, about 31 min on two cores)" >&2
    return 0
  fi
  # A cached chain that is stale (new sources, another compiler) would be
  # built again: stopped as soon as its first library starts building.
  local log; log=$(mktemp)
  setsid bash scripts/windows-deps.sh >"$log.out" 2>"$log" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if grep -q ': building$' "$log"; then
      kill -- "-$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "test.sh: the windows_amd64 build and its Wine tests are left out: fewer than four cores and the cached library chain is stale (scripts/windows-deps.sh builds it again)" >&2
      rm -f "$log" "$log.out"
      return 0
    fi
    sleep 1
  done
  wait "$pid" && tail -1 "$log.out"
  rm -f "$log" "$log.out"
}
windows_args=()
# A chain that fails to build fails the run.
windows_prefix=$(windows_chain)
if [ -n "$windows_prefix" ]; then
  wbuild=${WINDOWS_BUILD_DIR:-build-windows}
  bash scripts/install-deps.sh --windows
  # Configured as the release builds it, so that release_windows can
  # compare the two.
  cmake -S . -B "$wbuild" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${COMMON_CMAKE_ARGS[@]}" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DTESSARO_WINDOWS_PREFIX="$windows_prefix" \
    -DTESSARO_E2E_PORT="${E2E_PORT:-18765}"
  cmake --build "$wbuild" -j"$(nproc)"
  windows_args=(-DTESSARO_WINDOWS_BUILD="$(realpath "$wbuild")")
else
  windows_args=(-DTESSARO_WINDOWS_BUILD=)
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${COMMON_CMAKE_ARGS[@]}" \
  -DTESSARO_E2E_PORT="${E2E_PORT:-18765}" "${windows_args[@]}"
cmake --build "$build" -j"$(nproc)"
# The CLIs of the Terraform-driven suite (built once per machine, cached),
# with Terraform for Windows when the Windows tests run.
if [ "${windows_args[0]}" != -DTESSARO_WINDOWS_BUILD= ]; then
  bash scripts/install-clis.sh --windows
else
  bash scripts/install-clis.sh
fi
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
# On a small machine the instrumented end-to-end suite under ThreadSanitizer
# alone would take most of CI's time: there the TSan run keeps to the unit
# tests (which run their own concurrent clients and RPCs).
if [ "$(nproc)" -lt 4 ] && [ -z "${TSAN_TESTS:-}" ]; then
  export TSAN_TESTS='^(framework_tests|net_tests|api_tests|tessaro_tests)$'
fi
FUZZ_SECONDS=${FUZZ_SECONDS:-30} MAIN_BUILD_DIR=$build bash scripts/sanitize.sh
