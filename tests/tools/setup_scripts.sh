#!/usr/bin/env bash
# scripts/format and scripts/deps where a fresh Debian leaves them: sources
# outside a git work tree (an unpacked tarball, no git at all), and a user
# who is not root on a system without sudo.
#   setup_scripts.sh SOURCE_DIR
# Skipped (77) where clang-format is missing.
set -euo pipefail
source_dir=$1
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (scripts/deps installs it); skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
problem() { echo "$*"; fail=1; }

# tools DIR NAME...: a folder to serve as PATH that holds only these programs.
tools() {
  local dir=$1
  shift
  mkdir -p "$dir"
  for name in "$@"; do ln -sf "$(command -v "$name")" "$dir/$name"; done
}

# A copy of the sources as a tarball unpacks them: no .git. The build
# folders and hidden ones hold files that are not sources and stay unchecked.
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build/x" "$tree/build-asan" "$tree/.cache"
cp "$source_dir/scripts/format" "$tree/scripts/"
cp "$source_dir/.clang-format" "$tree/"
cp -r "$source_dir/app" "$source_dir/base" "$tree/"
for junk in build/x/made.cpp build-asan/made.h .cache/kept.cpp; do printf 'int  x ;\n' >"$tree/$junk"; done
sources=$(find "$tree/app" "$tree/base" -name '*.cpp' -o -name '*.h' | wc -l)
[ "$sources" -gt 0 ] || problem "the copy holds no sources"
printf 'int  wrong ;\n' >"$tree/app/unformatted.cpp"
tools "$work/no-git" bash dirname find sed sort clang-format
for path in "$PATH" "$work/no-git"; do
  name=$([ "$path" = "$PATH" ] && echo "a tarball" || echo "no git")
  if said=$(cd "$tree" && PATH=$path scripts/format --check 2>&1); then
    problem "$name: --check passed an unformatted file: $said"
  fi
  grep -qx '  app/unformatted.cpp' <<<"$said" || problem "$name: --check did not name the file: $said"
  if grep -q 'made\|kept' <<<"$said"; then problem "$name: --check looked into build or hidden folders: $said"; fi
  mv "$tree/app/unformatted.cpp" "$work/"
  said=$(cd "$tree" && PATH=$path scripts/format --check 2>&1) || problem "$name: --check failed: $said"
  [ "$said" = "All $sources C++ files are formatted." ] || problem "$name: --check said \"$said\", want $sources files"
  mv "$work/unformatted.cpp" "$tree/app/"
done
# Nothing to check is an error, never "All 0".
empty=$work/empty
mkdir -p "$empty/scripts"
cp "$source_dir/scripts/format" "$empty/scripts/"
if said=$(cd "$empty" && PATH=$work/no-git scripts/format --check 2>&1); then
  problem "--check passed with no C++ file: $said"
fi

# scripts/deps with every package missing: a fake dpkg-query knows none, a
# fake apt-get notes what it was asked, and a fake id says who runs it.
bin=$work/bin
tools "$bin" bash grep dirname basename
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
printf '#!/bin/sh\necho "$*" >>"%s/apt-get.log"\n' "$work" >"$bin/apt-get"
chmod +x "$bin/dpkg-query" "$bin/apt-get"
as() {
  printf '#!/bin/sh\ncase "$1" in -u) echo %s ;; -un) echo %s ;; esac\n' "$1" "$2" >"$bin/id"
  chmod +x "$bin/id"
  rm -f "$work/apt-get.log"
  status=0
  PATH=$bin "$source_dir/scripts/deps" >"$work/out" 2>"$work/err" || status=$?
}
as 1000 alice
[ "$status" -eq 1 ] || problem "deps without sudo exited $status, want 1: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" -eq 1 ] || problem "deps without sudo said more than one line: $(cat "$work/err")"
grep -qF "su -c $source_dir/scripts/deps" "$work/err" || problem "deps does not say to run it with su: $(cat "$work/err")"
grep -qF "usermod -aG sudo alice" "$work/err" || problem "deps does not say how to join the sudo group: $(cat "$work/err")"
[ ! -e "$work/apt-get.log" ] || problem "deps ran apt-get without root: $(cat "$work/apt-get.log")"
as 0 root
[ "$status" -eq 0 ] || problem "deps as root exited $status: $(cat "$work/err")"
grep -q '^install .* git ' "$work/apt-get.log" 2>/dev/null ||
  problem "deps as root does not install git: $(cat "$work/apt-get.log" 2>/dev/null)"
exit $fail
