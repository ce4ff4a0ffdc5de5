#!/usr/bin/env bash
# Installs a built plug-in where Terraform and OpenTofu find it without a
# registry: their implied local mirror directory ~/.terraform.d/plugins,
# under both registry hosts, since each CLI completes the source
# "tessaro/tessaro" with its own (registry.terraform.io, registry.opentofu.org).
#
#   install-provider.sh [EXECUTABLE]   (default: build/terraform-provider-tessaro)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
[[ $build == /* ]] || build=$root/$build
exe=${1:-$build/terraform-provider-tessaro}
version=$(sed -n 's/^project(terraform-provider-tessaro VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
case $(uname -m) in
  x86_64) arch=amd64 ;;
  aarch64 | arm64) arch=arm64 ;;
  *) echo "install-provider.sh: no release platform for $(uname -m)" >&2; exit 1 ;;
esac
for host in registry.terraform.io registry.opentofu.org; do
  dir="$HOME/.terraform.d/plugins/$host/tessaro/tessaro/$version/linux_$arch"
  mkdir -p "$dir"
  install -m 0755 "$exe" "$dir/terraform-provider-tessaro_v$version"
  echo "installed $dir/terraform-provider-tessaro_v$version"
done
