#!/usr/bin/env bash
# demo-install.sh <build> <demo>: makes the demo installation in <demo> from
# the build folder <build> (scripts/demo.sh calls it with build/release and
# build/demo; <demo>/../release must be that build for the wrapper). install/
# is a copy of the build's test installation (without what its tests logged)
# whose ten report-definition tables are served by the stand-in database
# driver from install/data/demo.db, written from testdata/data/demo.sql, with
# the demo user; system/ holds the performance library stand-in; <demo>/lanmor
# is scripts/demo-wrapper.sh. Made again, an installation gets these files
# anew and keeps every other one: the user's own files beside them, inside the
# installation too (a new report's script, an edited SQL text), stay as they
# are. Runs of <demo>/lanmor in progress end first (a run started while this
# script waits for them is waited for too: a shared hold of a lock is granted
# beside a waiting request to hold it alone; a run started once it holds the
# lock waits until the installation is made): the installation is made again
# while no run uses it, so every run finds a whole one. A manager of the
# installation that still runs is stopped first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
demo=$2
# The installation's files name its folder (TSE): a blank, ';', '!' or ':' in
# its path would be taken for a separator, an alternative or a host there, and
# no run could work in it.
case $(realpath -m -s "$demo") in
  *[[:space:]\;!:]*)
    echo "demo-install.sh: the path of $demo holds a blank, ';', '!' or ':', which the installation cannot name; no installation is made" >&2
    exit 1
    ;;
esac
mkdir -p "$demo"
here=$(cd "$demo" && pwd)
# The wrapper's locks (scripts/demo-wrapper.sh): each run holds .users shared
# from its start to its end, and starts or stops the manager under .lock.
exec 9>>"$here/.users" 7>>"$here/.lock"
if ! flock -x -n 9; then
  echo "demo-install.sh: waiting for the runs of $here/lanmor in progress to end" >&2
  flock -x 9
fi
flock -x 7
# The manager of an earlier demo installation, if one still runs, ends here,
# and so does the demo's performance mapping (named as the wrapper names it).
if pid=$(cat "$here/shmmgr.pid" 2>/dev/null) &&
   tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "TSE=$here/install"; then
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
fi
rm -f "$here/shmmgr.pid" "/dev/shm/$(printf '%s' "$here" | tr '/A-Z' '_a-z').perf"
# A process of a run that was killed (its driver ends a moment after the
# program) may still use the installation: it is waited for (10 s at most), and
# while one is left the installation stays as it is.
demo_processes() {
  local p v stat
  for p in /proc/[0-9]*; do
    [ -O "$p" ] || continue
    while IFS= read -r -d '' v; do
      if [ "$v" = "LANMOR_DEMO_RUN=$here" ]; then
        # An ended process that is not yet waited for (a zombie) counts as ended.
        read -r stat <"$p/stat" && stat=${stat##*) } && [ "${stat%% *}" != Z ] && printf ' %s' "${p#/proc/}"
        break
      fi
    done 2>/dev/null <"$p/environ"
  done
  return 0
}
left=
for _ in $(seq 100); do
  left=$(demo_processes)
  [ -z "$left" ] && break
  sleep 0.1
done
if [ -n "$left" ]; then
  echo "demo-install.sh: processes of a run of $here/lanmor still run (process$left); the installation is left as it is" >&2
  exit 1
fi
mkdir -p "$demo/install/log" "$demo/tmp" "$demo/registry" "$demo/system/tolm/bin"
# Every part of the test installation but its log folder, over what is there.
for entry in "$build/testinstall"/* "$build/testinstall"/.[!.]*; do
  [ -e "$entry" ] || continue
  [ "$(basename "$entry")" = log ] && continue
  cp -r "$entry" "$demo/install/"
done
# The tabledef line of the ten tables names the demo's SQLite file (right after
# the copy, so that the database written before serves them if the one below
# is not written), and the demo user (a super user of the package combination
# b61, so that no database roles are needed).
sed -i 's|^\(ttaad110,ttadv111,.*:\*:oracle\)(lanmor)$|\1(${TSE}/data/demo.db)|' "$demo/install/lib/tabledef6.2"
grep -q 'oracle(${TSE}/data/demo.db)$' "$demo/install/lib/tabledef6.2" || {
  echo "the tabledef line of the report tables was not found" >&2
  exit 1
}
printf '# The demo user.\nusertype: S\nlanguage: 2\npacc: b61\ncompnr: 0\n' >"$demo/install/lib/user/u/udemo"
"$build/tools/dbdriver/mksqlite" "$top/testdata/data/demo.sql" "$demo/install/data/demo.db"
cp "$build/tools/tperfdll/tperfdll.so" "$demo/system/tolm/bin/"
# The wrapper is put in place by a rename: a run started before (which waits
# above, or has just ended) goes on reading the script it began with.
cp "$top/scripts/demo-wrapper.sh" "$demo/.lanmor.new"
chmod +x "$demo/.lanmor.new"
mv -f "$demo/.lanmor.new" "$demo/lanmor"
