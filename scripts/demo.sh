#!/usr/bin/env bash
# Sets everything up, builds the program and runs it in a demo installation: a
# copy of the build tree's test installation whose ten report-definition tables
# are served by the stand-in database driver (tools/dbdriver) from a SQLite file
# written from testdata/data/demo.sql, with a user of its own. The shared-memory
# manager stand-in (tools/shmmgr) is started for it, then lanmor shows its
# version, its usage, and is run for the demo report. It reads the report, its
# language and the package VRC by equality reads and everything else by range
# reads through the query processor, and writes the report program. Each status
# is printed; the run fails only on a status not expected.
# The benchmarks run at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build/release" Release
build=$top/build/release
tmp=$(mktemp -d)
# The demo installation: the test installation, the demo's SQLite file named in
# the tabledef line of the ten tables, and the demo user (a super user of the
# package combination b61, so that no database roles are needed).
demo=$tmp/install
mkdir -p "$demo"
cp -r "$build/testinstall/." "$demo/"
"$build/tools/dbdriver/mksqlite" "$top/testdata/data/demo.sql" "$demo/data/demo.db"
sed -i 's|^\(ttaad110,ttadv111,.*:\*:oracle\)(lanmor)$|\1(${TSE}/data/demo.db)|' "$demo/lib/tabledef6.2"
printf '# The demo user.\nusertype: S\nlanguage: 2\npacc: b61\ncompnr: 0\n' >"$demo/lib/user/u/udemo"
# The installation, its user and the temporary folder of the program's runs (the
# benchmarks keep the caller's environment).
run_env=(TSE="$demo" USER=demo TSE_TMP="$tmp")
manager=
finish() {
  if [ -n "$manager" ]; then
    kill -TERM "$manager" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$manager" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$tmp"
}
trap finish EXIT

env "${run_env[@]}" "$build/tools/shmmgr/shmmgr" >"$tmp/shmmgr.out" 2>&1 </dev/null &
manager=$!
for _ in $(seq 100); do grep -q '^ready' "$tmp/shmmgr.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$tmp/shmmgr.out" || { echo "the shared-memory manager did not start" >&2; exit 1; }

failed=0
step() {  # step <expected status> <arguments...>
  local expected=$1 status=0
  shift
  echo "== lanmor $*"
  (cd "$build/logic/lanmor" && export "${run_env[@]}" && exec -a lanmor ./lanmor "$@") || status=$?
  echo "== status $status (expected $expected)"
  [ "$status" = "$expected" ] || failed=1
}
step 0 -V
step 1
out=$top/build/demo/rpt000001.4gl
mkdir -p "${out%/*}"
rm -f "$out"
step 0 2tdB61Oa7std1slsrpt000001 -o "$out"
if [ -e "$out" ]; then
  echo "== the generated program is $out"
else
  echo "== no program written"
fi

# Several benchmarks set up an installation of their own (TSE, a logon, a
# loaded dictionary) that stays for the rest of the process: each runs alone.
if [ -x "$build/bench/lanmor_bench" ]; then
  for b in $("$build/bench/lanmor_bench" --benchmark_list_tests); do
    st=0
    out=$("$build/bench/lanmor_bench" --benchmark_min_time=0.05 --benchmark_filter="^${b}\$" 2>&1) || st=$?
    printf '%s\n' "$out" | grep -E "^${b}|ERROR|: " | grep -v '^Load Average' || true
    [ "$st" -eq 0 ] || failed=1
  done
fi
exit $failed
