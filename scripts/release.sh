#!/usr/bin/env bash
# Builds the release of the checked-out commit for linux_amd64, linux_arm64
# and windows_amd64 (both cross-built) from a clean export of that commit, in
# build directories of its own, and writes the artifacts a provider registry
# takes:
#
#   dist/terraform-provider-tessaro_<version>_linux_amd64.zip
#   dist/terraform-provider-tessaro_<version>_linux_arm64.zip
#   dist/terraform-provider-tessaro_<version>_windows_amd64.zip  (the .exe)
#   dist/terraform-provider-tessaro_<version>_manifest.json
#   dist/terraform-provider-tessaro_<version>_SHA256SUMS
#   dist/terraform-provider-tessaro_<version>_SHA256SUMS.sig  (GPG_FINGERPRINT set)
#
# Options:
#   --mirror DIR     also write the provider network mirror layout into DIR,
#                    under registry.terraform.io/ and registry.opentofu.org/
#                    (versions already there are kept)
#   --out DIR        artifacts directory (default: dist)
#   --work DIR       exported source and build directories (default:
#                    build-release; emptied first)
#   --platforms "P..."  a subset of "linux_amd64 linux_arm64 windows_amd64"
# Environment:
#   GPG_FINGERPRINT  key that signs SHA256SUMS (detached, binary); without it
#                    the signature is left out
#   SOURCE_DATE_EPOCH  time of the zip entries (default: the commit's time)
#   JOBS             build parallelism (default: the number of cores)
#
# windows_amd64 links the static libraries of scripts/windows-deps.sh, which
# it builds first when this machine has none cached (about 6.5 min on 13
# cores, 31 min on 2).
#
# The same commit gives byte-identical zips wherever and whenever it is built
# (tests/release checks it).
set -euo pipefail
cd "$(dirname "$0")/.."

out=dist
mirror=""
work=build-release
platforms="linux_amd64 linux_arm64 windows_amd64"
while [ $# -gt 0 ]; do
  case $1 in
    --mirror) mirror=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --platforms) platforms=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "release.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
for p in $platforms; do
  case $p in
    linux_amd64|linux_arm64|windows_amd64) ;;
    *) echo "release.sh: unknown platform $p" >&2; exit 2 ;;
  esac
done

case " $platforms " in
  *" linux_arm64 "*) bash scripts/install-deps.sh --arm64 ;;
  *) bash scripts/install-deps.sh ;;
esac
windows_prefix=""
case " $platforms " in
  *" windows_amd64 "*) windows_prefix=$(JOBS=${JOBS:-$(nproc)} bash scripts/windows-deps.sh) ;;
esac

commit=$(git rev-parse HEAD)
version=$(sed -n 's/^project(terraform-provider-tessaro VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: no VERSION in project() of CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: uncommitted changes are not part of the release; it builds $commit" >&2
fi
echo "release.sh: terraform-provider-tessaro $version, commit $commit, SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH"

rm -rf "$work"
mkdir -p "$work/src" "$out"
work=$(cd "$work" && pwd)
git archive "$commit" | tar -x -C "$work/src"

# Builds and installs one platform's executable in $work/<platform>; its
# output goes to $work/<platform>.log.
build_platform() {
  local platform=$1 dir=$work/$1
  local cross=()
  case $platform in
    linux_arm64) cross=(-DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/aarch64-linux-gnu.cmake") ;;
    windows_amd64) cross=(-DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/x86_64-w64-mingw32.cmake"
                          -DTESSARO_WINDOWS_PREFIX="$windows_prefix") ;;
  esac
  # No compiler cache: every object is compiled here from the export. No
  # precompiled headers: the compiler's output with them depends on the
  # directory the build runs in.
  CCACHE_DISABLE=1 cmake -S "$work/src" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSARO_PCH=OFF -DTESSARO_COMMIT="$commit" "${cross[@]}" &&
    CCACHE_DISABLE=1 cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target terraform-provider-tessaro &&
    cmake --install "$dir" --prefix "$dir/install" --strip
}

# The platforms build side by side: each build's last, serial steps (the
# slowest objects, the link) overlap the other's.
declare -A pid
for platform in $platforms; do
  echo "release.sh: building $platform (log: $work/$platform.log)"
  build_platform "$platform" >"$work/$platform.log" 2>&1 &
  pid[$platform]=$!
done
executables=()
failed=0
for platform in $platforms; do
  if wait "${pid[$platform]}"; then
    exe=$work/$platform/install/bin/terraform-provider-tessaro
    [ "$platform" = windows_amd64 ] && exe=$exe.exe
    executables+=("$platform=$exe")
  else
    echo "release.sh: the $platform build failed; the end of $work/$platform.log:" >&2
    tail -n 40 "$work/$platform.log" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1

python3 scripts/release_artifacts.py --version "$version" --epoch "$SOURCE_DATE_EPOCH" \
  --dist "$out" ${mirror:+--mirror "$mirror"} "${executables[@]}"

sums=$out/terraform-provider-tessaro_${version}_SHA256SUMS
rm -f "$sums.sig"
if [ -n "${GPG_FINGERPRINT:-}" ]; then
  gpg --batch --yes --local-user "$GPG_FINGERPRINT" --detach-sign --output "$sums.sig" "$sums"
  echo "release.sh: signed $sums with $GPG_FINGERPRINT"
else
  echo "release.sh: GPG_FINGERPRINT is not set, so the signature $(basename "$sums").sig was left out"
fi
echo "release.sh: artifacts in $out${mirror:+, mirror in $mirror}:"
(cd "$out" && ls -l terraform-provider-tessaro_"${version}"_*)
