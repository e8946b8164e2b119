#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the whole project (library, programs, tests and benchmarks) in a
# sub-build of the other build type, warnings as errors: Debug when the
# suite's build is of any other type, Release when it is Debug. With the
# suite's own build (scripts/test.sh builds Release) both of the build
# types that users and packagers pick build without a warning; each finds
# warnings the other does not (-O3 a false overlap of string copies, -O0
# a possibly truncated format).
# Usage: build_other_type.sh SOURCE_DIR BUILD_DIR SUITE_BUILD_TYPE
set -euo pipefail
source="${1:?usage: build_other_type.sh SOURCE_DIR BUILD_DIR SUITE_BUILD_TYPE}"
build="${2:?usage: build_other_type.sh SOURCE_DIR BUILD_DIR SUITE_BUILD_TYPE}"
suite="${3:-}"
type=Debug
[[ "$suite" == Debug ]] && type=Release
echo "building the $type type into $build"
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DKEL_WERROR=ON -DKEL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
