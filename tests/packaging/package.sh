#!/usr/bin/env bash
# Builds the Debian package from the build folder with cpack into a temporary
# folder and checks it as apt and lintian see it: the file list, the control
# fields, the files' owners and modes, stripped programs, man pages, the
# changelog, the copyright, the menu entry and the icon sizes.
#   package.sh BUILD VERSION
# Skipped (77) where dpkg-deb is missing.
set -euo pipefail
build=$1 version=$2
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (scripts/deps installs dpkg-dev); skipped"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
problem() { echo "$*"; fail=1; }

umask 022
if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
deb=$work/dovra_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "no $(basename "$deb"): $(ls "$work")"; exit 1; }

dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | sort >"$work/files"
sort >"$work/wanted" <<'LIST'
usr/bin/dovra
usr/bin/dovra-data
usr/bin/dovra-send
usr/share/applications/dovra.desktop
usr/share/doc/dovra/changelog.gz
usr/share/doc/dovra/copyright
usr/share/icons/hicolor/128x128/apps/dovra.png
usr/share/icons/hicolor/16x16/apps/dovra.png
usr/share/icons/hicolor/22x22/apps/dovra.png
usr/share/icons/hicolor/24x24/apps/dovra.png
usr/share/icons/hicolor/256x256/apps/dovra.png
usr/share/icons/hicolor/32x32/apps/dovra.png
usr/share/icons/hicolor/48x48/apps/dovra.png
usr/share/icons/hicolor/64x64/apps/dovra.png
usr/share/icons/hicolor/scalable/apps/dovra.svg
usr/share/man/man1/dovra-data.1.gz
usr/share/man/man1/dovra-send.1.gz
usr/share/man/man1/dovra.1.gz
usr/share/metainfo/org.dovra.dovra.metainfo.xml
LIST
diff -u "$work/wanted" "$work/files" >"$work/difference" || problem "the package's files differ (- wanted, + packaged): $(cat "$work/difference")"

# root owns everything; folders and programs 755, other files 644.
while read -r mode owner _ _ _ path _; do
  case $mode in
    d*) want=drwxr-xr-x ;;
    *) case $path in ./usr/bin/*) want=-rwxr-xr-x ;; *) want=-rw-r--r-- ;; esac ;;
  esac
  [ "$mode" = "$want" ] || problem "$path: mode $mode, want $want"
  [ "$owner" = root/root ] || problem "$path: owned by $owner"
done <"$work/contents"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dovra ] || problem "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || problem "Version: $(field Version), want $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || problem "Architecture: $(field Architecture)"
field Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' || problem "Maintainer: $(field Maintainer)"
[ "$(field Section)" = utils ] || problem "Section: $(field Section)"
[ "$(field Priority)" = optional ] || problem "Priority: $(field Priority)"
[ "$(field Description | wc -l)" -gt 3 ] || problem "the description is short: $(field Description)"
# Dovra has two windows, the main one and the data window 数据.
field Description | tr '\n' ' ' | grep -q '数据' || problem "the description does not name the data window: $(field Description)"
if field Description | tr '\n' ' ' | grep -qi 'one  *window'; then problem "the description says one window: $(field Description)"; fi
# What the programs link, as dpkg-shlibdeps finds it, and what they need besides.
depends=$(field Depends | tr ',' '\n' | sed -E 's/^ *//; s/ .*//')
for package in libqt6widgets6 libqt6svg6 libqt6network6 libssl3 libsqlite3-0 libqrencode4 \
               libsimdjson14 fonts-noto-cjk qt6-translations-l10n xdg-utils; do
  grep -qx "$package" <<<"$depends" || problem "Depends lacks $package: $(field Depends)"
done

tree=$work/tree
dpkg-deb -x "$deb" "$tree"
for program in dovra dovra-send dovra-data; do
  said=$(file -b "$tree/usr/bin/$program")
  [[ $said == *", stripped"* ]] || problem "usr/bin/$program is not stripped: $said"
  if readelf -S "$tree/usr/bin/$program" | grep -q ' \.comment '; then problem "usr/bin/$program keeps .comment"; fi
  page=$tree/usr/share/man/man1/$program.1.gz
  gzip -t "$page" || problem "$program.1.gz is no gzip file"
  zcat "$page" | grep -q "^\.TH .*\"$program $version\"" || problem "$program.1.gz does not name version $version"
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^ *$program - " || problem "$program.1.gz has no NAME line"
done

# Debian's changelog: the newest entry is this version; compressed with no
# name and no time in the gzip header (bytes 4 to 8: flags and time).
changelog=$tree/usr/share/doc/dovra/changelog.gz
if zcat "$changelog" | tr '\n' ' ' | grep -qi 'one  *window'; then problem "the changelog says one window"; fi
zcat "$changelog" | head -n1 | grep -q "^dovra ($version) " ||
  problem "the changelog starts \"$(zcat "$changelog" | head -n1)\""
[ "$(od -An -tx1 -j3 -N5 "$changelog" | tr -d ' ')" = 0000000000 ] ||
  problem "changelog.gz holds a file name or a time: $(od -An -tx1 -N10 "$changelog")"

# The copyright: machine-readable, Dovra's own licence, and each library the
# programs link named with its terms.
copyright=$tree/usr/share/doc/dovra/copyright
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  problem "the copyright is not in the machine-readable format"
grep -A2 -x 'Files: \*' "$copyright" | grep -qx 'License: GPL-3+' || problem "the copyright does not give Dovra's GPL-3+"
for package in $depends; do
  case $package in libc6 | libgcc-s1 | libstdc++6 | fonts-* | qt6-translations-l10n | xdg-utils) continue ;; esac
  grep -q "\b$package\b" "$copyright" || problem "the copyright does not state the terms of $package"
done

entry=$tree/usr/share/applications/dovra.desktop
grep -qx 'Exec=/usr/bin/dovra' "$entry" || problem "the menu entry runs $(grep '^Exec=' "$entry")"
for png in "$tree"/usr/share/icons/hicolor/*x*/apps/dovra.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  file -b "$png" | grep -q "^PNG image data, ${size%x*} x ${size#*x}," ||
    problem "${png#"$tree"/}: $(file -b "$png")"
done

if command -v lintian >/dev/null; then
  lintian "$deb" >"$work/lintian" 2>&1 || true
  if grep -q '^E: ' "$work/lintian"; then problem "lintian finds errors: $(cat "$work/lintian")"; fi
fi
exit $fail
