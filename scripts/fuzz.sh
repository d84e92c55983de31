#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the libFuzzer targets of fuzz/ with clang into
# build/fuzz and runs each for the given seconds (default $LANMOR_FUZZ_SECONDS or
# 10), $JOBS targets at a time (default: every core), starting from its seed
# inputs in fuzz/corpus/<name>/ when it has any. A seed named *.hex holds binary
# bytes as hexadecimal digits (nothing binary is committed). A crash, a sanitizer
# report or a leak fails the run; the input is left in build/fuzz/crashes/<name>/.
# The last line counts the targets that passed and failed.
# The targets run with a system folder, a registry folder and a performance
# mapping of their own (build/fuzz/machine), as the tests do.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-${LANMOR_FUZZ_SECONDS:-10}}
dir=$top/build/fuzz
CC=clang CXX=clang++ "$top/scripts/build.sh" "$dir" RelWithDebInfo -DLANMOR_FUZZ=ON
shopt -s nullglob
rm -rf "$dir/machine" && mkdir -p "$dir/machine/system" "$dir/machine/registry"
export TOLM_SYSTEM_DIR=$dir/machine/system TOLM_REGISTRY_DIR=$dir/machine/registry
export TOLM_PERF_DATA=/$(printf '%s' "$dir/machine" | tr '/A-Z' '_a-z').perf
jobs=${JOBS:-$(nproc)}
status=0 passed=0 failed=0
# One target: its seeds, then libFuzzer in the folder that keeps its crashes.
run_target() {  # run_target <binary>
  local bin=$1 name=${1##*/fuzz_}
  local work=$dir/corpus/$name crashes=$dir/crashes/$name seeds=()
  mkdir -p "$work" "$crashes"
  if [ -d "$top/fuzz/corpus/$name" ]; then
    local seed_dir=$dir/seeds/$name f base
    rm -rf "$seed_dir" && mkdir -p "$seed_dir"
    for f in "$top/fuzz/corpus/$name"/*; do
      base=${f##*/}
      case $base in
        *.hex) perl -ne 'print pack("H*", join("", /([0-9a-fA-F]{2})/g))' "$f" >"$seed_dir/${base%.hex}" ;;
        *) cp "$f" "$seed_dir/$base" ;;
      esac
    done
    seeds+=("$seed_dir")
  fi
  (cd "$crashes" && "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=0 "$work" "${seeds[@]}" >"$dir/$name.log" 2>&1)
}
# The targets run $jobs at a time; each failure shows the end of its log.
declare -A running=()
finish_one() {
  local pid st=0
  wait -n -p pid "${!running[@]}" || st=$?
  local name=${running[$pid]}
  unset "running[$pid]"
  if [ "$st" -ne 0 ]; then
    echo "== fuzz $name failed"
    tail -n 60 "$dir/$name.log"
    status=1 failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}
for bin in "$dir"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  while [ "${#running[@]}" -ge "$jobs" ]; do finish_one; done
  echo "== fuzz $name (${secs}s)"
  run_target "$bin" &
  running[$!]=$name
done
while [ "${#running[@]}" -gt 0 ]; do finish_one; done
echo "== fuzz targets: $passed passed, $failed failed"
exit $status
