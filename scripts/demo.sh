#!/usr/bin/env bash
# Sets everything up and builds the program. The report generator itself is not
# built yet: this builds the libraries it stands on and runs their benchmarks.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build/release" Release
echo "The report generator is not built yet; the libraries are in build/release."
if [ -x "$top/build/release/bench/lanmor_bench" ]; then
  "$top/build/release/bench/lanmor_bench" --benchmark_min_time=0.05
fi
