#!/usr/bin/env bash
# Builds the static Windows (x86-64) libraries the plug-in links: zlib,
# c-ares, OpenSSL, abseil, protobuf, re2 and gRPC, from Debian's own source
# packages with Debian's MinGW-w64 posix-thread compilers, into a prefix
# outside the clone:
#   ${TESSARO_WINDOWS_CACHE:-~/.cache/tessaro-windows}/<key>
# The key hashes the source versions, the compiler's version, this script
# and the toolchain file: like the compiler cache, the chain is built once
# per machine and again when it is missing or stale. The last line printed
# is the prefix (for -DTESSARO_WINDOWS_PREFIX=...); progress and the time of
# each step go to stderr, and into <prefix>/chain.txt with the versions.
#
# Needs apt source entries (deb-src) for the archive the machine installs
# from; when there are none, writes them, derived from its deb entries, to
# /etc/apt/sources.list.d/tessaro-deb-src.sources. JOBS sets the build's
# parallelism (default: the cores this process may use).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
script="$here/scripts/windows-deps.sh"
toolchain="$here/cmake/x86_64-w64-mingw32.cmake"
cache=${TESSARO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaro-windows}
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo

log() { printf '%s\n' "windows-deps: $*" >&2; }
die() { log "$*"; exit 1; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# --- packages and source entries ------------------------------------------
pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix cmake ninja-build
  dpkg-dev perl python3 python3-six unicode-data protobuf-compiler protobuf-compiler-grpc)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# deb-src twins of the machine's Debian deb entries (deb822 stanzas and
# one-line entries), so that apt-get source fetches from the same archive.
derive_deb_src() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ && /(^|\n)URIs:[^\n]*\/debian(-security)?\/?([ \t]|\n|$)/ &&
        !/(^|\n)Enabled: *no/ {
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk '$1 == "deb" && $0 ~ /\/debian(-security)?\/? / { $1 = "deb-src"; print }' "$f"
  done
}
srcentry=/etc/apt/sources.list.d/tessaro-deb-src.sources
have_src() { [[ $(apt-cache showsrc --only-source zlib 2>/dev/null) == *$'\nVersion:'* ]]; }
if [ ${#missing[@]} -gt 0 ] || ! have_src; then
  if ! have_src; then
    entries=$(derive_deb_src)
    [ -n "$entries" ] || die "no Debian deb entry in /etc/apt to derive a deb-src entry from"
    if grep -q '^Types:' <<<"$entries"; then
      printf '%s\n' "$entries" | $SUDO tee "$srcentry" >/dev/null
    else
      srcentry=${srcentry%.sources}.list
      printf '%s\n' "$entries" | $SUDO tee "$srcentry" >/dev/null
    fi
    log "wrote $srcentry"
  fi
  $SUDO apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

mkdir -p "$cache/src"
exec 9>"$cache/.lock"
flock 9

# --- fetch -----------------------------------------------------------------
# The newest version apt knows of a source package that apt-get source can
# actually fetch (the security archive's newer sources may answer 404: then
# the main archive's). Fetched sources stay in $cache/src.
versions_newest_first() {
  local v out=()
  for v in $(apt-cache showsrc --only-source "$1" | awk '/^Version:/ { print $2 }' | sort -u); do
    local i=0
    while [ $i -lt ${#out[@]} ] && dpkg --compare-versions "${out[$i]}" gt "$v"; do i=$((i + 1)); done
    out=("${out[@]:0:$i}" "$v" "${out[@]:$i}")
  done
  printf '%s\n' "${out[@]}"
}
dsc_of() { printf '%s/%s_%s.dsc' "$cache/src" "$1" "${2#*:}"; }
fetch() {
  local pkg=$1 v tmp miss
  for v in $(versions_newest_first "$pkg"); do
    if [ -f "$(dsc_of "$pkg" "$v")" ]; then echo "$v"; return; fi
    # A version that could not be fetched is tried again a day later.
    miss="$(dsc_of "$pkg" "$v").missing"
    if [ -n "$(find "$miss" -mmin -1440 2>/dev/null)" ]; then continue; fi
    tmp=$(mktemp -d "$cache/src/.fetch.XXXXXX")
    if (cd "$tmp" && apt-get source -q --download-only "$pkg=$v") >"$tmp.log" 2>&1; then
      mv "$tmp"/* "$cache/src/"
      rm -rf "$tmp" "$tmp.log"
      echo "$v"; return
    fi
    log "$pkg $v: apt-get source cannot fetch it ($(grep -m1 -oE ' [45][0-9]{2} +[A-Za-z ]+[A-Za-z]' "$tmp.log" || echo failed)); trying an older one"
    rm -rf "$tmp" "$tmp.log"
    touch "$miss"
  done
  die "$pkg: no version could be fetched"
}
archive_of() {
  local info; info=$(apt-cache showsrc --only-source "$1")
  awk -v v="$2" '
    /^Version:/ { hit = ($2 == v) } hit && /^Directory:/ { print ($2 ~ /^pool\/updates\// ? "security" : "main"); exit }' <<<"$info"
}

libs=(zlib c-ares openssl abseil protobuf re2 grpc)
declare -A ver
t0=$(now); t=$t0
for l in "${libs[@]}"; do ver[$l]=$(fetch "$l"); done
fetch_time=$(since "$t")

compiler=$(dpkg-query -W -f='${Package} ${Version}, ' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev); compiler=${compiler%, }
key=$( { sha256sum "$script" "$toolchain" | cut -d' ' -f1
         for l in "${libs[@]}"; do echo "$l=${ver[$l]}"; done
         echo "mingw=$compiler"; } | sha256sum | cut -c1-16)
prefix="$cache/$key"
if [ -f "$prefix/chain.txt" ]; then
  log "up to date: $prefix"
  echo "$prefix"; exit 0
fi

# --- build -----------------------------------------------------------------
work="$cache/build-$key"
rm -rf "$prefix" "$work"
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$work"
export TESSARO_WINDOWS_PREFIX="$prefix"
# No path of this machine in what is compiled (assert and log file names).
export CFLAGS="-O2 -ffile-prefix-map=$work=/src"
export CXXFLAGS="$CFLAGS"
report="$work/chain.txt"
{ echo "# Static Windows libraries: x86_64-w64-mingw32, posix threads, $compiler"
  for l in "${libs[@]}"; do echo "$l ${ver[$l]} ($(archive_of "$l" "${ver[$l]}") archive)"; done
  echo "# seconds, $jobs jobs"
  echo "fetch $fetch_time"; } >"$report"

cmake_lib() { # name source-dir cmake-args...
  local name=$1 src=$2; shift 2
  cmake -S "$src" -B "$work/$name.build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@"
}

build_zlib() {
  # Debian's repack drops win32/zlib1.rc, which only the DLL needs.
  cmake_lib zlib "$1"
  cmake --build "$work/zlib.build" -j "$jobs" --target zlibstatic
  install -m644 "$1/zlib.h" "$work/zlib.build/zconf.h" "$prefix/include/"
  install -m644 "$work/zlib.build/libzlibstatic.a" "$prefix/lib/libz.a"
  local v; v=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$1/zlib.h")
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: zlib\nDescription: zlib compression library\nVersion: %s\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' \
    "$prefix" "$v" >"$prefix/lib/pkgconfig/zlib.pc"
}

build_c-ares() {
  # Debian's fix for CVE-2023-31130 names glibc's INADDRSZ; Windows knows
  # only the NS_ spelling.
  cmake_lib c-ares "$1" -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF \
    -DCARES_BUILD_TESTS=OFF -DCMAKE_C_FLAGS="$CFLAGS -DINADDRSZ=NS_INADDRSZ"
  cmake --build "$work/c-ares.build" -j "$jobs"
  cmake --install "$work/c-ares.build" >/dev/null
}

build_openssl() {
  # Built for an installation root of "/" and from a relative source path,
  # so that no path of this machine ends up in the library (its default
  # engine and module directories, file names, the recorded compiler flags);
  # installed into the prefix with DESTDIR.
  mkdir -p "$work/openssl.build"
  (cd "$work/openssl.build" &&
   env -u CFLAGS -u CXXFLAGS CC=gcc-posix CXX=g++-posix perl "../$(basename "$1")/Configure" mingw64 \
     no-shared no-tests --cross-compile-prefix=$host- --prefix=/ --libdir=lib --openssldir=/ssl &&
   make -j "$jobs" build_libs >/dev/null &&
   make install_dev DESTDIR="$prefix" >/dev/null)
  sed -i "s|^prefix=.*|prefix=$prefix|" "$prefix"/lib/pkgconfig/{openssl,libssl,libcrypto}.pc
}

build_abseil() {
  cmake_lib abseil "$1" -DCMAKE_CXX_STANDARD=17 -DABSL_PROPAGATE_CXX_STD=ON -DBUILD_TESTING=OFF \
    -DABSL_ENABLE_INSTALL=ON
  cmake --build "$work/abseil.build" -j "$jobs"
  cmake --install "$work/abseil.build" >/dev/null
}

build_protobuf() {
  # libprotoc too: gRPC's code generator support library names it.
  cmake_lib protobuf "$1" -DCMAKE_CXX_STANDARD=17 -Dprotobuf_BUILD_TESTS=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=ON \
    -Dprotobuf_WITH_ZLIB=ON -DZLIB_ROOT="$prefix"
  cmake --build "$work/protobuf.build" -j "$jobs"
  cmake --install "$work/protobuf.build" >/dev/null
}

build_re2() {
  # Debian's repack drops the generated Unicode tables: make them from
  # unicode-data, with the host's python3 and perl.
  make -C "$1" REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc >/dev/null
  cmake_lib re2 "$1" -DCMAKE_CXX_STANDARD=17 -DRE2_BUILD_TESTING=OFF
  cmake --build "$work/re2.build" -j "$jobs"
  cmake --install "$work/re2.build" >/dev/null
}

build_grpc() {
  # Every dependency from the prefix, the code generators from the host;
  # only grpc and grpc++ (and what they link) are built, not the "unsecure"
  # twins nor the extra C++ libraries.
  cmake_lib grpc "$1" -DCMAKE_CXX_STANDARD=17 -DgRPC_BUILD_TESTS=OFF \
    -DgRPC_ZLIB_PROVIDER=package -DgRPC_CARES_PROVIDER=package -DgRPC_SSL_PROVIDER=package \
    -DgRPC_PROTOBUF_PROVIDER=package -DgRPC_PROTOBUF_PACKAGE_TYPE=CONFIG -DgRPC_ABSL_PROVIDER=package \
    -DgRPC_RE2_PROVIDER=package -DgRPC_BENCHMARK_PROVIDER=none \
    -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON -DZLIB_ROOT="$prefix" \
    -D_gRPC_PROTOBUF_PROTOC_EXECUTABLE=/usr/bin/protoc -D_gRPC_CPP_PLUGIN=/usr/bin/grpc_cpp_plugin
  local b="$work/grpc.build"
  cmake --build "$b" -j "$jobs" --target grpc++ grpc
  # cmake --install wants every library; install what was built by hand.
  cp -r "$1/include/grpc" "$1/include/grpcpp" "$1/include/grpc++" "$prefix/include/"
  local a
  for a in grpc++ grpc gpr upb address_sorting; do install -m644 "$b/lib$a.a" "$prefix/lib/"; done
  for a in grpc++ grpc gpr; do install -m644 "$b/libs/opt/pkgconfig/$a.pc" "$prefix/lib/pkgconfig/"; done
  # The package config CMake generated, less the targets not built.
  local exp; exp=$(dirname "$(find "$b/CMakeFiles/Export" -name gRPCTargets.cmake | head -1)")
  mkdir -p "$prefix/lib/cmake/grpc"
  cp "$b"/gRPCConfig.cmake "$b"/gRPCConfigVersion.cmake "$prefix/lib/cmake/grpc/"
  mkdir -p "$prefix/lib/cmake/grpc/modules"
  cp "$1"/cmake/modules/Find*.cmake "$prefix/lib/cmake/grpc/modules/"
  cp "$exp/gRPCTargets.cmake" "$prefix/lib/cmake/grpc/"
  local f
  for f in "$exp"/gRPCTargets-*.cmake; do
    python3 - "$f" "$prefix/lib/cmake/grpc/$(basename "$f")" "$prefix" <<'EOF'
import os, re, sys
src, dst, root = sys.argv[1:]
text = open(src).read()
# One "# Import target" block per target: keep those whose file is there.
parts = re.split(r'(?=^# Import target )', text, flags=re.M)
keep = []
for p in parts:
    m = re.search(r'IMPORTED_LOCATION_\w+ "\$\{_IMPORT_PREFIX\}/([^"]+)"', p)
    if p.startswith('# Import target ') and m and not os.path.exists(os.path.join(root, m.group(1))):
        # The trailer (after the last block) stays with the file.
        tail = p.split('\n\n# Commands beyond this point', 1)
        if len(tail) == 2:
            keep.append('# Commands beyond this point' + tail[1])
        continue
    keep.append(p)
open(dst, 'w').write(''.join(keep))
EOF
  done
}

for l in "${libs[@]}"; do
  t=$(now)
  dir="$work/$l.src"
  dpkg-source -q -x "$(dsc_of "$l" "${ver[$l]}")" "$dir" >"$work/$l.log" 2>&1 ||
    { tail -20 "$work/$l.log" >&2; die "$l: cannot unpack"; }
  log "$l ${ver[$l]}: building"
  if ! "build_$l" "$dir" >>"$work/$l.log" 2>&1; then
    tail -40 "$work/$l.log" >&2
    die "$l: build failed (log: $work/$l.log)"
  fi
  echo "$l $(since "$t")" >>"$report"
  log "$l: $(since "$t") s"
done
echo "total $(since "$t0")" >>"$report"
mv "$report" "$prefix/chain.txt"
rm -rf "$work"
cat "$prefix/chain.txt" >&2
echo "$prefix"
