#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the libFuzzer targets of fuzz/ with clang into
# build/fuzz and runs each for the given seconds (default $LANMOR_FUZZ_SECONDS or
# 10), starting from its seed inputs in fuzz/corpus/<name>/ when it has any. A seed
# named *.hex holds binary bytes as hexadecimal digits (nothing binary is committed).
# A crash, a sanitizer report or a leak fails the run; the input is left in
# build/fuzz/crashes/<name>/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-${LANMOR_FUZZ_SECONDS:-10}}
dir=$top/build/fuzz
CC=clang CXX=clang++ "$top/scripts/build.sh" "$dir" RelWithDebInfo -DLANMOR_FUZZ=ON
shopt -s nullglob
status=0
for bin in "$dir"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  work=$dir/corpus/$name
  crashes=$dir/crashes/$name
  mkdir -p "$work" "$crashes"
  seeds=()
  if [ -d "$top/fuzz/corpus/$name" ]; then
    seed_dir=$dir/seeds/$name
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
  echo "== fuzz $name (${secs}s)"
  if ! (cd "$crashes" && "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=0 "$work" "${seeds[@]}" >"$dir/$name.log" 2>&1); then
    tail -n 60 "$dir/$name.log"
    status=1
  fi
done
exit $status
