#!/usr/bin/env bash
# Makes the pictures of the README and docs/owner.md: T29FLASH.COM on a
# fresh virtual board, an Upload from the menu, and three of the screens
# t29board writes with --png: the start-up menu, the screen while the flash
# is being written, and the result; and the top of a rehearsal's
# report.html in Chromium.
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
# The top of the rehearsal's page as a browser shows it: the board's image
# as the backup, a 64 KB file of its top half with a few pages changed.
cp "$work/board/flash.bin" "$work/MYBOARD.BIN"
python3 - "$work" <<'PY'
import sys
d = bytearray(open(sys.argv[1] + "/MYBOARD.BIN", "rb").read()[65536:])
for page in list(range(88, 129)) + [188]:
    d[page * 128 + 7] ^= 0x21
open(sys.argv[1] + "/NEW.ROM", "wb").write(d)
PY
"$build/rehearsal/t29rehearse" --com "$(realpath "$build")/T29FLASH.COM" --caller-dir "$work" --rehearse NEW.ROM \
  --flash-image MYBOARD.BIN --report report >/dev/null || [ $? -eq 4 ]
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$work/profile" "${sandbox[@]}" \
  --window-size=1000,1300 --screenshot="$PWD/docs/report.png" "file://$work/report/report.html" 2>/dev/null
echo "docs/report.png"
