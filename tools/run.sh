#!/usr/bin/env bash
# Builds everything and starts T29FLASH.COM on the virtual board. Paths
# given to it are the caller's: it finds the repository by its own place and
# stays where it was started.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${T29_BUILD:-build}
case $build in /*) ;; *) build=$repo/$build ;; esac

# Quiet when there is nothing to build; otherwise a line saying so, then the
# build's own progress on one line, and every other line (installing,
# errors) as it comes.
progress() {
  local announced=false line
  while IFS= read -r line; do
    case $line in "[0/"* | "ninja: no work to do.") continue ;; esac
    $announced || echo "building T29FLASH and t29board (first run: about 2 minutes)…"
    announced=true
    case $line in
      "["[0-9]*/*"] "*) printf '\r\033[K%s' "${line:0:$((${COLUMNS:-80} - 1))}" ;;
      *) printf '\r\033[K%s\n' "$line" ;;
    esac
  done
  if $announced; then printf '\r\033[K'; fi
}
"$repo/tools/build.sh" 2>&1 | progress >&2
# --rehearse NEW.ROM --flash-image BACKUP: the rehearsal report, not the board.
[ "${1:-}" = --rehearse ] && exec "$build/rehearsal/t29rehearse" --caller-dir "$PWD" "$@"
if [ -x "$build/runner/t29board" ]; then
  exec "$build/runner/t29board" "$@"
fi
echo "T29FLASH.COM is built: $build/T29FLASH.COM"
