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

ended() {  # ended <pid>: gone, or a zombie nobody has reaped yet
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}
fail() {
  echo "$*" >&2
  "$fixture" stop "$prog" "$inst" "$state" >/dev/null 2>&1
  rm -rf "$work"
  exit 1
}

rm -rf "$work" && mkdir -p "$inst" || exit 1
for i in $(seq "$n"); do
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
