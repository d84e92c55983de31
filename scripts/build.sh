#!/usr/bin/env bash
# build.sh <build-dir> <build-type> [cmake options...]: configures the build
# folder (made when missing, brought up to date otherwise) and builds it with
# $JOBS jobs (default: every core): every target, or only those that $TARGETS
# names (separated by blanks) and what they need. ccache is used when it is
# installed, with one cache for every checkout of the project: paths below the
# checkout are seen by the compiler relative to it, so that another checkout of
# the same sources is served from the cache.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; type=$2; shift 2
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$top
  # Debug information names the checkout's files relative to it
  # (-ffile-prefix-map in CMakeLists.txt), so the build folder need not be hashed.
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
  # Test sources use a precompiled header (cmake/lanmor.cmake): its build is
  # cached too, and a source's entry names it by its contents.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
# Builds into one folder take turns (two demo.sh at once, a demo beside a test
# run): two at once would write the same objects and programs together, and
# one could end with status 0 and a program the other had broken or removed.
# The lock is held by this shell alone (closed in what it starts) until it ends.
mkdir -p "$dir"
exec 8>>"$dir/.build.lock"
if ! flock -x -n 8; then
  echo "build.sh: waiting for the build in progress in $dir" >&2
  flock -x 8
fi
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@" >/dev/null 8>&-
targets=()
if [ -n "${TARGETS:-}" ]; then
  read -r -a names <<<"$TARGETS"
  targets=(--target "${names[@]}")
fi
cmake --build "$dir" -j "${JOBS:-$(nproc)}" "${targets[@]}" 8>&-
