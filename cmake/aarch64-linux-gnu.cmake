# Cross build for linux_arm64 on an x86-64 Debian host:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Debian's bare cross compiler (g++-aarch64-linux-gnu) and the :arm64
# multi-arch -dev packages under /usr/lib/aarch64-linux-gnu
# (scripts/install-deps.sh --arm64 installs both); protoc and
# grpc_cpp_plugin are the host's, which the arm64 gRPC package config names
# by their /usr/bin paths too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Programs (protoc, git, go) from the host; libraries, headers and package
# configs only for the target's architecture.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(Protobuf_PROTOC_EXECUTABLE /usr/bin/protoc CACHE FILEPATH "protoc of the host")
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Executables built here run on the build machine under qemu-user.
find_program(TESSARO_QEMU_AARCH64 qemu-aarch64-static)
if(TESSARO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSARO_QEMU_AARCH64})
endif()
