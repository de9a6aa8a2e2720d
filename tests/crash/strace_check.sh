#!/usr/bin/env bash
# Sets one recording beside strace's view of the same run: the app runs
# under strace with the interposer loaded, and the operations under its
# home folder are counted both ways, by kind. Any difference, or a call
# under the home folder that changes a file and that the recorder does not
# know, fails the check.
#
# usage: strace_check.sh CRASH_EXPLORE APP RECORDER
# Uses port 8788. Exit 77 (skipped) without strace.
set -euo pipefail
explore=$1 app=$2 recorder=$3
command -v strace >/dev/null || { echo "strace is not installed (apt-get install strace)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$explore" "$app" "$recorder" --states 1 --restarts 0 --batches 5 --trace "$work/trace" \
  --keep "$work/run" >"$work/explored" 2>&1 || { cat "$work/explored"; exit 1; }
read -r home _ <"$work/run/about"
# The recorder's counts, as crash_explore prints them ("  write 4118").
awk '/^recording:/ { on = 1; next } on && /^  / { n = $NF; $NF = ""; sub(/^ +/, ""); sub(/ +$/, ""); print $0, n; next } on { exit }' \
  "$work/explored" | sort >"$work/recorded"

# strace's, from the same run. An unfinished call is joined to its resumption.
awk -v home="$home" '
  function under(text) { return index(text, home "/") > 0 || index(text, home "\"") > 0 || index(text, home ">") > 0 }
  / <unfinished \.\.\.>$/ { sub(/ <unfinished \.\.\.>$/, ""); pending[$1] = $0; next }
  /<\.\.\. [a-z0-9_]+ resumed>/ { rest = $0; sub(/^.*resumed>/, "", rest); $0 = pending[$1] rest }
  {
    if (!match($0, /^[0-9]+ +[a-z0-9_]+\(/)) next
    call = substr($0, RSTART, RLENGTH - 1); sub(/^[0-9]+ +/, "", call)
    result = $0; sub(/^.*\) += /, "", result); sub(/<.*$/, "", result); sub(/ .*$/, "", result)
    ok = result ~ /^[0-9]+$/
    first = $0; sub(/^[^(]*\(/, "", first); sub(/,.*$/, "", first)
    fileFirst = index(first, "<" home "/") > 0 || index(first, "<" home ">") > 0
    if (!ok) next
    if (call ~ /^(open|openat|openat2|creat)$/ && under($0)) { print "open"; next }
    if (call ~ /^(write|pwrite64|writev|pwritev|pwritev2)$/ && fileFirst) { if (result > 0) print "write"; next }
    if (call ~ /^(write|writev|sendmsg|sendto)$/ && first ~ /socket:\[/ && result == 36) { print "reply"; next }
    if (call ~ /^(fsync|fdatasync)$/ && fileFirst) { print call; next }
    if (call ~ /^(ftruncate|truncate)$/ && under($0)) { print "truncate"; next }
    if (call ~ /^(rename|renameat|renameat2)$/ && under($0)) { print "rename"; next }
    if (call ~ /^(unlink|unlinkat)$/ && under($0)) { print ($0 ~ /AT_REMOVEDIR/ ? "rmdir" : "unlink"); next }
    if (call ~ /^rmdir$/ && under($0)) { print "rmdir"; next }
    if (call ~ /^(mkdir|mkdirat)$/ && under($0)) { print "mkdir"; next }
    if (call ~ /^(link|linkat)$/ && under($0)) { print "link"; next }
    if (call ~ /^(sync|syncfs)$/) { print "sync"; next }
    # Changes the model leaves out on purpose: times and modes.
    if (call ~ /^(futimens|utimensat|fchmod|fchmodat|chmod|fchown|chown|fchownat)$/ && under($0)) { print "not modelled: " call; next }
    if (call ~ /^(fallocate|copy_file_range|sendfile|symlink|symlinkat|mknod|mknodat|fsetxattr|setxattr)$/ && under($0)) { print "unknown to the recorder: " call }
  }' "$work/trace" | sort | uniq -c | awk '{ n = $1; $1 = ""; sub(/^ /, ""); print $0, n }' >"$work/traced"

# The recorder tells created opens apart; strace counts them as opens.
awk '{ n = $NF; $NF = ""; sub(/ +$/, ""); if ($0 == "open created") $0 = "open"; sum[$0] += n }
     END { for (k in sum) print k, sum[k] }' "$work/recorded" | sort >"$work/recorded.sum"
echo "operation under the home folder: recorded / traced"
join -a1 -a2 -e 0 -o 0,1.2,2.2 <(sed 's/ \([0-9]*\)$/\t\1/' "$work/recorded.sum" | sort -t$'\t' -k1,1) \
  <(sed 's/ \([0-9]*\)$/\t\1/' "$work/traced" | sort -t$'\t' -k1,1) -t$'\t' >"$work/both"
fail=0
while IFS=$'\t' read -r what recorded traced; do
  mark=
  case $what in
    "not modelled: "*) mark=" (times and modes are not modelled)" ;;
    *) [ "$recorded" = "$traced" ] || { mark=" DIFFERS"; fail=1; } ;;
  esac
  echo "  $what: $recorded / $traced$mark"
done <"$work/both"
exit $fail
