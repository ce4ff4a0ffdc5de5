#!/usr/bin/env bash
# The release zip for linux_amd64 must be byte-identical to one packed from
# the main build's executable: a second build of the same commit, from
# another source directory and another build directory, at another time.
# Neither executable may hold its source or build directory.
#   reproducible.sh SOURCE_DIR VERSION BUILD_EXECUTABLE RELEASE_OUT
set -euo pipefail
src=$1 version=$2 exe=$3 out=$4
cd "$src"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "uncommitted changes: the main build is not of the released commit; skipped"
  exit 77
fi
epoch=$(git log -1 --format=%ct HEAD)
zip=terraform-provider-tessaro_${version}_linux_amd64.zip
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The release builds without precompiled headers (their output depends on
# the build directory); a main build with them cannot be compared, so the
# plug-in is built once more from this source tree, as the release is.
if grep -q '^TESSARO_PCH:BOOL=ON' "$(dirname "$exe")/CMakeCache.txt"; then
  second=$out/second
  CCACHE_DISABLE=1 cmake -S "$src" -B "$second" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSARO_PCH=OFF -DTESSARO_RELEASE_TESTS=OFF >"$second.configure.log"
  CCACHE_DISABLE=1 cmake --build "$second" -j"${JOBS:-$(nproc)}" --target terraform-provider-tessaro >/dev/null
  exe=$second/terraform-provider-tessaro
fi

fail=0
want="terraform-provider-tessaro $version (commit $(git rev-parse HEAD))"
if [ "$("$exe" -version)" != "$want" ]; then
  echo "-version printed '$("$exe" -version)', want '$want'"
  fail=1
fi
for dir in "$src" "$(dirname "$exe")" "$out/work"; do
  for binary in "$exe" "$out/work/linux_amd64/terraform-provider-tessaro"; do
    if grep -qaF "$dir" "$binary"; then
      echo "$binary holds the directory $dir"
      fail=1
    fi
  done
done

strip -o "$tmp/terraform-provider-tessaro" "$exe"
python3 scripts/release_artifacts.py --version "$version" --epoch "$epoch" --dist "$tmp/dist" \
  "linux_amd64=$tmp/terraform-provider-tessaro"
if cmp "$tmp/dist/$zip" "$out/dist/$zip"; then
  echo "$zip: identical ($(sha256sum <"$tmp/dist/$zip" | cut -c1-64))"
else
  echo "$zip differs from the one packed from the main build"
  fail=1
fi
exit $fail
