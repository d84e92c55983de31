#!/usr/bin/env bash
# Sets everything up and runs the whole test suite twice: a release build, then a
# Debug build under AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz
# target runs for a few seconds (scripts/fuzz.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)

echo "== release build"
"$top/scripts/build.sh" "$top/build/release" Release
ctest --test-dir "$top/build/release" -j "$jobs" --output-on-failure

echo "== sanitizer build"
"$top/scripts/build.sh" "$top/build/asan" Debug -DLANMOR_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build/asan" -j "$jobs" --output-on-failure

echo "== fuzz targets"
"$top/scripts/fuzz.sh"
