# Sourced by the build scripts: the CMake arguments that every build of the
# test command shares, and those of each instrumented build.
#
# ccache, when installed, keeps compiled files outside the clone (its own
# cache directory, ~/.cache/ccache by default), so a second run on one
# machine compiles little; CCACHE_DISABLE=1 turns it off.
COMMON_CMAKE_ARGS=()
if command -v ccache >/dev/null; then
  COMMON_CMAKE_ARGS+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Precompiled headers are only reused with these.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
fi
# The AddressSanitizer + UndefinedBehaviorSanitizer build, which is also the
# fuzz build (clang, coverage instrumentation; only the fuzz targets link
# libFuzzer). It uses the plain build's emulator and driver.
_tools=$(realpath -m "${MAIN_BUILD_DIR:-build}")
ASAN_CMAKE_ARGS=("${COMMON_CMAKE_ARGS[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DTESSARO_FUZZ=ON -DTESSARO_STATIC=OFF -DTESSARO_PCH=ON -DTESSARO_E2E_PORT="${ASAN_E2E_PORT:-18766}"
  -DTESSARO_TEST_TOOLS="$_tools")
TSAN_CMAKE_ARGS=("${COMMON_CMAKE_ARGS[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DTESSARO_SANITIZE=thread -DTESSARO_STATIC=OFF -DTESSARO_PCH=ON -DTESSARO_E2E_PORT="${TSAN_E2E_PORT:-18767}"
  -DTESSARO_TEST_TOOLS="$_tools")
