#!/usr/bin/env bash
# Sets up a fresh machine: installs the packages, builds the provider and
# installs it where Terraform finds it without a registry.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target terraform-provider-tessaro -j"$(nproc)"
version=$(sed -n 's/^project(terraform-provider-tessaro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dir="$HOME/.terraform.d/plugins/registry.terraform.io/tessaro/tessaro/$version/linux_amd64"
mkdir -p "$dir"
install -m 0755 "$build/terraform-provider-tessaro" "$dir/terraform-provider-tessaro_v$version"
echo "installed $dir/terraform-provider-tessaro_v$version"
