#!/usr/bin/env bash
# Configures and builds everything into build/ (or $T29_BUILD).
set -eu
cd "$(dirname "$0")/.."
build=${T29_BUILD:-build}
tools/setup.sh
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
