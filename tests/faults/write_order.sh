#!/usr/bin/env bash
# Runs the built app under strace while dovra-send stores a few batches, and
# checks in the system calls that every batch reaches the disk in this order
# before its acknowledgement leaves:
#   fsync of the raw file's temporary copy, its rename, fsync of the month
#   folder, then the commit's syncs (journal, database), then the 36-byte reply.
# Then it makes the raw file's fsync fail (and, separately, the commit's
# journal sync) and checks that such a batch gets no acknowledgement and
# that the same batch is stored once the disk behaves.
#
# usage: write_order.sh DOVRA DOVRA_SEND [TRACE_FILE]
# Uses port 8788. Exit 77 (skipped) without strace.
set -euo pipefail
dovra=$1 send=$2
command -v strace >/dev/null || { echo "strace is not installed (apt-get install strace)"; exit 77; }

work=$(mktemp -d)
trace=${3:-$work/trace}
pid= tracer=
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null || true
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
home=$work/home
mkdir -p "$home"
key=$home/Library/Application\ Support/Pelloran/pair.key

batch() {  # batch ID SAMPLES
  printf '{"schema":"health-sync/v1","batch_id":"%s","device":"iPhone","sent_at":"2025-01-31T23:30:00.000Z","samples":[' "$1"
  for ((k = 0; k < $2; k++)); do
    ((k > 0)) && printf ','
    printf '{"uuid":"%s-%d","type":"quantity.heart_rate","start_at":"2025-01-31T23:00:00.000Z","end_at":"2025-01-31T23:00:00.000Z","value":%d,"metadata":{}}' "$1" "$k" $((60 + k % 40))
  done
  printf '],"deleted":[]}'
}
deliver() { batch "$1" "$2" >"$work/$1.json"; "$send" --key-file "$key" 127.0.0.1 "$work/$1.json"; }

wait_listening() {
  for _ in $(seq 200); do
    if [ -s "$key" ] && "$send" --key-file "$key" 127.0.0.1 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "dovra did not start"; exit 1
}

# Labels each completed call of interest, in order, one per line. $1 lists
# the descriptors open before the trace began ("FD PATH" lines).
summarise() {
  awk '
    NR == FNR { fd[$1] = substr($0, length($1) + 2); next }
    / <unfinished \.\.\.>$/ { sub(/ <unfinished \.\.\.>$/, ""); pending[$1] = $0; next }
    /<\.\.\. [a-z0-9_]+ resumed>/ { rest = $0; sub(/^.*resumed>/, "", rest); $0 = pending[$1] rest }
    function name(path) {
      if (path ~ /\/\.[^\/]*\.json\.dovra-tmp-[A-Za-z0-9]+$/) return "raw temporary file"
      if (path ~ /\/raw\/ios-app\/[0-9]+\/[0-9]+$/) return "month folder"
      if (path ~ /-journal$/) return "journal"
      if (path ~ /health\.sqlite3$/) return "database"
      if (path ~ /\/db$/) return "database folder"
      return path
    }
    match($0, /openat\(AT_FDCWD, "[^"]*"/) && match($0, /= [0-9]+$/) {
      split($0, q, "\""); fd[substr($0, RSTART + 2)] = q[2]; next
    }
    match($0, /(fsync|fdatasync)\([0-9]+/) {
      call = substr($0, RSTART, RLENGTH); split(call, part, "("); result = $0; sub(/^.*\) += /, "", result)
      print part[1] " " name(fd[part[2]]) (result == "0" ? "" : " FAILED " result); next
    }
    /rename(at2?)?\(/ && / = 0$/ { n = split($0, q, "\""); print "rename to " (q[n - 1] ~ /\.json$/ ? "raw file" : q[n - 1]); next }
    /unlink(at)?\(/ && /-journal"/ && / = 0$/ { print "unlink journal"; next }
    /(sendmsg|sendto|write|writev)\(/ && /"\\0\\0\\0 / && / = 36$/ { print "reply 36 bytes" }
  ' "$1" "$2"
}

# The events between two replies must contain the durable steps in order.
check_order() {
  awk '
    BEGIN { want[1] = "fsync raw temporary file"; want[2] = "rename to raw file"; want[3] = "fsync month folder"
            want[4] = "journal"; want[5] = "database"; steps = 5; at = 1; bad = 0; batches = 0 }
    $0 == "reply 36 bytes" {
      if (at > 1) { batches++; if (at <= steps) { print "reply before " want[at]; bad++ } }
      at = 1; next
    }
    at <= steps && (at < 4 ? $0 == want[at] : ($1 ~ /sync$/ && substr($0, length($1) + 2) == want[at])) { at++ }
    END { print batches " batches stored, " bad " replied before their steps"; exit bad > 0 || batches == 0 }
  ' "$1"
}

# strace attaches to the running app (all its threads), so that start-up
# stays out of the trace and the same process then takes the failures.
mkdir -m 700 "$home/run"
HOME=$home XDG_RUNTIME_DIR=$home/run QT_QPA_PLATFORM=offscreen "$dovra" >/dev/null 2>&1 &
pid=$!
wait_listening
attach() {  # attach OUTPUT STRACE_OPTIONS...
  local output=$1; shift
  strace -qq -f -p "$pid" -o "$output" "$@" 2>/dev/null &
  tracer=$!
  sleep 1
}
detach() { kill "$tracer"; wait "$tracer" 2>/dev/null || true; tracer=; }

for f in /proc/"$pid"/fd/*; do echo "${f##*/} $(readlink "$f")"; done >"$work/fds"
attach "$trace" -e trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,sendto,sendmsg,write,writev,openat
for i in 1 2 3; do deliver "0a5e7c1d-0000-4000-8000-00000000000$i" 200; done
detach
summarise "$work/fds" "$trace" >"$work/events"
echo "--- durable steps of three ingests, in order"
grep -v '^write\|^fsync /\|^rename to /' "$work/events"
check_order "$work/events"

# Counted from the attach: the raw file's fsync is the first fsync, and the
# journal's first sync the first fdatasync (SQLite syncs with fdatasync).
fail=0
for step in "1 fsync raw file fsync" "2 fdatasync commit journal sync"; do
  read -r n call what <<<"$step"
  id=0a5e7c1d-0000-4000-8000-00000000010$n
  attach "$work/inject" -e trace=fsync,fdatasync -e inject=$call:error=EIO:when=1
  if deliver "$id" 50 2>/dev/null; then echo "$what failing with EIO: acknowledged (wrong)"; fail=1; else
    echo "$what failing with EIO: not acknowledged"; fi
  echo "  injected: $(grep INJECTED "$work/inject" | head -1)"
  detach
  if deliver "$id" 50; then echo "  the same batch afterwards: acknowledged"; else
    echo "  the same batch afterwards: not acknowledged (wrong)"; fail=1; fi
done
rows=$(sqlite3 "$home/PelloranData/db/health.sqlite3" "SELECT count(*) FROM ingest_batches; PRAGMA integrity_check" | tr '\n' ' ')
echo "batch rows and integrity: $rows"
[ "$rows" = "5 ok " ] || fail=1
exit $fail
