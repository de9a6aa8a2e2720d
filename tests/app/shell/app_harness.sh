# Sourced by the tests that run the built app: start_app APP starts it with
# an empty home folder ($home, whose state folder holds the instance lock),
# its own runtime folder ($runtime, where the socket goes) and no display,
# waits until it listens on 8788, and stops it and removes $home when the
# test exits.
home=$(mktemp -d)
runtime=$home/run
mkdir -m 700 "$runtime"
pid=
stop_app() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap stop_app EXIT

start_app() {
  HOME=$home XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen "$1" 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/8788) 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || { echo "dovra exited early"; return 1; }
    sleep 0.1
  done
  echo "nothing listens on 8788"
  return 1
}
