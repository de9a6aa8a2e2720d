#!/usr/bin/env bash
# The AppStream metainfo as software centres read it: valid without the
# network, naming this version and the menu entry that is installed.
#   metainfo.sh METAINFO VERSION DESKTOP_ENTRY
# Skipped (77) where appstreamcli is missing.
set -euo pipefail
metainfo=$1 version=$2 entry=$3
if ! command -v appstreamcli >/dev/null; then
  echo "appstreamcli is not installed (scripts/deps installs appstream); skipped"
  exit 77
fi
fail=0
problem() { echo "$*"; fail=1; }
# Pedantic remarks count too: a clean file draws none.
said=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) || problem "$said"
if grep -Eq '^[EWIP]: ' <<<"$said"; then problem "$said"; fi
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"/>" "$metainfo" ||
  problem "no release $version: $(grep '<release ' "$metainfo")"
grep -q "<launchable type=\"desktop-id\">$(basename "$entry")</launchable>" "$metainfo" ||
  problem "the launchable is not $(basename "$entry")"
[ -f "$entry" ] || problem "$entry is missing"
exit $fail
