#!/usr/bin/env bash
# Runs a Linux test program against the windows_amd64 executables under
# Wine, on loopback with the emulator:
#
#   run.sh e2e   E2E_TEST PLUGIN_EXE EMULATOR PORT [e2e.test flags]
#       the driver starts the Windows plug-in as Terraform does (handshake
#       over tcp on 127.0.0.1, mutual TLS) and drives it through the protocol
#   run.sh tls   E2E_TEST PLUGIN_EXE EMULATOR PORT TLS_PORT
#       a plug-in whose base URLs are https://localhost:TLS_PORT (the name
#       from the prefix's hosts file, through c-ares): the site lifecycle
#       with the emulator's CA in SSL_CERT_FILE, then a refusal with only
#       the system's ROOT store, which does not hold that CA
#   run.sh tfcli TFCLI_TEST TERRAFORM_EXE PLUGIN_EXE EMULATOR PORT SOURCE_DIR [tfcli.test flags]
#       Terraform built for Windows runs the Windows plug-in, installed from
#       a filesystem mirror holding its windows_amd64 package
#
# Each run has a Wine prefix of its own in a temporary directory; at the end,
# whatever the outcome, its wineserver and every Windows process in it are
# ended and the prefix is removed. A Windows process of the prefix still
# alive after that fails the run.
set -euo pipefail
mode=$1; shift
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || wine=$(command -v wine64)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-wine-XXXXXX")
export WINEPREFIX=$tmp/prefix
# No debugging channels on stderr; no Mono or Gecko offered at the prefix's
# creation (nothing here needs them).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Wine's processes (the loader of each Windows process, wineserver) of this
# prefix, which each of them keeps in its environment.
prefix_processes() {
  local dir exe
  for dir in /proc/[0-9]*; do
    exe=$(readlink "$dir/exe" 2>/dev/null) || continue
    case ${exe##*/} in wine*) ;; *) continue ;; esac
    { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "${dir#/proc/}"
  done
  return 0
}
cleanup() {
  local code=$? left
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  left=$(prefix_processes | tr '\n' ' ')
  if [ -n "$left" ]; then
    echo "FAIL: Wine processes of $WINEPREFIX still running after the run: $left"
    ps -o pid,args -p "$(echo $left | tr ' ' ,)" || true
    kill -9 $left 2>/dev/null || true
    code=1
  fi
  rm -rf "$tmp"
  exit $code
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# The prefix is made once, before the test's processes start side by side.
# Then a process that waits on a pipe holds it open until the end, and with
# it the wineserver and Wine's service processes: started later by a
# Windows process of the test, they would inherit its standard output and
# error, which a caller then sees open for seconds after it ended.
start=$SECONDS
"$wine" wineboot --init </dev/null >/dev/null 2>&1
mkfifo "$tmp/hold"
"$wine" cmd <"$tmp/hold" >/dev/null 2>&1 &
exec 8>"$tmp/hold"
# The network services too (c-ares asks for the adapters' name servers).
"$wine" ipconfig </dev/null >/dev/null 2>&1
# Go programs need ProcessPrng (see bcryptprimitives.c). Wine puts a file
# into system32 for each DLL it has.
dll=$WINEPREFIX/drive_c/windows/system32/bcryptprimitives.dll
if [ ! -e "$dll" ]; then
  x86_64-w64-mingw32-gcc-posix -shared -O2 -s -o "$dll" "$(dirname "$0")/bcryptprimitives.c" -ladvapi32
fi
echo "Wine prefix made in $((SECONDS - start)) s ($("$wine" --version))"

# A Linux command for a Windows executable, for programs that start
# commands (the driver, Terraform's test harness): the prefix and quiet
# debugging are written in, as their environment may be replaced.
wrap() { # WRAPPER EXE
  printf '#!/bin/sh\nWINEPREFIX=%q WINEDEBUG=-all exec %q %q "$@"\n' "$WINEPREFIX" "$wine" "$2" >"$1"
  chmod +x "$1"
}
mkdir -p "$tmp/bin"
# Stripped of its debugging information: a twelfth of the size, for every
# init that unpacks it.
strip_exe() { x86_64-w64-mingw32-strip -o "$tmp/bin/$(basename "$1")" "$1" && echo "$tmp/bin/$(basename "$1")"; }

case $mode in
  e2e)
    e2e_test=$1 plugin=$(strip_exe "$2") emulator=$3 port=$4; shift 4
    wrap "$tmp/bin/terraform-provider-tessaro-e2e" "$plugin"
    PLUGIN_PLATFORM=windows_amd64 PLUGIN_BINARY=$tmp/bin/terraform-provider-tessaro-e2e \
      EMULATOR_BINARY=$emulator EMULATOR_PORT=$port "$e2e_test" -test.count=1 "$@"
    ;;
  tls)
    e2e_test=$1 plugin=$(strip_exe "$2") emulator=$3 port=$4 tls_port=$5
    wrap "$tmp/bin/terraform-provider-tessaro-tls" "$plugin"
    pki=$tmp/pki
    mkdir -p "$pki"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
      -subj /CN=windows-test-ca -keyout "$pki/ca.key" -out "$pki/ca.crt" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
      -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
    printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$pki/ext"
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" \
      -CAcreateserial -days 2 -extfile "$pki/ext" -out "$pki/server.crt" 2>/dev/null
    # Wine's hosts file names no localhost (its line is commented out).
    printf '127.0.0.1 localhost\r\n' >>"$WINEPREFIX/drive_c/windows/system32/drivers/etc/hosts"
    lifecycle() { # extra environment...
      env -u SSL_CERT_FILE -u SSL_CERT_DIR -u HTTPS_PROXY -u https_proxy -u HTTP_PROXY -u http_proxy "$@" \
        PLUGIN_PLATFORM=windows_amd64 PLUGIN_BINARY=$tmp/bin/terraform-provider-tessaro-tls \
        EMULATOR_BINARY=$emulator EMULATOR_PORT=$port EMULATOR_TLS_PORT=$tls_port \
        EMULATOR_TLS_CERT=$pki/server.crt EMULATOR_TLS_KEY=$pki/server.key \
        "$e2e_test" -test.count=1 -test.timeout=5m -test.v -test.run '^TestSiteLifecycle$' 2>&1
    }
    out=$(lifecycle SSL_CERT_FILE="$pki/ca.crt") || true
    if ! grep -q '^--- PASS: TestSiteLifecycle' <<<"$out"; then
      echo "FAIL: the site lifecycle over TLS with SSL_CERT_FILE:"; tail -60 <<<"$out"; exit 1
    fi
    echo "with SSL_CERT_FILE: the site lifecycle over TLS passed"
    out=$(lifecycle) || true
    if ! grep -q 'tls: certificate not trusted' <<<"$out"; then
      echo "FAIL: with only the system's store, the emulator's certificate was not refused:"; tail -60 <<<"$out"; exit 1
    fi
    echo "with only the system's ROOT store: $(grep -o 'tls: certificate not trusted[^"]*' <<<"$out" | head -1)"
    ;;
  tfcli)
    tfcli_test=$1 terraform=$2 plugin=$(strip_exe "$3") emulator=$4 port=$5 source=$6; shift 6
    wrap "$tmp/bin/terraform" "$terraform"
    PLUGIN_PLATFORM=windows_amd64 TERRAFORM=$tmp/bin/terraform PLUGIN_BINARY=$plugin \
      EMULATOR_BINARY=$emulator EMULATOR_PORT=$port SOURCE_DIR=$source \
      "$tfcli_test" -test.count=1 "$@"
    ;;
  *) echo "run.sh: unknown mode $mode" >&2; exit 2 ;;
esac
