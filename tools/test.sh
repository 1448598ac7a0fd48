#!/usr/bin/env bash
# Builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
tools/build.sh
ctest --test-dir "${T29_BUILD:-build}" --output-on-failure -j "$(nproc)" --timeout 600
