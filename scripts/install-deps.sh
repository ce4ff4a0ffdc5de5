#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need.
#   --arm64   also what the linux_arm64 cross build needs (scripts/release.sh
#             and the release tests): the arm64 architecture, the bare cross
#             compiler, the :arm64 -dev packages and qemu-user-static.
#   --windows also Wine, which the windows_amd64 tests run under (the MinGW
#             compilers come with scripts/windows-deps.sh)
set -euo pipefail
arm64=0 windows=0
for a in "$@"; do
  case $a in
    --arm64) arm64=1 ;;
    --windows) windows=1 ;;
    *) echo "install-deps.sh: unknown argument $a" >&2; exit 2 ;;
  esac
done
pkgs=(
  build-essential cmake pkg-config git
  libgrpc++-dev libgrpc-dev protobuf-compiler protobuf-compiler-grpc libprotobuf-dev
  libboost1.81-dev libc-ares-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev
  golang-go protoc-gen-go protoc-gen-go-grpc
  golang-github-hashicorp-go-plugin-dev golang-google-grpc-dev
  golang-github-golang-protobuf-1-5-dev golang-google-protobuf-dev
  golang-github-zclconf-go-cty-dev golang-golang-x-mod-dev
  clang libclang-rt-14-dev llvm-14
  ccache openssl debootstrap
  python3 gpg
)
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ $arm64 = 1 ]; then
  # Every one of these is Multi-Arch: same, so it installs beside its amd64
  # twin; crossbuild-essential-arm64 would not, the bare cross compiler does.
  pkgs+=(
    g++-aarch64-linux-gnu qemu-user-static
    libgrpc++-dev:arm64 libgrpc-dev:arm64 libprotobuf-dev:arm64
    libc-ares-dev:arm64 libboost1.81-dev:arm64 libssl-dev:arm64 zlib1g-dev:arm64
    libgtest-dev:arm64 libgmock-dev:arm64 libcpp-httplib-dev:arm64
  )
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
  fi
fi
[ $windows = 1 ] && pkgs+=(wine64)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
