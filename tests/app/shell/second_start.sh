#!/usr/bin/env bash
# Starts the built app again while it runs, as from the menu or at login and
# again by hand: exactly one copy keeps running and holds 8788, a later start
# ends with 0 once the running one has shown its window (it waits for that
# answer), and no later start writes the key file, whatever its runtime
# folder.
set -euo pipefail
app=$1
source "$(dirname "$0")/app_harness.sh"

started=()
stop_all() {
  for each in "${started[@]}"; do kill -9 "$each" 2>/dev/null || true; done
  for each in "${started[@]}"; do kill -CONT "$each" 2>/dev/null || true; done
  wait 2>/dev/null || true
  stop_app
}
trap stop_all EXIT

fail=0
complain() { echo "$*"; fail=1; }
key="$home/Library/Application Support/Pelloran/pair.key"

# spawn NAME starts one copy in the background; its pid goes to $last, its
# standard error to $home/err.NAME.
spawn() {
  HOME=$home XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen "$app" 2>"$home/err.$1" &
  last=$!
  started+=("$last")
}
running() { kill -0 "$1" 2>/dev/null; }
# The pid of whoever listens on 8788, or nothing.
listener() { ss -Hltnp 'sport = :8788' | grep -o 'pid=[0-9]*' | head -n 1 | cut -d= -f2; }
# Waits up to ten seconds for `condition ARGS` to hold.
await() {
  for _ in $(seq 100); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
listens() { [ "$(listener)" = "$1" ]; }
key_written() { [ "$(stat -c %s "$key" 2>/dev/null || echo 0)" = 44 ]; }
ended() { ! running "$1"; }
one_ended() { ended "$1" || ended "$2"; }
# expect_exit WANT PID WHAT: complains unless the copy ends within ten
# seconds with status WANT.
expect_exit() {
  local got=0
  if ! await ended "$2"; then
    complain "$3 still runs"
    return
  fi
  wait "$2" || got=$?
  [ "$got" = "$1" ] || complain "$3 exited $got, want $1"
}

# Two starts at the same moment.
spawn a; a=$last
spawn b; b=$last
await one_ended "$a" "$b" || complain "two starts at once: both still run"
if ended "$a"; then loser=$a winner=$b; else loser=$b winner=$a; fi
expect_exit 0 "$loser" "of two starts at once, the one that ended"
running "$winner" || complain "two starts at once: neither keeps running"
await listens "$winner" || complain "two starts at once: 8788 is held by '$(listener)', not by $winner"
await key_written || complain "the running copy wrote no key file"

# A later start while one runs: it ends with 0 and changes nothing.
before=$(stat -c '%y %s' "$key"; cat "$key")
spawn later; later=$last
expect_exit 0 "$later" "a later start"
[ -s "$home/err.later" ] && complain "a later start said: $(cat "$home/err.later")"
after=$(stat -c '%y %s' "$key"; cat "$key")
[ "$before" = "$after" ] || complain "a later start changed the key file"
running "$winner" && listens "$winner" || complain "the running copy stopped listening after a later start"

# Later starts with no runtime folder, or another one, still find the running
# copy through the state folder, and end with 0.
other_runtime=$home/run-other
mkdir -m 700 "$other_runtime"
HOME=$home QT_QPA_PLATFORM=offscreen env -u XDG_RUNTIME_DIR "$app" 2>"$home/err.no_runtime" &
later=$!
started+=("$later")
expect_exit 0 "$later" "a later start without XDG_RUNTIME_DIR"
HOME=$home XDG_RUNTIME_DIR=$other_runtime QT_QPA_PLATFORM=offscreen "$app" 2>"$home/err.other_runtime" &
later=$!
started+=("$later")
expect_exit 0 "$later" "a later start with another XDG_RUNTIME_DIR"
after=$(stat -c '%y %s' "$key"; cat "$key")
[ "$before" = "$after" ] || complain "a start with another runtime folder changed the key file"
[ "$(stat -c %a "$home/.local/state/dovra")" = 700 ] || complain "the state folder is not 0700"

# A hung copy: a later start gives up with one line and exit 1.
kill -STOP "$winner"
spawn beside_hung; later=$last
expect_exit 1 "$later" "a start beside a hung copy"
[ "$(wc -l <"$home/err.beside_hung")" = 1 ] && grep -q '^dovra: ' "$home/err.beside_hung" ||
  complain "a start beside a hung copy said: $(cat "$home/err.beside_hung")"
after=$(stat -c '%y %s' "$key"; cat "$key")
[ "$before" = "$after" ] || complain "a start beside a hung copy changed the key file"
kill -CONT "$winner"

# A start after the running copy was killed takes over its lock and socket.
kill -9 "$winner"
wait "$winner" 2>/dev/null || true
spawn next; next=$last
await listens "$next" || complain "a start after a killed copy does not listen on 8788"
spawn after_next; later=$last
expect_exit 0 "$later" "a start after the new copy"
running "$next" || complain "the new copy stopped"
exit $fail
