# Cross build for windows_amd64 on an x86-64 Debian host with Debian's
# MinGW-w64 compilers (posix threads: std::thread and std::mutex need them):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#     -DTESSARO_WINDOWS_PREFIX=$(scripts/windows-deps.sh)
# The static libraries (zlib, c-ares, OpenSSL, abseil, protobuf, re2, gRPC)
# come from the prefix scripts/windows-deps.sh builds; protoc and
# grpc_cpp_plugin are the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_STRIP x86_64-w64-mingw32-strip CACHE FILEPATH "")

# The prefix of the Windows libraries: a cache variable, or the environment
# (try_compile projects see only what is listed below).
if(NOT TESSARO_WINDOWS_PREFIX AND DEFINED ENV{TESSARO_WINDOWS_PREFIX})
  set(TESSARO_WINDOWS_PREFIX "$ENV{TESSARO_WINDOWS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSARO_WINDOWS_PREFIX)

# Programs (protoc, grpc_cpp_plugin, git, go) from the host; libraries,
# headers and package configs only from the MinGW sysroot and the prefix.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TESSARO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(Protobuf_PROTOC_EXECUTABLE /usr/bin/protoc CACHE FILEPATH "protoc of the host")
if(TESSARO_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${TESSARO_WINDOWS_PREFIX}/lib/pkgconfig)
  # The libraries' headers name their files in asserts: not by this
  # machine's path.
  string(APPEND CMAKE_C_FLAGS_INIT " -ffile-prefix-map=${TESSARO_WINDOWS_PREFIX}=/windows-deps")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -ffile-prefix-map=${TESSARO_WINDOWS_PREFIX}=/windows-deps")
endif()

# Executables built here run on the build machine under Wine, whose
# binary Debian keeps off PATH.
find_program(TESSARO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TESSARO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSARO_WINE64})
endif()
