#!/usr/bin/env bash
# Sets everything up, builds the program (build/release) and makes the demo
# installation in build/demo/: install/ is a copy of the build tree's test
# installation whose ten report-definition tables are served by the stand-in
# database driver (tools/dbdriver) from install/data/demo.db, written from
# testdata/data/demo.sql, with the demo user; system/ holds the performance
# library stand-in (tools/tperfdll); build/demo/lanmor runs the program there
# (scripts/demo-wrapper.sh). Then the program shows its version, its usage, and
# generates the demo report into build/demo/rpt000001.4gl. Each status is
# printed; the script fails only on a status not expected. The build's output
# is in build/release/build.log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=$top/build/release
mkdir -p "$build"
echo "== building build/release (its output in build/release/build.log)"
if ! "$top/scripts/build.sh" "$build" Release >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log"
  exit 1
fi

demo=$top/build/demo
# The manager of an earlier demo installation, if one still runs, ends with it.
if pid=$(cat "$demo/shmmgr.pid" 2>/dev/null) &&
   tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "TSE=$demo/install"; then
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
fi
rm -rf "$demo"
mkdir -p "$demo/install" "$demo/tmp" "$demo/registry" "$demo/system/tolm/bin"
cp -r "$build/testinstall/." "$demo/install/"
rm -rf "$demo/install/log" && mkdir "$demo/install/log"  # without what the tests logged there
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

failed=0
step() {  # step <expected status> <arguments...>
  local expected=$1 status=0
  shift
  echo "== lanmor${*:+ $*}"
  "$demo/lanmor" "$@" || status=$?
  echo "== status $status (expected $expected)"
  [ "$status" = "$expected" ] || failed=1
}
cd "$top"
step 0 -V
step 1
step 0 2tdB61Oa7std1slsrpt000001 -o build/demo/rpt000001.4gl
if [ -e build/demo/rpt000001.4gl ]; then
  echo "== the generated program is build/demo/rpt000001.4gl"
  echo "== to generate it again: build/demo/lanmor 2tdB61Oa7std1slsrpt000001 -o build/demo/rpt000001.4gl"
else
  echo "== no program written"
fi
exit $failed
