#!/usr/bin/env bash
# The release's windows_amd64 zip: byte-identical to one packed from the
# test command's Windows build of the same commit (another source and build
# directory, another time; neither executable holding a directory), and the
# h1: hash its mirror JSON lists is the one Terraform writes into a lock
# file for windows_amd64 from that mirror.
#   windows.sh SOURCE_DIR VERSION WINDOWS_EXECUTABLE RELEASE_OUT TERRAFORM
set -euo pipefail
src=$1 version=$2 exe=$3 out=$4 terraform=$5
cd "$src"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
zip=terraform-provider-tessaro_${version}_windows_amd64.zip

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "uncommitted changes: the Windows build is not of the released commit; its comparison skipped"
else
  for dir in "$src" "$(dirname "$(dirname "$exe")")" "$out/work"; do
    for binary in "$exe" "$out/work/windows_amd64/install/bin/terraform-provider-tessaro.exe"; do
      if grep -qaF "$dir" "$binary"; then
        echo "$binary holds the directory $dir"
        fail=1
      fi
    done
  done
  # strip writes a time into the PE header: SOURCE_DATE_EPOCH, as in the
  # release.
  epoch=$(git log -1 --format=%ct HEAD)
  SOURCE_DATE_EPOCH=$epoch x86_64-w64-mingw32-strip -o "$tmp/terraform-provider-tessaro.exe" "$exe"
  python3 scripts/release_artifacts.py --version "$version" --epoch "$epoch" \
    --dist "$tmp/dist" "windows_amd64=$tmp/terraform-provider-tessaro.exe"
  if cmp "$tmp/dist/$zip" "$out/dist/$zip"; then
    echo "$zip: identical ($(sha256sum <"$tmp/dist/$zip" | cut -c1-64))"
  else
    echo "$zip differs from the one packed from the test command's Windows build"
    fail=1
  fi
fi

# terraform providers lock from the release's mirror (a packed filesystem
# mirror as well), for Windows and Linux.
mkdir -p "$tmp/ws"
cat >"$tmp/ws/main.tf" <<TF
terraform {
  required_providers {
    tessaro = {
      source  = "tessaro/tessaro"
      version = "$version"
    }
  }
}
TF
if ! (cd "$tmp/ws" && TF_CLI_CONFIG_FILE=/dev/null HOME=$tmp CHECKPOINT_DISABLE=1 "$terraform" providers lock \
      -fs-mirror="$out/mirror" -platform=windows_amd64 -platform=linux_amd64 >"$tmp/lock.log" 2>&1); then
  cat "$tmp/lock.log"
  exit 1
fi
locked=$(grep -o '"h1:[^"]*"' "$tmp/ws/.terraform.lock.hcl" | tr -d '"' | sort)
listed=$(python3 -c 'import json, sys
a = json.load(open(sys.argv[1]))["archives"]
print("\n".join(sorted(a[p]["hashes"][0] for p in ("windows_amd64", "linux_amd64"))))' \
  "$out/mirror/registry.terraform.io/tessaro/tessaro/$version.json")
if [ "$locked" = "$listed" ]; then
  echo "lock file for windows_amd64 and linux_amd64 holds the mirror's hashes: $(echo $locked)"
else
  echo "lock file hashes:"; echo "$locked"; echo "the mirror lists:"; echo "$listed"
  fail=1
fi
exit $fail
