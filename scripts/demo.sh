#!/usr/bin/env bash
# Sets everything up, builds what the demo runs in build/release (the program,
# the stand-ins of the shared-memory manager, the database driver and the
# performance library, the fixture builders and the test installation; the
# whole build and the tests come from scripts/build.sh alone) and makes the
# demo installation in build/demo/ (scripts/demo-install.sh: install/ with its
# database install/data/demo.db written from testdata/data/demo.sql, and
# build/demo/lanmor, which runs the program there, scripts/demo-wrapper.sh).
# An earlier build/demo keeps every file that this script did not make. Then
# the program shows its version, its usage, and generates the demo report into
# build/demo/rpt000001.4gl. Each status is printed; the script fails only on a
# status not expected. The build's output is in build/release/build.log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=$top/build/release
mkdir -p "$build"
echo "== building the demo's programs in build/release (its output in build/release/build.log)"
targets="lanmor shmmgr dbdriver mksqlite tperfdll mkinstall dict_files zss_files"
if ! TARGETS=$targets "$top/scripts/build.sh" "$build" Release >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log"
  exit 1
fi
demo=$top/build/demo
"$top/scripts/demo-install.sh" "$build" "$demo"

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
