#!/usr/bin/env bash
# Sets everything up and runs the whole test suite twice: a release build, then a
# Debug build under AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz
# target runs for a few seconds (scripts/fuzz.sh). Builds, tests and fuzz targets
# run $JOBS at a time (default: every core). Every stage runs, whatever the one
# before it gave; the run ends with a line per stage with the seconds of its
# build and tests ("release: N passed, M failed, K skipped, of T (build X s,
# tests Y s)") and a last line "N passed, M failed", and fails when anything
# failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" || exit 1
export JOBS=${JOBS:-$(nproc)}
stage() { echo "== $1 ($(date +%T))"; }
summary=() passed=0 failed=0 built=0
mkdir -p "$top/build"

# tests <stage name> <build dir>: the build's tests through CTest, then the
# stage's line from CTest's own counts.
tests() {
  local name=$1 dir=$2 log=$2/ctest.log start=$SECONDS
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure 2>&1 | tee "$log"
  local total fail skip line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    summary+=("$name: CTest gave no result")
    failed=$((failed + 1))
    return
  fi
  fail=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  skip=$(sed -n '/^The following tests did not run:/,/^$/p' "$log" | grep -c '(Skipped)')
  local pass=$((total - fail - skip))
  summary+=("$name: $pass passed, $fail failed, $skip skipped, of $total (build $built s, tests $((SECONDS - start)) s)")
  passed=$((passed + pass)) failed=$((failed + fail))
}

# build <stage name> <build.sh arguments...>
build() {
  local name=$1 start=$SECONDS
  shift
  if "$top/scripts/build.sh" "$@"; then
    built=$((SECONDS - start))
    return 0
  fi
  summary+=("$name: the build failed ($((SECONDS - start)) s)")
  failed=$((failed + 1))
  return 1
}

stage "release build"
if build release "$top/build/release" Release; then
  stage "release tests"
  tests release "$top/build/release"
fi

stage "sanitizer build"
if build sanitizers "$top/build/asan" Debug -DLANMOR_SANITIZE=ON; then
  stage "sanitizer tests"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  tests sanitizers "$top/build/asan"
  unset ASAN_OPTIONS UBSAN_OPTIONS
fi

stage "fuzz targets"
start=$SECONDS
"$top/scripts/fuzz.sh" 2>&1 | tee "$top/build/fuzz.log"
line=$(grep -E '^== fuzz targets: [0-9]+ passed, [0-9]+ failed' "$top/build/fuzz.log" | tail -n 1)
if [ -n "$line" ]; then
  fpass=$(sed -E 's/.*: ([0-9]+) passed.*/\1/' <<<"$line")
  ffail=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")
  summary+=("fuzz targets: $fpass passed, $ffail failed ($((SECONDS - start)) s)")
  passed=$((passed + fpass)) failed=$((failed + ffail))
else
  summary+=("fuzz targets: the build failed ($((SECONDS - start)) s)")
  failed=$((failed + 1))
fi

stage "done"
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
