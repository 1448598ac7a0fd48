#!/usr/bin/env bash
# Builds everything and starts T29FLASH.COM on the virtual board.
set -eu
caller=$PWD
cd "$(dirname "$0")/.."
tools/build.sh >/dev/null
build=${T29_BUILD:-build}
# --rehearse NEW.ROM --flash-image BACKUP: the rehearsal report, not the board.
[ "${1:-}" = --rehearse ] && exec "$build/rehearsal/t29rehearse" --caller-dir "$caller" "$@"
if [ -x "$build/runner/t29board" ]; then
  exec "$build/runner/t29board" "$@"
fi
echo "T29FLASH.COM is built: $build/T29FLASH.COM"
