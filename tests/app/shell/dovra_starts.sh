#!/usr/bin/env bash
# Starts the built app with an empty home folder and no display, and checks
# that it listens on 8788 and makes its files owner-only.
set -euo pipefail
source "$(dirname "$0")/app_harness.sh"
start_app "$1"

fail=0
check_mode() {
  local path=$1 want=$2 got
  got=$(stat -c %a "$path" 2>/dev/null || echo missing)
  if [ "$got" != "$want" ]; then echo "$path: mode $got, want $want"; fail=1; fi
}
key="$home/Library/Application Support/Pelloran/pair.key"
check_mode "$home/Library/Application Support/Pelloran" 700
check_mode "$key" 600
check_mode "$home/PelloranData" 700
check_mode "$home/PelloranData/db" 700
check_mode "$home/PelloranData/db/health.sqlite3" 600
size=$(stat -c %s "$key" 2>/dev/null || echo 0)
[ "$size" = 44 ] || { echo "pair.key holds $size bytes, want 44"; fail=1; }
tables=$(sqlite3 "$home/PelloranData/db/health.sqlite3" \
  "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name)")
[ "$tables" = "deleted_samples idx_samples_type_start ingest_batches samples" ] ||
  { echo "schema objects: $tables"; fail=1; }
exit $fail
