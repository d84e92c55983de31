#!/usr/bin/env bash
# shmmgr_fixture_test.sh <fixture> <shmmgr> <work-folder> [count]: starts and
# stops the shared-memory manager through the fixture count times (default 25)
# for an installation of its own below the work folder. After each start the
# recorded process is the manager and its region exists; after each stop the
# manager has ended and its region is gone. The work folder is removed at the end.
set -u
fixture=$1 prog=$2 work=$3 n=${4:-25}
inst=$work/inst state=$work/state
exe=$(readlink -f "$prog")
# The region's mapping, named after the installation's shm_param file.
region=/dev/shm/$(printf '%s' "$inst/lib/shm_param" | tr '/A-Z' '_a-z').0
# The text the system names objects by for the work folder.
stem=$(printf '%s' "$work" | tr '/A-Z' '_a-z')

ended() {  # ended <pid>: gone, or a zombie nobody has reaped yet
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}
# fail <message>: stops the manager as the fixture does; one that ignored
# SIGTERM is killed. What a killed manager leaves in /dev/shm (its region, its
# semaphores, the performance mapping of its machine folder: all named after
# paths below the work folder) is removed with the work folder.
fail() {
  echo "$*" >&2
  local p=${pid:-}
  [ -n "$p" ] || p=$(cat "$state.pid" 2>/dev/null)
  "$fixture" stop "$prog" "$inst" "$state" >/dev/null 2>&1
  if [ -n "$p" ] && ! ended "$p"; then
    link=$(readlink "/proc/$p/exe" 2>/dev/null) && [ "${link% (deleted)}" = "$exe" ] && kill -KILL "$p" 2>/dev/null
  fi
  rm -f "$region" /dev/shm/*"$stem"[_.]*
  rm -rf "$work"
  exit 1
}

rm -rf "$work" && mkdir -p "$inst" || exit 1
for i in $(seq "$n"); do
  pid=
  "$fixture" start "$prog" "$inst" "$state" || fail "start $i failed"
  pid=$(cat "$state.pid")
  link=$(readlink "/proc/$pid/exe")
  [ "${link% (deleted)}" = "$exe" ] || fail "start $i: process $pid ($link) is not the manager"
  [ -e "$region" ] || fail "start $i: $region does not exist"
  "$fixture" stop "$prog" "$inst" "$state" || fail "stop $i failed"
  ended "$pid" || fail "stop $i: process $pid still runs"
  [ -e "$region" ] && fail "stop $i: $region is still there"
done
rm -rf "$work"
echo "$n starts and stops"
