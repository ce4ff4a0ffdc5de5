#!/usr/bin/env bash
# Installs the CLIs that the Terraform-driven suite runs, each pinned by
# version and built from its published Go module with the Go on PATH:
#
#   terraform 1.15.9   github.com/hashicorp/terraform
#   tofu      1.12.6   github.com/opentofu/opentofu
#
# Once per machine, outside the clone: into $TESSARO_CLI_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/tessaro-clis), one directory per CLI and
# version, e.g. terraform-1.15.9/terraform. A second run finds them there.
# The go command fetches the modules through its proxy and checks every one
# against go.sum and the checksum database; Go's module and build caches
# (go env GOMODCACHE, GOCACHE) stay where they are. A lock in the cache keeps
# two runs from building the same CLI at once.
#
# With --windows, Terraform is also built for windows_amd64 from the same
# module copy (GOOS=windows), as terraform-1.15.9/terraform.exe, for the
# tests that run the Windows plug-in under Wine.
#
#   install-clis.sh                 install both, one line each
#   install-clis.sh --windows       the same, and terraform.exe
#   install-clis.sh --list          print "name version path" for each, install nothing
#   install-clis.sh --list-windows  the same for the Windows builds
set -euo pipefail

CLIS=(
  # name     version  module                          package     windows build
  "terraform 1.15.9 github.com/hashicorp/terraform   .           yes"
  "tofu      1.12.6 github.com/opentofu/opentofu     ./cmd/tofu  no"
)
cache=${TESSARO_CLI_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaro-clis}

case "${1:-}" in
  --list|--list-windows)
    for row in "${CLIS[@]}"; do
      read -r name version _ _ win <<<"$row"
      if [ "$1" = --list ]; then
        echo "$name $version $cache/$name-$version/$name"
      elif [ "$win" = yes ]; then
        echo "$name $version $cache/$name-$version/$name.exe"
      fi
    done
    exit 0 ;;
  --windows) windows=yes ;;
  "") windows=no ;;
  *) echo "install-clis.sh: unknown argument $1" >&2; exit 2 ;;
esac

fail() { echo "install-clis.sh: $*" >&2; exit 1; }

# The builds see only what is set here: no user GOFLAGS, no toolchain switch
# (a too old Go is reported, not replaced), no cgo.
export GOFLAGS= GOTOOLCHAIN=local CGO_ENABLED=0 GOWORK=off
command -v go >/dev/null || fail "no go on PATH; the CLIs are built with Go"
[ "$(go env GOSUMDB)" != off ] || fail "GOSUMDB=off: the CLIs are only built from checksum-verified modules"

# version_ge A B: A >= B for dotted versions (1.26.8 >= 1.25.10).
version_ge() { [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -1)" = "$2" ]; }

# json_field FIELD: the string FIELD of `go mod download -json` output on stdin.
json_field() { sed -n "s/^[[:space:]]*\"$1\": \"\(.*\)\",\{0,1\}\$/\1/p" | head -1; }

# download MODULE@VERSION: the module's JSON record; Dir is its read-only copy.
download() {
  local out
  out=$(go mod download -json "$1") || fail "cannot download $1: $(json_field Error <<<"$out")"
  printf '%s\n' "$out"
}

# Terraform's go.mod replaces its nested modules (the remote-state backends
# and the legacy code they share) by their directories, which its module
# download leaves out: each is fetched at the release's commit and put where
# the replace points. When the module proxy does not hold all of them at that
# commit, the build goes without every one of them: their replaces and
# requires leave go.mod and their backends the list of built-in backends
# (internal/backend/init), which keeps local, remote, http, inmem and cloud.
# The file "note" beside the binary then says so.
add_nested_modules() {
  local src=$1 module=$2 commit=$3 paths path rel info alias missing=()
  [ -n "$commit" ] || fail "$module: the module proxy names no commit to fetch its nested modules at"
  paths=$(sed -n "s|^replace \($module/[^ ]*\) => \./.*\$|\1|p" "$src/go.mod")
  for path in $paths; do
    rel=${path#"$module"/}
    if info=$(go mod download -json "$path@$commit" 2>/dev/null); then
      mkdir -p "$src/$rel"
      cp -R "$(json_field Dir <<<"$info")/." "$src/$rel/"
      chmod -R u+w "$src/$rel"
    else
      missing+=("$rel")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return
  local init=$src/internal/backend/init/init.go
  for path in $paths; do
    rel=${path#"$module"/}
    [ -f "$src/$rel/go.mod" ] && rm -rf "${src:?}/$rel"
    (cd "$src" && go mod edit -dropreplace="$path" -droprequire="$path")
    alias=$(sed -n "s|^[[:space:]]*\([[:alnum:]_]*\) \"$path\"\$|\1|p" "$init")
    if [ -n "$alias" ]; then
      sed -i "\|\"$path\"\$|d; /[^[:alnum:]_]$alias\.New(/d" "$init"
    fi
  done
  local names
  names=$(for path in $paths; do printf '%s ' "${path##*/}"; done)
  echo "built without its nested modules ${names% } (the module proxy lacks ${#missing[@]} of them at commit ${commit:0:12}): no state backends but local, remote, http, inmem and cloud" >"$src/../note"
}

# note DIR: what DIR/note says about the build, as "; ..." (nothing when none).
note() { [ -f "$1/note" ] && printf '; %s' "$(cat "$1/note")"; true; }

# build NAME VERSION MODULE PACKAGE LINUX WINDOWS: builds the Linux binary
# (LINUX=yes) and the Windows one (WINDOWS=yes) from one module copy. A
# Windows binary added to a cached Linux one goes in beside it; the Linux
# binary is never missing meanwhile.
build() {
  local name=$1 version=$2 module=$3 pkg=$4 linux=$5 win=$6
  local dest=$cache/$name-$version start=$SECONDS work=$tmp/$name info dir have
  info=$(download "$module@v$version")
  dir=$(json_field Dir <<<"$info")
  mkdir -p "$work/bin"
  cp -R "$dir" "$work/src"
  chmod -R u+w "$work/src"
  if grep -q "^replace $module/.* => \./" "$work/src/go.mod"; then
    add_nested_modules "$work/src" "$module" "$(json_field Hash <<<"$info")"
  fi
  # version.dev=no: a release build, which prints the bare version.
  local goos out what=()
  for goos in linux windows; do
    if [ "$goos" = linux ]; then [ "$linux" = yes ] || continue; out=$name
    else [ "$win" = yes ] || continue; out=$name.exe; fi
    if ! (cd "$work/src" && GOOS=$goos GOARCH=amd64 go build -trimpath -buildvcs=false -o "$work/bin/$out" \
      -ldflags "-s -w -X $module/version.dev=no" "$pkg") >"$work/build.log" 2>&1; then
      grep -v '^go: downloading' "$work/build.log" | tail -20 >&2
      fail "building $name $version for ${goos}_amd64 failed"
    fi
    what+=("$dest/$out")
  done
  if [ "$linux" = yes ]; then
    # The version line; a CLI configuration the user's environment names does
    # not get in the way.
    have=$(TF_CLI_CONFIG_FILE=/dev/null CHECKPOINT_DISABLE=1 "$work/bin/$name" version 2>/dev/null | sed -n 1p)
    [[ $have == *" v$version" ]] || fail "$name $version: the built binary reports \"$have\""
    [ -f "$work/note" ] && mv "$work/note" "$work/bin/note"
    rm -rf "$dest"
    mv "$work/bin" "$dest"
  else
    mv "$work/bin/$name.exe" "$dest/$name.exe"
  fi
  echo "$name $version: built in $((SECONDS - start)) s, ${what[*]}$(note "$dest")"
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
tmp=$(mktemp -d "$cache/.build-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
# The Go that the CLIs still to build need: the newest of their go.mod's
# go lines.
need=0 needs=()
for row in "${CLIS[@]}"; do
  read -r name version module _ <<<"$row"
  [ -x "$cache/$name-$version/$name" ] && continue
  mod=$(json_field GoMod <<<"$(download "$module@v$version")")
  go_line=$(sed -n 's/^go \([0-9.]*\)$/\1/p' "$mod")
  needs+=("$name $version: $go_line")
  version_ge "$need" "$go_line" || need=$go_line
done
have=$(go env GOVERSION)
have=${have#go}
if ! version_ge "$have" "$need"; then
  fail "the CLIs need Go $need or later ($(IFS=,; echo "${needs[*]}" | sed 's/,/, /g')); the go on PATH is Go $have"
fi
for row in "${CLIS[@]}"; do
  read -r name version module pkg win <<<"$row"
  [ "$windows" = yes ] || win=no
  linux=yes
  [ -x "$cache/$name-$version/$name" ] && linux=no
  [ -f "$cache/$name-$version/$name.exe" ] && win=no
  if [ "$linux" = no ] && [ "$win" = no ]; then
    echo "$name $version: cached at $cache/$name-$version/$name$(note "$cache/$name-$version")"
  else
    # A new Linux build replaces the directory: the Windows one goes with it.
    [ "$linux" = yes ] && [ "$windows" = yes ] && [ "${row##* }" = yes ] && win=yes
    build "$name" "$version" "$module" "$pkg" "$linux" "$win"
  fi
done
