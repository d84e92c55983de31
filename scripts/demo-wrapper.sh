#!/usr/bin/env bash
# build/demo/lanmor [arguments...] (scripts/demo.sh copies this script there):
# the report generator of build/release run in the demo installation beside it:
# TSE=<here>/install, USER=demo, TSE_TMP=<here>/tmp, the demo's own system folder
# (<here>/system, which holds the performance library stand-in), registry folder
# (<here>/registry) and performance mapping, so that nothing of the machine is
# used or left. The shared-memory manager stand-in is started for the
# installation when none runs for it (its output in <here>/shmmgr.out); the
# last run that ends stops it and removes the demo's performance mapping, once
# every process of the runs (a driver that outlives a killed program) has
# ended. Runs do not overlap: a run waits on the lock <here>/.run until the
# program of the run before it has ended.
# The arguments go to the program unchanged; the status is the program's, also
# after the terminal's interrupt (which the program ignores once it has begun
# the generation) and after SIGTERM or SIGHUP, which go to the program.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
release=$(cd "$here/../release" 2>/dev/null && pwd -P) || {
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

# runs_manager <pid>: the process runs the manager's program (once it has
# started it: before its exec a child is still this shell).
runs_manager() {
  local link
  link=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  [ "${link% (deleted)}" = "$manager" ]
}

# alive <pid>: the process has not ended (an ended child stays a zombie until
# this shell waits for it).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The recorded manager runs, for this installation.
manager_runs() {
  local pid
  pid=$(cat "$pidfile" 2>/dev/null) && [ -n "$pid" ] && runs_manager "$pid" || return 1
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "TSE=$TSE"
}

# Until its program runs, the terminal's interrupt, SIGTERM and SIGHUP end a
# run (its EXIT trap then ends what it has started). A signal ignored when the
# wrapper started stays ignored all along: the shell sets no trap for it, and
# no trap is ever reset to the default action (which would end that ignore).
before_program_traps() {
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# Starts the manager and waits (10 s at most) for what it says: "ready" once
# its region exists, or its end. A script has no job control, so the background
# child is no process group leader and setsid makes its session in place: the
# child's process id is the manager's. A run interrupted meanwhile stops the
# manager it started.
start_manager() {
  local pid status
  : >"$here/shmmgr.out"  # emptied here: the child opens it only after the fork
  setsid "$manager" </dev/null >"$here/shmmgr.out" 2>&1 7>&- 8>&- 9>&- &
  pid=$!
  trap 'kill -TERM "$pid" 2>/dev/null; exit 130' INT
  trap 'kill -TERM "$pid" 2>/dev/null; exit 143' TERM
  trap 'kill -TERM "$pid" 2>/dev/null; exit 129' HUP
  start_wait "$pid"
  status=$?
  before_program_traps
  return $status
}

# start_wait <pid>: the wait of start_manager.
start_wait() {
  local pid=$1 status
  for _ in $(seq 100); do
    if grep -qx ready "$here/shmmgr.out" 2>/dev/null && alive "$pid"; then
      if runs_manager "$pid"; then
        echo "$pid" >"$pidfile"
        return 0
      fi
      echo "lanmor demo: process $pid is not the shared-memory manager" >&2
      kill -TERM "$pid" 2>/dev/null
      return 1
    fi
    alive "$pid" || break
    sleep 0.1
  done
  if alive "$pid"; then
    echo "lanmor demo: the shared-memory manager did not get ready within 10 s:" >&2
    echo "$pid" >"$pidfile"
    stop_manager
  else
    status=0
    wait "$pid" || status=$?
    echo "lanmor demo: the shared-memory manager ended with status $status before it was ready:" >&2
  fi
  cat "$here/shmmgr.out" >&2
  return 1
}

# Waits (10 s at most) until no process of a program run here is left: a
# driver of a program that was killed ends on its own a moment later, and the
# performance library it has loaded would make the mapping again. The program
# and what it starts carry LANMOR_DEMO_RUN=<here> in their environment.
wait_for_demo_processes() {
  local p v left
  for _ in $(seq 100); do
    left=0
    for p in /proc/[0-9]*; do
      [ -O "$p" ] || continue
      # Read with the shell's own builtins, which start no process.
      while IFS= read -r -d '' v; do
        if [ "$v" = "LANMOR_DEMO_RUN=$here" ]; then
          alive "${p#/proc/}" && left=1
          break
        fi
      done 2>/dev/null <"$p/environ"
      [ $left = 1 ] && break
    done
    [ $left = 0 ] && return 0
    sleep 0.1
  done
}

stop_manager() {
  if manager_runs; then
    local pid
    pid=$(cat "$pidfile")
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 500); do
      alive "$pid" || break
      sleep 0.02
    done
  fi
  rm -f "$pidfile" "/dev/shm/$perf_name"
}

# Three locks. Each run holds <here>/.users shared from before it looks for the
# manager to its end; the manager is started and stopped under <here>/.lock
# held alone; the programs of two runs never run side by side: a run holds
# <here>/.run alone while its program runs. At its end, under .lock, a run
# tries without waiting to change its shared hold of .users into one alone.
# flock makes that change by dropping the shared lock first, so another run
# may take .users shared in between, and a try that fails leaves the run
# without .users. Both are harmless there: the run is ending, and it stops the
# manager only when it gets .users alone (no other run holds it, and none can
# take it until this run has ended); while another run holds .users shared,
# the manager stays for it.
finish() {
  exec 8>&-
  flock -x 7
  if flock -x -n 9; then
    wait_for_demo_processes
    stop_manager
  fi
}
exec 9>>"$here/.users" 7>>"$here/.lock" 8>>"$here/.run"
trap finish EXIT
before_program_traps
flock -s 9
flock -x 7
if ! manager_runs; then
  start_manager || exit 1
fi
flock -u 7
flock -x 8
# The program runs as a child that this shell waits for, so that SIGTERM and
# SIGHUP reach it at once; the terminal's interrupt reaches it anyway (the
# same process group), here it only ends the wait, which goes on until the
# program has ended. A child started in the background would ignore the
# interrupt (and SIGQUIT) from its start: env sets both back. The program
# holds the lock .run too (the same open file), so that no other run's
# program starts before it has ended, even when this shell is gone first.
child=
trap : INT
trap 'kill -TERM "$child" 2>/dev/null' TERM
trap 'kill -HUP "$child" 2>/dev/null' HUP
env --default-signal=INT,QUIT LANMOR_DEMO_RUN="$here" bash -c 'exec -a lanmor "$0" "$@"' "$program" "$@" <&0 7>&- 9>&- &
child=$!
while :; do
  wait "$child"
  kill -0 "$child" 2>/dev/null || break
done
# The program's status, which the shell keeps for an ended child.
status=0
wait "$child" || status=$?
exit $status
