#!/usr/bin/env bash
# The built app on a real X server with a window manager (openbox) and a
# session bus, once per desktop: no tray and no notification service; no
# tray and a service (dunst, started by the bus on the first call); an
# XEmbed tray (trayer) from the start; and one that comes 3 s after Dovra;
# a StatusNotifierItem host (sni_watcher.py) that comes 3 s after Dovra
# (Dovra's own item registers; its status follows the alert; Activate opens
# the window), and one there from the start (Qt's own item registers, and
# registers alone again with a watcher that comes back); and a tray (trayer)
# that goes away while Dovra runs (a close is then told as without a tray).
# Each row checks that closing the window keeps receiving (dovra-send gets
# its acknowledgement), that the quiet-phone alert reaches the service or the
# window's alert line, that "查看数据…" opens the data window and that a
# second start with a launcher's startup id brings the window back, active
# and named for that launch, and ends the launch. With DOVRA_DESKTOP_SHOTS set to a
# folder, each row leaves a screen dump (xwd) there.
#
# Usage: desktop.sh DOVRA DOVRA-SEND BATCH; exits 77 when the desktop test
# packages are missing (scripts/deps --test installs them).
set -euo pipefail
app=$1 send=$2 batch=$3
here=$(cd "$(dirname "$0")" && pwd)

if [ "${4:-}" != --row ]; then
  for tool in xvfb-run xauth dbus-run-session dbus-monitor dunst dunstctl trayer openbox xdotool \
    xprop xwininfo xwd xev sqlite3; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: no $tool (scripts/deps --test installs the desktop test packages)"
      exit 77
    fi
  done
  if ! /usr/bin/python3 -c 'import dbus, gi.repository.GLib' 2>/dev/null; then
    echo "skipped: no python3-dbus or python3-gi (scripts/deps --test installs the desktop test packages)"
    exit 77
  fi
  fail=0
  # The daemon the bus starts reads its settings from here.
  settings=$(mktemp -d)
  trap 'rm -rf "$settings"' EXIT
  mkdir -p "$settings/dunst"
  cp "$here/dunstrc" "$settings/dunst/dunstrc"
  for row in ${DOVRA_DESKTOP_ROWS:-bare service tray late snilate snistart gone}; do
    bus=()
    [ "$row" = bare ] && bus=(--config-file="$here/no_services.conf")
    # A row runs once more after a failure whose cause was the X server's
    # plumbing (the window manager gone from under it, which a loaded machine
    # has shown); a row that fails twice fails the test.
    log=$(mktemp)
    for try in 1 2; do
      echo "== $row (try $try)"
      if XDG_CONFIG_HOME=$settings xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session "${bus[@]}" -- \
        "$0" "$app" "$send" "$batch" --row "$row" >"$log" 2>&1; then
        cat "$log"
        break
      fi
      cat "$log"
      if [ "$try" = 2 ] || ! grep -q '_NET_SUPPORTING_WM_CHECK:  not found\|openbox did not start' "$log"; then
        fail=1
        break
      fi
    done
    rm -f "$log"
  done
  exit $fail
fi

row=$5
[ -n "${DOVRA_DESKTOP_TRACE:-}" ] && set -x
out=$(mktemp -d)
home=$out/home runtime=$out/run
mkdir -p "$home" && mkdir -m 700 "$runtime"
started=()
finish() {
  for each in "${started[@]}"; do kill "$each" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$out"
}
trap finish EXIT
fail=0
complain() { echo "$row: $*"; fail=1; }
# Waits up to ten seconds for `condition ARGS` to hold.
await() {
  for _ in $(seq 100); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
# Runs Dovra as the user under test; exec, so that a background start's pid
# is Dovra's own.
run_app() { HOME=$home XDG_RUNTIME_DIR=$runtime exec "$app" "$@"; }
listening() { (exec 3<>/dev/tcp/127.0.0.1/8788) 2>/dev/null; }
# The visible top-level window titled exactly $1, if any.
shown() { { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; } | head -n 1; }
is_shown() { [ -n "$(shown "$1")" ]; }
# The window manager's state of the client window titled $1 (Normal,
# Iconic), or nothing once it is withdrawn.
wm_state() {
  local id
  for id in $(xdotool search --name "^$1\$" 2>/dev/null || true); do
    xprop -id "$id" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'
  done | head -n 1
}
iconic() { [ "$(wm_state Tavrin)" = Iconic ]; }
# Every message the bus carried, one a line, spaces squeezed.
messages() {
  awk '/^[a-z]/ { if (m != "") print m; m = $0; next }
       { m = m " " $0 } END { if (m != "") print m }' "$out/bus.log" | tr -s ' '
}
notified() { messages | grep 'member=Notify' | grep -qF "$1"; }
# Pixels in the alert line's red, in a dump of the window titled $1.
red_pixels() {
  local id
  id=$(shown "$1")
  if [ -z "$id" ]; then echo 0; return; fi
  xwd -silent -id "$id" | LC_ALL=C grep -aoP '\x2b\x39\xc0' | wc -l
}
has_red() { [ "$(red_pixels Tavrin)" -gt 20 ]; }
samples() { sqlite3 "$home/PelloranData/db/health.sqlite3" 'SELECT count(*) FROM ingest_batches'; }
# Presses the keys $2… in the window titled $1.
press() {
  local id name=$1
  id=$(shown "$1")
  shift
  if [ -z "$id" ]; then
    complain "no window to press $* on"
    return
  fi
  xdotool windowactivate --sync "$id" key "$@" ||
    complain "could not press $* on $name; the window manager: $(xprop -root _NET_SUPPORTING_WM_CHECK)"
}
ended() { ! kill -0 "$1" 2>/dev/null; }
start_tray() {
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >/dev/null 2>&1 &
  tray_pid=$!
  started+=($!)
}
# Dovra's tray icon window sits inside trayer's.
embedded() { xwininfo -name panel -tree 2>/dev/null | grep -q '"dovra"'; }
# Whether Dovra's icon in the tray wears the attention badge's red.
badged() {
  local id
  id=$(xwininfo -name panel -tree 2>/dev/null | awk '/"dovra"/ { print $1; exit }')
  [ -n "$id" ] && [ "$(xwd -silent -id "$id" | LC_ALL=C grep -aoP '\x2b\x39\xc0' | wc -l)" -gt 3 ]
}
plain() { ! badged; }
# The test's StatusNotifierWatcher, which logs each item registered with it.
start_watcher() {
  /usr/bin/python3 "$here/sni_watcher.py" serve "$out/sni.log" &
  watcher_pid=$!
  started+=($!)
}
sni() { /usr/bin/python3 "$here/sni_watcher.py" "$@" 2>/dev/null; }
sni_registered() { [ -s "$out/sni.log" ]; }
registrations() { wc -l <"$out/sni.log"; }
sni_status() { [ "$(sni get Status)" = "$1" ]; }

# A first run, headless and off the bus, stores a batch; its receipt is then
# made two days old, so the quiet-phone alert is due three seconds after the
# start under test.
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent QT_QPA_PLATFORM=offscreen run_app 2>/dev/null &
seed=$!
await listening || { echo "$row: the first run does not listen"; exit 1; }
HOME=$home "$send" 127.0.0.1 "$batch" 2>/dev/null
kill "$seed"; wait "$seed" || true
sqlite3 "$home/PelloranData/db/health.sqlite3" \
  "UPDATE ingest_batches SET received_at = '2000-01-01T00:00:00.000Z'"

openbox >/dev/null 2>&1 &
started+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window; }
await wm_running || complain "openbox did not start"
# It names itself before it manages windows; a window mapped in between
# stays unmapped.
sleep 1
dbus-monitor >"$out/bus.log" 2>/dev/null &
started+=($!)
case $row in
  tray | gone) start_tray && sleep 1 ;;
  snistart) start_watcher && sleep 1 ;;
esac

run_app 2>"$out/err" &
started+=($!)
await listening || complain "Dovra does not listen"
await is_shown Tavrin || complain "no window: $(ps -o pid,stat,wchan:30,args -C dovra) $(xwininfo -root -tree | grep -i -e dovra -e tavrin) $(cat "$out/err")"
case $row in
  late) sleep 3 && start_tray ;;
  snilate) sleep 3 && start_watcher ;;
esac
case $row in
  tray | late | gone) await embedded || complain "the tray icon was not embedded" ;;
  snilate | snistart) await sni_registered || complain "no item registered with the watcher" ;;
esac
# A watcher that comes back gets one item again: Qt's own, which follows it,
# and not Dovra's as well.
if [ "$row" = snistart ]; then
  kill "$watcher_pid"
  sleep 0.5
  start_watcher
  await eval '[ "$(registrations)" -ge 2 ]' || complain "no item registered with the watcher that came back"
  sleep 1
  [ "$(registrations)" = 2 ] && [ "$(awk '{ print $1 }' "$out/sni.log" | sort -u | wc -l)" = 1 ] ||
    complain "items registered: $(cat "$out/sni.log")"
fi
if [ "$row" = gone ]; then
  kill "$tray_pid"
  await eval '! embedded' || complain "the tray is still there"
  sleep 0.5
fi

# The alert: a notification where a service is, else the window's line.
quiet="超过 24 小时没有收到 iPhone 的数据。"
if [ "$row" = bare ]; then
  await has_red || complain "no alert line in the window"
  # The monitor's log can lag behind what Dovra was told on the bus.
  await eval "messages | grep -q 'member=GetServerInformation'" ||
    complain "no call told that no service is there"
  await eval "messages | grep -q 'error_name=org.freedesktop.DBus.Error.ServiceUnknown'" ||
    complain "no call failed"
else
  await notified "$quiet" || complain "the quiet-phone alert did not reach the service"
  notified 'string "desktop-entry" variant string "dovra"' || complain "no desktop-entry hint"
  case $row in
    tray | late) await badged || complain "the tray icon does not show the standing alert" ;;
    snilate) await sni_status NeedsAttention || complain "the item's status is '$(sni get Status)' while an alert stands" ;;
  esac
  messages | grep 'member=Notify' | grep -F "$quiet" | grep -q 'string "urgency" variant byte 1' ||
    complain "the alert's urgency is not the byte 1"
fi
[ -n "${DOVRA_DESKTOP_SHOTS:-}" ] && xwd -root -silent -out "$DOVRA_DESKTOP_SHOTS/$row.xwd"

# Closing the window: minimised without tray and service, else hidden; told
# once without a tray.
# On a busy machine the window manager can miss a key pressed the moment the
# window is activated: a close that changed nothing is pressed once more.
closed() { if [ "$row" = bare ]; then iconic; else test -z "$(shown Tavrin)"; fi; }
press Tavrin alt+F4
await closed || { [ "$(wm_state Tavrin)" = Normal ] && press Tavrin alt+F4; }
background="Tavrin 仍在后台接收数据"
if [ "$row" = bare ]; then
  await iconic || complain "the closed window is '$(wm_state Tavrin)', not minimised"
else
  await test -z "$(shown Tavrin)" || complain "the closed window is still shown"
  if [ "$row" = service ] || [ "$row" = gone ]; then
    await notified "$background" || complain "the first close was not told"
  fi
  # A notice's default action brings the window back; closed again, it is
  # not told a second time.
  dunstctl action 0 || complain "dunstctl action failed"
  await is_shown Tavrin || complain "the notice's default action did not open the window"
  press Tavrin alt+F4
  await closed || { [ "$(wm_state Tavrin)" = Normal ] && press Tavrin alt+F4; }
  await test -z "$(shown Tavrin)" || complain "the window closed again is still shown"
  sleep 0.5
  told=$(messages | grep 'member=Notify' | grep -cF "$background" || true)
  want=0
  case $row in service | gone) want=1 ;; esac
  [ "$told" = "$want" ] || complain "the close was told $told times, want $want"
fi

# Still receiving: a new batch is acknowledged and stored, which ends the
# quiet spell and closes its notification.
sed 's/3F2504E0-4F89-41D3-9A0C-0305E82C3301/3F2504E0-4F89-41D3-9A0C-0305E82C3302/' "$batch" >"$out/next.json"
HOME=$home "$send" 127.0.0.1 "$out/next.json" 2>"$out/send.err" || complain "after the close: $(cat "$out/send.err")"
[ "$(samples)" = 2 ] || complain "stored batches: $(samples)"
if [ "$row" != bare ]; then
  await eval 'messages | grep -q member=CloseNotification' || complain "the quiet-phone notice was not closed"
  case $row in
    tray | late) await plain || complain "the tray icon still shows an alert" ;;
    snilate) await sni_status Active || complain "the item's status is '$(sni get Status)' after a batch" ;;
  esac
fi
# The host's click on Dovra's own item opens the closed window (Qt's own
# item, from the start, opens the tray menu instead).
case $row in
  snilate)
    item=$(awk '{ print $1; exit }' "$out/sni.log")
    dbus-send --session --type=method_call --dest="$item" /StatusNotifierItem \
      org.kde.StatusNotifierItem.Activate int32:0 int32:0 || complain "Activate failed"
    await is_shown Tavrin || complain "Activate did not open the window"
    ;;
esac

# A second start brings the window back, and "查看数据…" opens the data window.
# It comes with a launcher's startup id, whose time is the X server's now
# (read back from a property change on the root): the window is named for
# the launch, becomes the active one, and the launch is ended ("remove", in
# 20-byte pieces from that window).
xev -root -event property >"$out/xev.log" 2>&1 &
started+=($!)
sleep 0.3
xprop -root -f _DOVRA_TEST_CLOCK 8s -set _DOVRA_TEST_CLOCK now
await grep -q '_DOVRA_TEST_CLOCK' "$out/xev.log" || complain "no time from the X server"
now=$(grep -A2 '_DOVRA_TEST_CLOCK' "$out/xev.log" | sed -n 's/.*time \([0-9]*\),.*/\1/p' | head -n 1)
launch_id="menu/dovra/4242-0-xvfb_TIME${now:-0}"
(DESKTOP_STARTUP_ID=$launch_id run_app) 2>"$out/second.err" &
second=$!
if await ended "$second"; then
  wait "$second" || complain "a second start failed: $(cat "$out/second.err")"
else
  complain "a second start keeps running"
  kill "$second"
fi
await is_shown Tavrin || complain "a second start did not bring the window back"
[ "$(wm_state Tavrin)" = Normal ] || complain "after a second start the window is '$(wm_state Tavrin)'"
window=$(shown Tavrin)
if [ -n "$window" ]; then
  named=$(xprop -id "$window" _NET_STARTUP_ID)
  [ "$named" = "_NET_STARTUP_ID(UTF8_STRING) = \"$launch_id\"" ] ||
    complain "the window is not named for the launch: $named"
  hex=$(printf '0x%x' "$window")
  active() { xprop -root _NET_ACTIVE_WINDOW | grep -q "# $hex\$"; }
  await active || complain "the raised window is not the active one: $(xprop -root _NET_ACTIVE_WINDOW)"
  # "remove: ID=" and the id, with its closing NUL.
  pieces=$(((11 + ${#launch_id} + 1 + 19) / 20))
  from_window() { grep -A1 "ClientMessage event.*window $hex," "$out/xev.log" | grep -c "($1)" || true; }
  ended_launch() { [ "$(from_window _NET_STARTUP_INFO_BEGIN)" = 1 ] &&
    [ "$(from_window _NET_STARTUP_INFO)" = $((pieces - 1)) ]; }
  await ended_launch || complain "the launch was not ended: $(from_window _NET_STARTUP_INFO_BEGIN) first and $(from_window _NET_STARTUP_INFO) further pieces of $pieces"
fi
# From the first button, back past "退出" and "打开数据文件夹".
press Tavrin shift+Tab shift+Tab shift+Tab space
await is_shown 数据 || complain "查看数据… did not open the data window"
# Qt's bus connection warns when a name's owner changes while its own
# question for that owner is on the way (the bus starting the notification
# daemon just as Dovra asks). The row's other checks show what matters:
# the notices still arrive and close. That one line is let through.
said=$(grep -v "^QDBusConnection: name '[^']*' had owner '[^']*' but we thought it was '[^']*'\$" \
  "$out/err" || true)
[ -n "$said" ] && complain "Dovra said: $said"
exit $fail
