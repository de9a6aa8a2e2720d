#!/usr/bin/env bash
# The desktop entries as a desktop reads them: the one installed with the
# programs and the icon, which runs the program by the path it was installed
# to, and the autostart entry that scripts/autostart writes and removes.
set -euo pipefail
source_dir=$1 build=$2
if ! command -v desktop-file-validate >/dev/null; then
  echo "desktop-file-validate is not installed (scripts/deps installs desktop-file-utils); skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
problem() { echo "$*"; fail=1; }
# Warnings and hints count too: a clean entry prints nothing.
valid() {
  local said
  said=$(desktop-file-validate "$1" 2>&1) && [ -z "$said" ] || problem "$1: ${said:-invalid}"
}

# Installing one component writes install_manifest_dovra.txt, so the user's
# own uninstall list, install_manifest.txt, stays as it was.
install_into() {
  cmake --install "$build" --prefix "$1" --component dovra >/dev/null
  entry=$1/share/applications/dovra.desktop
  grep -qxF "$entry" "$build/install_manifest_dovra.txt" ||
    problem "the install manifest does not list $entry, so an uninstall by it would leave it"
  valid "$entry"
}
prefix=$work/prefix
install_into "$prefix"
for program in dovra dovra-send dovra-data; do
  [ -x "$prefix/bin/$program" ] || problem "bin/$program was not installed"
done
grep -qx 'Name=Tavrin' "$entry" || problem "the menu entry is not named Tavrin"
grep -qx "Exec=$prefix/bin/dovra" "$entry" || problem "the menu entry runs $(grep '^Exec=' "$entry")"
grep -qx 'Icon=dovra' "$entry" || problem "the menu entry does not show the dovra icon"
cmp -s "$prefix/share/icons/hicolor/scalable/apps/dovra.svg" "$source_dir/app/widgets/icons/app.svg" ||
  problem "the hicolor icon is not the app icon"
# A prefix with a space or a character the format reserves: Exec quotes the
# path (valid() has checked that the entry still reads as valid).
for name in "my prefix" "a&b" "(old)"; do
  install_into "$work/$name"
  grep -qxF "Exec=\"$work/$name/bin/dovra\"" "$entry" ||
    problem "the prefix \"$name\" is not quoted: $(grep '^Exec=' "$entry")"
done
# A relative prefix is below the folder the install runs in, and the entry
# runs the program there by its absolute path.
(cd "$work" && cmake --install "$build" --prefix relative/../rel --component dovra >/dev/null)
entry=$work/rel/share/applications/dovra.desktop
valid "$entry"
grep -qxF "Exec=$work/rel/bin/dovra" "$entry" || problem "a relative prefix runs $(grep '^Exec=' "$entry")"
[ -x "$work/rel/bin/dovra" ] || problem "a relative prefix did not install $work/rel/bin/dovra"

home=$work/home
mkdir "$home"
autostart() { env -u XDG_CONFIG_HOME HOME="$home" PATH="$prefix/bin:$PATH" "$source_dir/scripts/autostart" "$@" >/dev/null; }
auto=$home/.config/autostart/dovra.desktop
autostart enable
valid "$auto"
grep -qx "Exec=$prefix/bin/dovra --background" "$auto" || problem "autostart runs $(grep '^Exec=' "$auto")"
grep -qx "TryExec=$prefix/bin/dovra" "$auto" ||
  problem "autostart does not try for the program: $(grep '^TryExec=' "$auto" || echo no TryExec)"
grep -qx 'Name=Tavrin' "$auto" || problem "the autostart entry is not named Tavrin"
# The menu's entry opens the window; only the login's starts in the background.
if grep -q -- '--background' "$prefix/share/applications/dovra.desktop"; then
  problem "the menu entry starts Dovra in the background"
fi

# program PATH: a program at PATH, its folder made.
program() {
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\n' >"$1"
  chmod +x "$1"
}
# Paths a home may have: letters of any language run as they are; a space
# or another character the format reserves is quoted; TryExec stays plain.
for case in "jürgen/bin/dovra|plain" "Łódź ĳ 用户/dovra|quoted" "my programs/dovra|quoted" \
            "a&b|c;d (old) it's/dovra|quoted"; do
  path="$work/${case%|*}" how=${case##*|}
  program "$path"
  autostart enable "$path" || problem "autostart refused $path"
  valid "$auto"
  want="Exec=$path --background"
  [ "$how" = plain ] || want="Exec=\"$path\" --background"
  grep -qxF "$want" "$auto" || problem "$path: autostart runs $(grep '^Exec=' "$auto"), want $want"
  grep -qxF "TryExec=$path" "$auto" || problem "TryExec is not the plain path: $(grep '^TryExec=' "$auto")"
done
# What would need an escape inside the quotes, a field code, a control
# character or a byte that is not UTF-8 is refused, and the entry stays.
before=$(cat "$auto")
for name in 'cost$5' 'say"hi"' 'back\slash' 'tick`x`' '100%' $'tab\there' $'latin1 \xfc'; do
  program "$work/refused/$name/dovra"
  if autostart enable "$work/refused/$name/dovra" 2>/dev/null; then problem "autostart accepted the folder $name"; fi
  [ "$(cat "$auto")" = "$before" ] || problem "a refused $name changed the entry"
done
[ -z "$(find "$home/.config/autostart" -name '.*' -type f)" ] || problem "a temporary file was left behind"

autostart disable
[ ! -e "$auto" ] || problem "disable left $auto"
autostart disable || problem "a second disable failed"
if autostart enable "$work/none" 2>/dev/null; then problem "enable accepted a missing program"; fi
exit $fail
