#!/usr/bin/env bash
# Sets everything up and runs the whole test suite twice: a release build, then a
# Debug build under AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz
# target runs for a few seconds (scripts/fuzz.sh). Builds, tests and fuzz targets
# run $JOBS at a time (default: every core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
export JOBS=${JOBS:-$(nproc)}
stage() { echo "== $1 ($(date +%T))"; }

stage "release build"
"$top/scripts/build.sh" "$top/build/release" Release
stage "release tests"
ctest --test-dir "$top/build/release" -j "$JOBS" --output-on-failure

stage "sanitizer build"
"$top/scripts/build.sh" "$top/build/asan" Debug -DLANMOR_SANITIZE=ON
stage "sanitizer tests"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build/asan" -j "$JOBS" --output-on-failure

stage "fuzz targets"
"$top/scripts/fuzz.sh"
stage "done"
