#!/usr/bin/env bash
# Prints the measurements table of docs/measurements.md. Builds the normal
# tree (build/, or $T29_BUILD), whose test suite it times, and a Release tree
# without sanitizers (build-bench/, or $T29_BENCH_BUILD), whose t29board it
# measures. Options go to t29bench (--runs N: runs of each operation).
set -eu
cd "$(dirname "$0")/.."
build=${T29_BUILD:-build}
bench=${T29_BENCH_BUILD:-build-bench}
tools/build.sh
T29_RELEASE_BUILD=$bench tools/build.sh --release
"$bench/bench/t29bench" --suite "$build" "$@"
