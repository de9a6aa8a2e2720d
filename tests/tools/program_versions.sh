#!/usr/bin/env bash
# Every program answers --version with the project's version and --help
# with its usage; dovra answers both before anything starts: it needs no
# display, leaves the home and runtime folders empty and opens no socket.
#   program_versions.sh VERSION DOVRA DOVRA_SEND DOVRA_DATA
set -euo pipefail
version=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
problem() { echo "$*"; fail=1; }

# ask PROGRAM ARGUMENT...: runs it with an empty home and runtime folder and
# no display; its output lands in $work/out and $work/err.
ask() {
  rm -rf "$work/home" "$work/run"
  mkdir -m 700 "$work/home" "$work/run"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/run" "$@" >"$work/out" 2>"$work/err"
}

for program in "$@"; do
  name=$(basename "$program")
  for question in --version --help; do
    if ! ask "$program" "$question"; then problem "$name $question failed: $(cat "$work/err")"; fi
    [ ! -s "$work/err" ] || problem "$name $question wrote to standard error: $(cat "$work/err")"
    if [ "$question" = --version ]; then
      said=$(cat "$work/out")
      [ "$said" = "$name $version" ] || problem "$name --version said \"$said\", want \"$name $version\""
    else
      head -n1 "$work/out" | grep -q "^usage: $name " ||
        problem "$name --help starts \"$(head -n1 "$work/out")\""
      grep -q -- '--version' "$work/out" || problem "$name --help does not mention --version"
    fi
  done
done

# dovra's help names both its windows, the main one and the data window.
ask "$1" --help || true
grep -q 'two windows' "$work/out" && grep -q 'Tavrin' "$work/out" && grep -q '数据' "$work/out" ||
  problem "dovra --help does not name its two windows: $(cat "$work/out")"
# ... the option the start at login passes, and the state folder.
grep -q -- '--background' "$work/out" || problem "dovra --help does not name --background"
grep -q 'state/dovra' "$work/out" || problem "dovra --help does not name the state folder"

# dovra: other arguments are ignored, and so is what follows the question.
dovra=$1
for arguments in "--version" "--help" "--no-such-option --version" "--version --help"; do
  # shellcheck disable=SC2086  # the arguments are meant to split
  ask "$dovra" $arguments || problem "dovra $arguments failed (no display): $(cat "$work/err")"
  left=$(find "$work/home" "$work/run" -mindepth 1)
  [ -z "$left" ] || problem "dovra $arguments left files: $left"
  if [ "$arguments" = "--no-such-option --version" ]; then
    [ "$(cat "$work/out")" = "dovra $version" ] || problem "dovra $arguments said $(cat "$work/out")"
  fi
done

if command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null; then
  for question in --version --help; do
    # LeakSanitizer cannot run under a tracer; in sanitizer builds it stays off here.
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
      ask strace -f -qq -e trace=socket,bind,listen,connect -o "$work/calls" "$dovra" "$question" ||
      problem "dovra $question failed under strace"
    [ ! -s "$work/calls" ] || problem "dovra $question opened sockets: $(cat "$work/calls")"
  done
else
  echo "strace cannot trace here; the sockets of dovra --version are not checked"
fi
exit $fail
