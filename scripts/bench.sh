#!/usr/bin/env bash
# bench.sh [regex]: sets everything up, builds build/release ($JOBS jobs, default
# every core), runs each benchmark of the benchmark program (those whose name
# matches the regex) in a process of its own, and prints two tables. The first:
# each benchmark of the system, its peer, both times per iteration and their
# ratio (ours / peer: lower is better); a benchmark without a peer has a line of
# its own; the pairs are those the benchmarks declare (bench/bench_peers.h).
# Times are wall-clock times; BENCH_CLOCK=cpu takes the process's CPU time
# instead. The second: each benchmark that exchanges requests with a driver,
# its exchanges per iteration and the CPU microseconds of one exchange in the
# client, in the driver and in both (the counters exchanges,
# client_us_per_exchange, driver_us_per_exchange, cpu_us_per_exchange).
# BENCH_MIN_TIME (seconds, default 0.1) is the least time each benchmark runs.
# The raw output of Google Benchmark is kept in build/bench/: output.txt (what
# the program printed) and json/ (one file a run). The benchmarks run in a
# system folder of their own (build/bench/machine) that holds the performance
# library stand-in, with a performance mapping of their own, removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
filter=${1:-}
clock=${BENCH_CLOCK:-real}
case $clock in real | cpu) ;; *) echo "BENCH_CLOCK is real or cpu" >&2; exit 2 ;; esac
"$top/scripts/setup.sh"
build=$top/build/release
mkdir -p "$build"
echo "== building build/release (its output in build/release/build.log)" >&2
if ! "$top/scripts/build.sh" "$build" Release >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log" >&2
  exit 1
fi
bin=$build/bench/lanmor_bench
[ -x "$bin" ] || { echo "no benchmark program (is libbenchmark-dev installed?)" >&2; exit 1; }

out=$top/build/bench
rm -rf "$out"
mkdir -p "$out/json" "$out/machine/system/tolm/bin" "$out/machine/registry"
cp "$build/tools/tperfdll/tperfdll.so" "$out/machine/system/tolm/bin/"
perf_name=$(printf '%s' "$out" | tr '/A-Z' '_a-z').perf
export TOLM_SYSTEM_DIR=$out/machine/system TOLM_REGISTRY_DIR=$out/machine/registry TOLM_PERF_DATA=/$perf_name
trap 'rm -f "/dev/shm/$perf_name"' EXIT
raw=$out/output.txt
: >"$raw"
: >"$out/failed"

mapfile -t names < <("$bin" --benchmark_list_tests ${filter:+--benchmark_filter="$filter"})
printf '%s\n' "${names[@]}" >"$out/names"
echo "== ${#names[@]} benchmarks (raw output in build/bench/)" >&2
n=0
for name in "${names[@]}"; do
  n=$((n + 1))
  [ -t 2 ] && printf '\r%d/%d %-60.60s' "$n" "${#names[@]}" "$name" >&2
  re=$(printf '%s' "$name" | sed 's/[][\.*^$(){}+?|]/\\&/g')
  status=0
  # Several benchmarks set up an installation of their own (TSE, a logon, a
  # loaded dictionary) that stays for the rest of the process: each runs alone.
  "$bin" --benchmark_filter="^$re\$" --benchmark_min_time="${BENCH_MIN_TIME:-0.1}" \
    --benchmark_out="$out/json/$(printf '%03d' "$n").json" --benchmark_out_format=json >>"$raw" 2>&1 || status=$?
  [ "$status" -eq 0 ] || printf '%s\t%s\n' "$name" "$status" >>"$out/failed"
done
[ -t 2 ] && printf '\r%80s\r' '' >&2

# The table, from the JSON files (one field a line, as Google Benchmark writes
# them) and the list of runs that failed.
shopt -s nullglob
awk -v clock="$clock" '
function unq(s) { sub(/^[^:]*: *"?/, "", s); sub(/"?,?[ \t]*$/, "", s); gsub(/\\"/, "\"", s); return s }
function family(r) { sub(/\/.*/, "", r); return r }
# The arguments of a run: its name after the family, without the run modifiers.
function args(r,   parts, k, a, np) {
  np = split(r, parts, "/"); a = ""
  for (k = 2; k <= np; k++)
    if (parts[k] !~ /^(real_time|manual_time|process_time|iterations:.*|min_time:.*|repeats:.*|threads:.*)$/)
      a = a "/" parts[k]
  return a
}
function seen(r) { if (!(r in known)) { known[r] = 1; order[++nruns] = r } }
function ns(v, u) { return u == "us" ? v * 1e3 : u == "ms" ? v * 1e6 : u == "s" ? v * 1e9 : v }
function show(t) {
  if (t == "") return "-"
  if (t < 1e3) return sprintf("%.1f ns", t)
  if (t < 1e6) return sprintf("%.2f us", t / 1e3)
  if (t < 1e9) return sprintf("%.2f ms", t / 1e6)
  return sprintf("%.2f s", t / 1e9)
}
function timeof(r) { return (r in err) ? "" : time[r] }
function cell(r) { return (r in err) ? err[r] : show(time[r]) }
# The run of peer family p that goes with run r.
function match_run(r, p,   a, k, q, best, bestlen, only, count) {
  a = args(r); best = ""; bestlen = -1; count = 0
  for (k = 1; k <= nruns; k++) {
    q = order[k]
    if (family(q) != p) continue
    count++; only = q
    if (args(q) == a) return q
    if (index(a "/", args(q) "/") == 1 && length(args(q)) > bestlen) { best = q; bestlen = length(args(q)) }
  }
  if (best != "") return best
  return count == 1 ? only : ""
}
function row(a, b, c, d, e) { nrows++; R1[nrows] = a; R2[nrows] = b; R3[nrows] = c; R4[nrows] = d; R5[nrows] = e
  if (length(a) > w1) w1 = length(a); if (length(b) > w2) w2 = length(b)
  if (length(c) > w3) w3 = length(c); if (length(d) > w4) w4 = length(d) }
FILENAME ~ /names$/ { seen($0); next }
FILENAME ~ /failed$/ { split($0, fl, "\t"); seen(fl[1]); if (!(fl[1] in time)) err[fl[1]] = "failed (status " fl[2] ")"; next }
/^  "context"/ { inctx = 1 }
/^  "benchmarks"/ { inctx = 0 }
inctx && /^    "peers / { k = $0; sub(/^    "peers /, "", k); sub(/".*/, "", k); peers[k] = unq($0); next }
/^      "name": / { cur = unq($0); seen(cur); skip = 0; next }
/^      "run_type": "aggregate"/ { skip = 1 }
skip { next }
/^      "error_occurred": true/ { err[cur] = "error" }
/^      "error_message": / { err[cur] = "error: " unq($0) }
/^      "real_time": / { rt[cur] = unq($0) + 0 }
/^      "cpu_time": / { ct[cur] = unq($0) + 0 }
/^      "time_unit": / { time[cur] = ns(clock == "cpu" ? ct[cur] : rt[cur], unq($0)) }
/^      "(exchanges|client_us_per_exchange|driver_us_per_exchange|cpu_us_per_exchange)": / {
  k = $0; sub(/^      "/, "", k); sub(/".*/, "", k); counter[cur, k] = unq($0) + 0; if (k == "exchanges") exch[cur] = 1
}
END {
  # A peer has no line of its own when a benchmark of its was run.
  for (i = 1; i <= nruns; i++) ran[family(order[i])] = 1
  for (p in peers) if (p in ran) { np = split(peers[p], list, /, */); for (k = 1; k <= np; k++) is_peer[list[k]] = 1 }
  w1 = length("benchmark"); w2 = length("peer"); w3 = length("ours"); w4 = length("peer time")
  for (i = 1; i <= nruns; i++) {
    r = order[i]; f = family(r)
    if (f in peers) {
      np = split(peers[f], list, /, */)
      for (k = 1; k <= np; k++) {
        q = match_run(r, list[k])
        ratio = (q != "" && timeof(r) != "" && timeof(q) != "" && timeof(q) > 0) ? sprintf("%.2f", timeof(r) / timeof(q)) : "-"
        row(r, q != "" ? q : list[k] " (not run)", cell(r), q != "" ? cell(q) : "-", ratio)
      }
    } else if (!(f in is_peer)) {
      row(r, "-", cell(r), "-", "-")
    }
  }
  fmt = "%-" w1 "s  %-" w2 "s  %" w3 "s  %" w4 "s  %s\n"
  printf fmt, "benchmark", "peer", "ours", "peer time", "ours/peer"
  for (i = 1; i <= nrows; i++) printf fmt, R1[i], R2[i], R3[i], R4[i], R5[i]
  # The benchmarks that exchange requests with a driver: exchanges per
  # iteration and the CPU time of each (the client process, the driver
  # process, both), as the benchmarks measure them.
  n = 0; x1 = length("benchmark")
  for (i = 1; i <= nruns; i++) if ((order[i]) in exch && !(order[i] in err)) { xs[++n] = order[i]; if (length(order[i]) > x1) x1 = length(order[i]) }
  if (n == 0) exit
  xfmt = "%-" x1 "s  %9s  %15s  %15s  %15s\n"
  printf "\n" xfmt, "benchmark", "exchanges", "client us/exch", "driver us/exch", "cpu us/exch"
  for (i = 1; i <= n; i++) {
    r = xs[i]; c = ((r, "client_us_per_exchange") in counter); d = ((r, "driver_us_per_exchange") in counter)
    total = ((r, "cpu_us_per_exchange") in counter) ? counter[r, "cpu_us_per_exchange"] : (c && d ? counter[r, "client_us_per_exchange"] + counter[r, "driver_us_per_exchange"] : "")
    printf xfmt, r, sprintf("%.1f", counter[r, "exchanges"]), c ? sprintf("%.1f", counter[r, "client_us_per_exchange"]) : "-",
      d ? sprintf("%.1f", counter[r, "driver_us_per_exchange"]) : "-", total != "" ? sprintf("%.1f", total) : "-"
  }
}' "$out/names" "$out"/json/*.json "$out/failed"
echo "== times per iteration, $( [ "$clock" = cpu ] && echo 'CPU time of the benchmark process' || echo 'wall clock'); ours/peer: lower is better" >&2
echo "== exchanges per iteration with the drivers and the CPU microseconds of each (client, driver, both)" >&2
[ ! -s "$out/failed" ]
