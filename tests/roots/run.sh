#!/usr/bin/env bash
# Runs the static plug-in inside a foreign root and plays the site lifecycle
# against it, as Terraform on that machine would: the driver and the
# emulator stay on this machine, the plug-in is started with chroot and
# reaches the emulator over TLS by the name "localhost" (resolved from the
# root's /etc/hosts, verified against the CA file in the root).
#
#   run.sh empty     a root with nothing but the executable, /etc/hosts and a
#                    CA file
#   run.sh bullseye  a minimal Debian 11 root (debootstrap --variant=minbase,
#                    older C library, no OpenSSL 3, no CA certificates), made
#                    once under ROOTS_DIR and kept there
#
# Environment (set by the CTest entry): PLUGIN_BINARY (the static plug-in
# whose base URLs are https://localhost:TLS_PORT), EMULATOR_BINARY, E2E_TEST
# (the driver's test binary), EMULATOR_PORT, TLS_PORT, ROOTS_DIR.
# Optional: DEBOOTSTRAP_MIRROR (default: the first Debian mirror of this
# machine's apt sources).
#
# Needs root (chroot, debootstrap); without it the test is skipped (exit 77).
# Makes no mounts; the socket is shared through a symbolic link in the root.
set -euo pipefail
kind=${1:?empty or bullseye}
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for chroot"
command -v chroot >/dev/null || skip "no chroot"
command -v openssl >/dev/null || skip "no openssl command"

work=$(mktemp -d "${ROOTS_DIR:?}/run-$kind.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A CA and a certificate for localhost that it signed.
pki=$work/pki
mkdir -p "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=roots-test-ca -keyout "$pki/ca.key" -out "$pki/ca.crt" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
  -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$pki/ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" \
  -CAcreateserial -days 2 -extfile "$pki/ext" -out "$pki/server.crt" 2>/dev/null

case $kind in
  empty)
    root=$work/root
    mkdir -p "$root/etc/ssl/certs"
    ;;
  bullseye)
    command -v debootstrap >/dev/null || skip "no debootstrap"
    base=$ROOTS_DIR/bullseye
    if [ ! -e "$base/.complete" ]; then
      mirror=${DEBOOTSTRAP_MIRROR:-$(sed -n 's/^URIs: *\([^ ]*debian\)\/*$/\1/p;s/^deb  *\(http[^ ]*debian\)\/* .*/\1/p' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1 || true)}
      [ -n "$mirror" ] || skip "no Debian mirror in the apt sources (set DEBOOTSTRAP_MIRROR)"
      rm -rf "$base"
      debootstrap --variant=minbase bullseye "$base" "$mirror" >"$ROOTS_DIR/debootstrap.log" 2>&1 ||
        { tail -20 "$ROOTS_DIR/debootstrap.log" >&2; exit 1; }
      touch "$base/.complete"
    fi
    # A copy of the kept root for this run, so that runs leave it as made.
    root=$work/root
    cp -a "$base" "$root"
    if chroot "$root" test -e /usr/lib/x86_64-linux-gnu/libssl.so.3; then
      echo "the Debian 11 root unexpectedly has OpenSSL 3" >&2
      exit 1
    fi
    ;;
  *) echo "unknown root kind $kind" >&2; exit 2 ;;
esac

mkdir -p "$root/etc/ssl/certs" "$root/tmp"
chmod 1777 "$root/tmp"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"$root/etc/hosts"
cp "$pki/ca.crt" "$root/etc/ssl/certs/ca-certificates.crt"
cp "$PLUGIN_BINARY" "$root/terraform-provider-tessaro"

# Inside the root, the path of the socket directory outside must lead to the
# same directory: $root$sockets is a link to the root's own /.
sockets=$root/sockets
mkdir -p "$sockets" "$root$(dirname "$root")"
ln -s / "$root$root"

wrapper=$work/plugin
cat >"$wrapper" <<EOF
#!/bin/sh
exec chroot "$root" /terraform-provider-tessaro "\$@"
EOF
chmod +x "$wrapper"

if [ "$kind" = empty ]; then
  # Nothing in the root but what this script put there.
  found=$(cd "$root" && find . -type f | sort | tr '\n' ' ')
  [ "$found" = "./etc/hosts ./etc/ssl/certs/ca-certificates.crt ./terraform-provider-tessaro " ] ||
    { echo "unexpected files in the empty root: $found" >&2; exit 1; }
fi

cd "$work"
env -u SSL_CERT_FILE -u SSL_CERT_DIR -u HTTPS_PROXY -u https_proxy -u HTTP_PROXY -u http_proxy \
  PLUGIN_BINARY=$wrapper PLUGIN_UNIX_SOCKET_DIR=$sockets TMPDIR=$sockets \
  EMULATOR_TLS_PORT=$TLS_PORT EMULATOR_TLS_CERT=$pki/server.crt EMULATOR_TLS_KEY=$pki/server.key \
  "$E2E_TEST" -test.count=1 -test.timeout=5m -test.v \
  -test.run '^(TestSiteValidate|TestSiteLifecycle|TestSiteForgottenByService)$' 2>&1 |
  tee "$work/e2e.log" | grep -E '^(=== RUN|--- |PASS|FAIL|ok)' || true
grep -q '^PASS$' "$work/e2e.log" || { tail -60 "$work/e2e.log" >&2; exit 1; }
