#!/usr/bin/env bash
# dovra-send against the built app, as a user would do it: a probe, the
# example batch, and a key the app does not hold.
set -euo pipefail
send=$2 batch=$3
source "$(dirname "$0")/app_harness.sh"
start_app "$1"

fail=0
: >"$home/stderr"
expect() {
  local want=$1; shift
  local got=0
  HOME=$home "$send" "$@" 2>"$home/last" || got=$?
  cat "$home/last" >>"$home/stderr"
  if [ "$got" != "$want" ]; then
    echo "dovra-send $*: exit $got, want $want ($(cat "$home/last"))"
    fail=1
  fi
}
expect 0 127.0.0.1
expect 0 127.0.0.1 "$batch"
expect 0 127.0.0.1 - <"$batch"
printf '%s' "$(head -c 32 /dev/urandom | base64)" >"$home/other.key"
expect 1 --key-file "$home/other.key" 127.0.0.1 "$batch"
expect 2

db="$home/PelloranData/db/health.sqlite3"
rows=$(sqlite3 "$db" "SELECT count(*) FROM ingest_batches; SELECT count(*) FROM samples; SELECT count(*) FROM deleted_samples;" | tr '\n' ' ')
[ "$rows" = "1 3 1 " ] || { echo "stored rows (batches samples tombstones): $rows"; fail=1; }
raw=$(sqlite3 "$db" "SELECT raw_path FROM ingest_batches")
cmp -s "$raw" "$batch" || { echo "raw file $raw differs from what was sent"; fail=1; }
if grep -q "$(cat "$home/Library/Application Support/Pelloran/pair.key")" "$home/stderr"; then
  echo "dovra-send printed the key"
  fail=1
fi
exit $fail
