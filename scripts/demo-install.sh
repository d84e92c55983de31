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
# are. A manager of the installation that still runs is stopped first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
demo=$2
# The manager of an earlier demo installation, if one still runs, ends here.
if pid=$(cat "$demo/shmmgr.pid" 2>/dev/null) &&
   tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "TSE=$(cd "$demo" && pwd)/install"; then
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
fi
mkdir -p "$demo/install/log" "$demo/tmp" "$demo/registry" "$demo/system/tolm/bin"
# Every part of the test installation but its log folder, over what is there.
for entry in "$build/testinstall"/* "$build/testinstall"/.[!.]*; do
  [ -e "$entry" ] || continue
  [ "$(basename "$entry")" = log ] && continue
  cp -r "$entry" "$demo/install/"
done
# The demo's SQLite file, named in the tabledef line of the ten tables, and the
# demo user (a super user of the package combination b61, so that no database
# roles are needed).
"$build/tools/dbdriver/mksqlite" "$top/testdata/data/demo.sql" "$demo/install/data/demo.db"
sed -i 's|^\(ttaad110,ttadv111,.*:\*:oracle\)(lanmor)$|\1(${TSE}/data/demo.db)|' "$demo/install/lib/tabledef6.2"
grep -q 'oracle(${TSE}/data/demo.db)$' "$demo/install/lib/tabledef6.2" || {
  echo "the tabledef line of the report tables was not found" >&2
  exit 1
}
printf '# The demo user.\nusertype: S\nlanguage: 2\npacc: b61\ncompnr: 0\n' >"$demo/install/lib/user/u/udemo"
cp "$build/tools/tperfdll/tperfdll.so" "$demo/system/tolm/bin/"
cp "$top/scripts/demo-wrapper.sh" "$demo/lanmor"
chmod +x "$demo/lanmor"
