#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config git
  libgrpc++-dev libgrpc-dev protobuf-compiler protobuf-compiler-grpc libprotobuf-dev
  libboost1.81-dev libc-ares-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev
  golang-go protoc-gen-go protoc-gen-go-grpc
  golang-github-hashicorp-go-plugin-dev golang-google-grpc-dev
  golang-github-golang-protobuf-1-5-dev golang-google-protobuf-dev
  golang-github-zclconf-go-cty-dev
  clang libclang-rt-14-dev llvm-14
  ccache openssl debootstrap
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
