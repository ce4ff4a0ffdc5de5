#!/usr/bin/env bash
# Test fixture: runs scripts/release.sh for PLATFORMS into OUT (OUT/work, OUT/dist,
# OUT/mirror), signing with a throwaway key made in a GnuPG home of its own;
# OUT/fingerprint names the key, OUT/gnupg holds it for the checks.
set -euo pipefail
src=$1 out=$2 platforms=${3:-linux_amd64 linux_arm64}
rm -rf "$out"
mkdir -p "$out/gnupg"
chmod 700 "$out/gnupg"
export GNUPGHOME=$out/gnupg
unset SOURCE_DATE_EPOCH  # the commit's time, as the checks expect
gpg --batch --quiet --passphrase '' --quick-gen-key "release test <release-test@example.invalid>" ed25519 sign never
gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }' >"$out/fingerprint"
GPG_FINGERPRINT=$(cat "$out/fingerprint") bash "$src/scripts/release.sh" \
  --work "$out/work" --out "$out/dist" --mirror "$out/mirror" --platforms "$platforms"
