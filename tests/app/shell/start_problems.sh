#!/usr/bin/env bash
# Starts the built app without a display where something is wrong, and checks
# that each start says so on standard error, one line each, naming the file
# or the port: a pairing key file that is no key, a data folder that cannot
# be made, and port 8788 held by another program (by another user when this
# runs as root), tried again until it is free. Then, where an address can be
# added to the loopback interface (root in a network namespace of its own),
# that a batch over loopback is not remembered as the address the phone
# dials, and one on another local address is.
set -euo pipefail
app=$1 send=$2 batch=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for each in "${pids[@]}"; do kill "$each" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
complain() { echo "$*"; fail=1; }
await() {
  for _ in $(seq 150); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# run NAME: starts the app with home $work/NAME; standard error goes to
# $work/NAME.err, its pid to $last.
run() {
  mkdir -p "$work/$1/run"
  chmod 700 "$work/$1/run"
  HOME=$work/$1 XDG_RUNTIME_DIR=$work/$1/run QT_QPA_PLATFORM=offscreen "$app" 2>"$work/$1.err" &
  last=$!
  pids+=("$last")
}
said() { grep -qxF -- "$2" "$work/$1.err"; }
# Dovra's own lines: the offscreen platform of Qt has its say too.
lines() { grep -c '^dovra: ' "$work/$1.err" || true; }
# expect_line NAME LINE: the start NAME said LINE and nothing else.
expect_line() {
  await said "$1" "$2" || complain "$1: said '$(cat "$work/$1.err")', want '$2'"
  [ "$(lines "$1")" = 1 ] || complain "$1: not one line: $(cat "$work/$1.err")"
}

# A key file with a line break after the key.
key=$work/badkey/Library/Application\ Support/Pelloran/pair.key
mkdir -p "$(dirname "$key")"
printf '%s\n' "$(head -c 32 /dev/urandom | base64)" >"$key"
run badkey
expect_line badkey "dovra: $key is not a pairing key (a line break or blank follows the key); move it elsewhere and start Dovra again: it makes a new pairing code, which every iPhone must scan again"

# A file where the data folder goes.
mkdir -p "$work/nofolder"
echo x >"$work/nofolder/PelloranData"
run nofolder
expect_line nofolder "dovra: the start failed: cannot open the data folder $work/nofolder/PelloranData and its database; check their permissions and the free space"

# Port 8788 held by another program; by the user nobody when we may.
holder_cmd=(/usr/bin/perl -MIO::Socket::INET -e
  'my $s = IO::Socket::INET->new(LocalPort => 8788, Listen => 1, ReuseAddr => 1) or die "$!"; sleep 600')
if [ "$(id -u)" = 0 ]; then
  setpriv --reuid=65534 --regid=65534 --clear-groups "${holder_cmd[@]}" &
  by=" by user $(id -nu 65534)"
else
  "${holder_cmd[@]}" &
  by=" by user $(id -nu)"
fi
holder=$!
pids+=("$holder")
held() { [ -n "$(ss -Hltn 'sport = :8788')" ]; }
await held || complain "the holder does not listen on 8788"
run busy
busy=$last
expect_line busy "dovra: cannot listen: port 8788 is in use$by; trying again every 5 s"
# Two more tries fail and are not told again.
sleep 11
[ "$(lines busy)" = 1 ] || complain "busy: a retry was told again: $(cat "$work/busy.err")"
kill -0 "$busy" 2>/dev/null || complain "busy: the start ended while the port was held"
kill "$holder"
wait "$holder" 2>/dev/null || true
await said busy "dovra: port 8788 is free again; receiving" ||
  complain "busy: did not say the port is free: $(cat "$work/busy.err")"
listens() { (exec 3<>/dev/tcp/127.0.0.1/8788) 2>/dev/null; }
await listens || complain "busy: does not listen once the port is free"
[ "$(lines busy)" = 2 ] || complain "busy: said more: $(cat "$work/busy.err")"

# The address the last batch came to, remembered in the state folder.
remembered=$work/busy/.local/state/dovra/last-address
HOME=$work/busy "$send" 127.0.0.1 "$batch" >/dev/null 2>&1 || complain "dovra-send over loopback failed"
if ip addr add 192.168.57.10/32 dev lo 2>/dev/null; then
  sleep 1
  [ ! -e "$remembered" ] || complain "a batch over loopback was remembered: $(cat "$remembered")"
  sed 's/"batch_id":"[^"]*"/"batch_id":"3F2504E0-4F89-41D3-9A0C-0305E82C3302"/' "$batch" >"$work/second.json"
  HOME=$work/busy "$send" 192.168.57.10 "$work/second.json" >/dev/null 2>&1 ||
    complain "dovra-send over 192.168.57.10 failed"
  await test -s "$remembered" || complain "the batch's address was not remembered"
  [ "$(cat "$remembered" 2>/dev/null)" = 192.168.57.10 ] || complain "remembered: $(cat "$remembered" 2>/dev/null)"
  [ "$(stat -c %a "$remembered" 2>/dev/null)" = 600 ] || complain "the remembered address is not owner-only"
else
  echo "cannot add an address to lo (not root in a namespace of its own): the remembered address is not checked"
fi
[ "$(lines badkey)" = 1 ] && [ "$(lines nofolder)" = 1 ] || complain "a failed start said more later"
exit $fail
