#!/usr/bin/env bash
# shmmgr_fixture.sh start|stop <shmmgr> <installation> <state-prefix>
# Starts the shared-memory manager stand-in for one installation in the
# background and waits (10 s at most) for its "ready" line; stop ends it and
# waits (10 s at most) for it to remove its objects. The process id is kept in
# <state-prefix>.pid, its output in <state-prefix>.out. Its system folder,
# registry folder and performance mapping are names of its own below
# <state-prefix>.machine, as a test program's are.
set -u
action=$1 prog=$2 inst=$3 state=$4
pidfile=$state.pid
machine=$state.machine

ours() {  # the recorded process still runs the stand-in
  [ -f "$pidfile" ] || return 1
  local pid
  pid=$(cat "$pidfile")
  [ -n "$pid" ] && grep -q shmmgr "/proc/$pid/cmdline" 2>/dev/null
}

stop_it() {
  ours || { rm -f "$pidfile"; return 0; }
  local pid
  pid=$(cat "$pidfile")
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$pidfile"; return 0; }
    sleep 0.1
  done
  echo "shmmgr $pid did not stop" >&2
  return 1
}

case $action in
  start)
    stop_it || exit 1
    mkdir -p "$(dirname "$state")"
    rm -rf "$machine" && mkdir -p "$machine/system" "$machine/registry"
    TSE=$inst TOLM_SYSTEM_DIR=$machine/system TOLM_REGISTRY_DIR=$machine/registry \
      TOLM_PERF_DATA=/$(printf '%s' "$machine" | tr '/A-Z' '_a-z').perf setsid "$prog" </dev/null >"$state.out" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 100); do
      grep -q '^ready' "$state.out" 2>/dev/null && exit 0
      ours || break
      sleep 0.1
    done
    echo "shmmgr did not get ready:" >&2
    cat "$state.out" >&2
    stop_it
    exit 1
    ;;
  stop)
    stop_it && rm -rf "$machine"
    ;;
  *)
    echo "usage: $0 start|stop <shmmgr> <installation> <state-prefix>" >&2
    exit 2
    ;;
esac
