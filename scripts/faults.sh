#!/usr/bin/env bash
# Runs the whole fault-injection loops (LANMOR_FAULTS=full): every test case
# whose suite is "Faults" (testsupport/faults.h) in the release build, each
# scenario's calls counted, then each call number failing in turn (every file,
# socket and process call, allocations every n up to 2000 and every 7th
# beyond), in the client and in the stand-ins. $JOBS cases run at a time
# (default 4); a case may take an hour, so the loops have a release build
# folder of their own ($BUILD, default build/faults) whose CTest time limit is
# raised to 2 hours (LANMOR_TEST_TIMEOUT). The test command (scripts/test.sh)
# runs the bounded form of the same cases. Each scenario's counts, runs and
# findings are printed at the end ("<scenario>: <kind> <calls> (<runs> runs,
# <hit> hit) ..."), and the run fails when a case failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build/faults}
"$top/scripts/setup.sh" || exit 1
mkdir -p "$build"
echo "== building $build"
if ! JOBS=${BUILD_JOBS:-6} "$top/scripts/build.sh" "$build" Release -DLANMOR_TEST_TIMEOUT=7200 >"$build/faults-build.log" 2>&1; then
  tail -n 40 "$build/faults-build.log"
  exit 1
fi
log=$build/faults.log report=$build/faults.report
rm -f "$report"
echo "== the whole loops ($(date +%T)); their output in $log, the scenarios' summaries in $report"
LANMOR_FAULTS=full LANMOR_FAULTS_REPORT=$report LANMOR_TEST_CASE_TIMEOUT=7200 \
  ctest --test-dir "$build" -j "${JOBS:-4}" -R 'Faults' --timeout 7200 --output-on-failure >"$log" 2>&1
status=$?
echo "== scenarios ($(date +%T))"
# Each scenario's line, then its findings (the known ones counted only).
[ -f "$report" ] && grep -av '^  known: ' "$report"
[ -f "$report" ] && echo "known findings (left to other work): $(grep -ac '^  known: ' "$report")"
grep -aE '^[0-9]+% tests passed|tests? failed out of' "$log" | tail -n 1
exit $status
