#!/usr/bin/env bash
# The linux_arm64 executable of the release zip under qemu-user: an aarch64
# ELF executable, its -version, its schema (the same as that of the
# release's amd64 executable), then the handshake with mutual TLS and
# GetSchema through the end-to-end driver, which starts it through a wrapper
# that runs it under qemu.
#   arm64.sh SOURCE_DIR VERSION RELEASE_OUT E2E_TEST EMULATOR PORT
set -euo pipefail
src=$1 version=$2 out=$3 e2e=$4 emulator=$5 port=$6
amd64=$out/work/linux_amd64/terraform-provider-tessaro
qemu=$(command -v qemu-aarch64-static)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$out/dist/terraform-provider-tessaro_${version}_linux_arm64.zip" "$tmp"
exe=$tmp/terraform-provider-tessaro_v$version
chmod +x "$exe"
# An executable that is not fully static finds its loader and libraries in
# the :arm64 packages (/lib/aarch64-linux-gnu). Not the cross compiler's copy
# of libc (QEMU_LD_PREFIX=/usr/aarch64-linux-gnu): under it the first thread
# never starts.
unset QEMU_LD_PREFIX

fail=0
# e_machine (bytes 18-19 of the ELF header): 0xb7 is AArch64.
if [ "$(od -An -tx1 -j18 -N2 "$exe" | tr -d ' \n')" != b700 ]; then
  echo "$exe is no AArch64 executable"
  fail=1
fi
want="terraform-provider-tessaro $version (commit $(git -C "$src" rev-parse HEAD))"
got=$("$qemu" "$exe" -version)
if [ "$got" != "$want" ]; then
  echo "-version printed '$got', want '$want'"
  fail=1
fi
if ! cmp <("$qemu" "$exe" -schema-json) <("$amd64" -schema-json); then
  echo "-schema-json of the arm64 executable differs from the amd64 one's"
  fail=1
fi

printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$qemu" "$exe" >"$tmp/plugin"
chmod +x "$tmp/plugin"
cd "$(dirname "$e2e")"
PLUGIN_BINARY=$tmp/plugin EMULATOR_BINARY=$emulator EMULATOR_PORT=$port \
  "$e2e" -test.count=1 -test.v -test.run '^(TestHandshakeAndMutualTLS|TestSchema)$' || fail=1
exit $fail
