#!/usr/bin/env bash
# Makes the README's pictures: T29FLASH.COM on a fresh virtual board, an
# Upload from the menu, and three of the screens t29board writes with
# --png: the start-up menu, the screen while the flash is being written,
# and the result.
set -eu
cd "$(dirname "$0")/.."
tools/build.sh >/dev/null
build="${T29_BUILD:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
board=("$build/runner/t29board" --com "$build/T29FLASH.COM" --board "$work/board" --fast-write)
"${board[@]}" --keys "4 Enter" >/dev/null
# The BIOS file is the board's own image, as a backup of it would be.
cp "$work/board/flash.bin" "$work/board/drive/BIOS.ROM"
status=0
"${board[@]}" --png "$work/png" --keys "3 Enter 'BIOS.ROM' Enter y Enter" >/dev/null || status=$?
[ "$status" -eq 3 ] || { echo "pictures: the Upload did not end in a reset (status $status)" >&2; exit 1; }
mkdir -p docs
cp "$work/png/wait-01.png" docs/start-up.png
cp "$work/png/programming.png" docs/upload.png
cp "$work/png/end.png" docs/result.png
echo "docs/start-up.png docs/upload.png docs/result.png"
