#!/usr/bin/env bash
# Builds the programs and starts T29FLASH.COM on the virtual board, or the
# rehearsal with --rehearse. Paths given to it are the caller's: it finds
# the repository by its own place and stays where it was started. It runs
# the optimised tree without sanitizers (build-release/, or
# $T29_RELEASE_BUILD); the tests keep theirs (build/, tools/test.sh).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${T29_RELEASE_BUILD:-${T29_BUILD:-build}-release}
case $build in /*) ;; *) build=$repo/$build ;; esac

# Quiet when there is nothing to build; otherwise a line saying so, then,
# on a terminal, the build's own progress on one line, and every other line
# (installing, errors) as it comes. Where stderr is no terminal the
# progress is left out and nothing else is rewritten in place.
progress() {
  local announced=false line terminal=false
  [ -t 2 ] && terminal=true
  while IFS= read -r line; do
    case $line in "[0/"* | "ninja: no work to do.") continue ;; esac
    $announced || echo "building T29FLASH, t29board and t29rehearse (first run: about a minute)…"
    announced=true
    case $line in
      "["[0-9]*/*"] "*) $terminal && printf '\r\033[K%s' "${line:0:$((${COLUMNS:-80} - 1))}" ;;
      *) if $terminal; then printf '\r\033[K%s\n' "$line"; else printf '%s\n' "$line"; fi ;;
    esac
  done
  if $announced && $terminal; then printf '\r\033[K'; fi
}
T29_RELEASE_BUILD=$build "$repo/tools/build.sh" --release t29board t29rehearse t29flash_elf 2>&1 | progress >&2
# --rehearse NEW.ROM --flash-image BACKUP, in any order: the rehearsal
# report, not the board.
for arg in "$@"; do
  [ "$arg" = --rehearse ] && exec "$build/rehearsal/t29rehearse" --caller-dir "$PWD" "$@"
done
case ${1:-} in
  -h | --help)
    "$build/runner/t29board" --help
    cat <<EOF

Or, to rehearse an Upload on your own board's backup before the real one:
  tools/run.sh --rehearse NEW.ROM --flash-image BACKUP [--chip KIND|all] [--report DIR]
  (tools/run.sh --rehearse --help tells more)
EOF
    exit ;;
esac
exec "$build/runner/t29board" "$@"
