#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the libFuzzer targets of the text interface with clang into
# BUILD_DIR and runs each for SECONDS seconds, starting from the seed
# corpus in the source tree (new inputs go to BUILD_DIR, not the tree).
# Exits 77 (skipped) only when no clang++ is installed.
# Usage: run_fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run_fuzz.sh BUILD_DIR [SECONDS]}"
seconds="${2:-5}"

cxx=""
for c in clang++ clang++-14; do
  if command -v "$c" >/dev/null 2>&1; then cxx="$(command -v "$c")"; break; fi
done
if [[ -z "$cxx" ]]; then
  echo "SKIPPED: clang++ is not installed, so the fuzz targets cannot be built (scripts/setup.sh installs it)"
  exit 77
fi

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

# A small quarantine keeps the memory of a long run modest on a shared
# machine; leaks count as failures.
export ASAN_OPTIONS="quarantine_size_mb=32:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

status=0
for target in timecode_fuzz textfield_fuzz; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  echo "== $target for ${seconds}s"
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=1024 \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$here/corpus/$target" \
        2>"$build/$target.log"; then
    echo "$target FAILED; the input that failed is in $artifacts"
    tail -n 60 "$build/$target.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|cov:" "$build/$target.log" | tail -n 2 || true
  fi
done
exit $status
