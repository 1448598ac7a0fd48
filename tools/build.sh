#!/usr/bin/env bash
# Configures and builds everything into build/ (or $T29_BUILD): the tree the
# tests run in, with the sanitizers. With --release, the tree a user runs
# instead (build-release/, that is $T29_BUILD-release, or
# $T29_RELEASE_BUILD): optimised throughout, without sanitizers; the
# arguments after it name the targets to build there.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh
if [ "${1:-}" = --release ]; then
  shift
  build=${T29_RELEASE_BUILD:-${T29_BUILD:-build}-release}
  [ -f "$build/build.ninja" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DT29_SANITIZE=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" ${1:+--target "$@"}
  exit
fi
build=${T29_BUILD:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
