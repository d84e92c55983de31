#!/usr/bin/env bash
# Sets everything up, builds the program and runs it in the build tree's test
# installation: the shared-memory manager stand-in (tools/shmmgr) is started for
# the installation, then lanmor shows its version, its usage, and is run for the
# demo report, which goes as far as the database step and says what stops it
# there. Each status is printed; the run fails only on a status not expected.
# The benchmarks run at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build/release" Release
build=$top/build/release
tmp=$(mktemp -d)
# The installation, its user and the temporary folder of the program's runs (the
# benchmarks keep the caller's environment).
run_env=(TSE="$build/testinstall" USER=alice TSE_TMP="$tmp")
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
step 1 2tdB61Oa7std1slsrpt000001 -o "$tmp/rpt000001.4gl"
if [ -e "$tmp/rpt000001.4gl" ]; then
  echo "an output file was left behind" >&2
  failed=1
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
