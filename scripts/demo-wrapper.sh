#!/usr/bin/env bash
# build/demo/lanmor [arguments...] (scripts/demo.sh copies this script there):
# the report generator of build/release run in the demo installation beside it:
# TSE=<here>/install, USER=demo, TSE_TMP=<here>/tmp, the demo's own system folder
# (<here>/system, which holds the performance library stand-in), registry folder
# (<here>/registry) and performance mapping, so that nothing of the machine is
# used or left. The shared-memory manager stand-in is started for the
# installation when none runs for it (its output in <here>/shmmgr.out); the last
# run that ends stops it and removes the demo's performance mapping. The
# arguments go to the program unchanged; the status is the program's.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
release=$(cd "$here/../release" 2>/dev/null && pwd) || {
  echo "lanmor demo: no build in $here/../release (run scripts/demo.sh)" >&2
  exit 127
}
program=$release/logic/lanmor/lanmor
manager=$release/tools/shmmgr/shmmgr
export TSE=$here/install USER=demo TSE_TMP=$here/tmp
export TOLM_SYSTEM_DIR=$here/system TOLM_REGISTRY_DIR=$here/registry
# The system names objects after paths: '/' as '_', letters lower-cased.
perf_name=$(printf '%s' "$here" | tr '/A-Z' '_a-z').perf
export TOLM_PERF_DATA=/$perf_name
pidfile=$here/shmmgr.pid

# The recorded manager runs, for this installation.
manager_runs() {
  local pid
  pid=$(cat "$pidfile" 2>/dev/null) && [ -n "$pid" ] || return 1
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "TSE=$TSE"
}

start_manager() {
  setsid "$manager" </dev/null >"$here/shmmgr.out" 2>&1 9>&- &
  echo $! >"$pidfile"
  for _ in $(seq 100); do
    grep -q '^ready' "$here/shmmgr.out" 2>/dev/null && return 0
    manager_runs || break
    sleep 0.1
  done
  echo "lanmor demo: the shared-memory manager did not start:" >&2
  cat "$here/shmmgr.out" >&2
  stop_manager
  return 1
}

stop_manager() {
  if manager_runs; then
    local pid
    pid=$(cat "$pidfile")
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$pidfile" "/dev/shm/$perf_name"
}

# Every run holds the lock shared while the program runs; starting the manager
# and stopping it happen under the lock held alone, so that the last run to end
# stops it.
exec 9>>"$here/.lock"
flock -x 9
if ! manager_runs; then
  start_manager || exit 1
fi
flock -s 9
finish() {
  if flock -x -n 9; then
    stop_manager
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM
status=0
(exec -a lanmor "$program" "$@" 9>&-) || status=$?
exit $status
