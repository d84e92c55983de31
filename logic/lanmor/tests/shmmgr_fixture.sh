#!/usr/bin/env bash
# shmmgr_fixture.sh start|stop <shmmgr> <installation> <state-prefix>
# Starts the shared-memory manager stand-in for one installation in the
# background and waits (10 s at most) for its "ready" line; stop ends it and
# waits (10 s at most) for it to remove its objects. The manager's process id
# is kept in <state-prefix>.pid, its output in <state-prefix>.out. Its system
# folder, registry folder and performance mapping are names of its own below
# <state-prefix>.machine, as a test program's are. A watcher in a session of its
# own stops the manager as stop would once the runner that started the fixture
# (this script's parent) is gone without stopping it (an interrupted run).
set -u
action=$1 prog=$2 inst=$3 state=$4
pidfile=$state.pid
machine=$state.machine
exe=$(readlink -f "$prog")

# runs_manager <pid>: the process runs the manager's program (once it has
# started it: before its exec a child is still this shell).
runs_manager() {
  local link
  link=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  [ "${link% (deleted)}" = "$exe" ]
}

# alive <pid>: the process has not ended (an ended child stays a zombie until
# this shell waits for it).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

ours() {  # the recorded process is the manager
  local pid
  pid=$(cat "$pidfile" 2>/dev/null) && [ -n "$pid" ] && runs_manager "$pid"
}

stop_it() {
  ours || { rm -f "$pidfile"; return 0; }
  local pid
  pid=$(cat "$pidfile")
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 500); do
    alive "$pid" || { rm -f "$pidfile"; return 0; }
    sleep 0.02
  done
  echo "shmmgr $pid did not stop" >&2
  return 1
}

# watch <runner pid> <manager pid>: waits while both run; a manager that
# outlives its runner is stopped, unless a later start has taken its place.
watch_runner() {
  local runner=$1 pid=$2
  while alive "$runner"; do
    alive "$pid" || return 0
    sleep 0.5
  done
  [ "$(cat "$pidfile" 2>/dev/null)" = "$pid" ] && stop_it && rm -rf "$machine"
}

case $action in
  watch)
    watch_runner "$5" "$6"
    ;;
  start)
    stop_it || exit 1
    mkdir -p "$(dirname "$state")"
    rm -rf "$machine" && mkdir -p "$machine/system" "$machine/registry"
    : >"$state.out"  # emptied here: the child opens it only after the fork
    # This shell has no job control, so the background child is no process
    # group leader and setsid makes its session in place: the child's process
    # id is the manager's.
    TSE=$inst TOLM_SYSTEM_DIR=$machine/system TOLM_REGISTRY_DIR=$machine/registry \
      TOLM_PERF_DATA=/$(printf '%s' "$machine" | tr '/A-Z' '_a-z').perf setsid "$prog" </dev/null >"$state.out" 2>&1 &
    pid=$!
    # The manager says "ready" once its region exists, or ends.
    for _ in $(seq 100); do
      if grep -qx ready "$state.out" 2>/dev/null && alive "$pid"; then
        if ! runs_manager "$pid"; then
          echo "shmmgr: process $pid is not the manager" >&2
          kill -TERM "$pid" 2>/dev/null
          exit 1
        fi
        echo "$pid" >"$pidfile"
        setsid "$0" watch "$prog" "$inst" "$state" "$PPID" "$pid" </dev/null >/dev/null 2>&1 &
        exit 0
      fi
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then
      echo "shmmgr did not get ready within 10 s:" >&2
      echo "$pid" >"$pidfile"
      stop_it
    else
      wait "$pid"
      echo "shmmgr ended with status $? before it was ready:" >&2
    fi
    cat "$state.out" >&2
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
