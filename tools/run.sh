#!/usr/bin/env bash
# Builds everything and starts T29FLASH.COM on the virtual board.
set -eu
cd "$(dirname "$0")/.."
tools/build.sh >/dev/null
build=${T29_BUILD:-build}
if [ -x "$build/runner/t29board" ]; then
  exec "$build/runner/t29board" "$@"
fi
echo "T29FLASH.COM is built: $build/T29FLASH.COM"
