#!/usr/bin/env bash
# The format check itself: in a small tree of its own, a source laid out
# otherwise is named and fails the check, and passes once clang-format has
# laid it out. Usage: check_format_test.sh SOURCE_ROOT
set -eu
root=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/.clang-format" "$work/"
mkdir -p "$work/program/flash"
printf 'int  f( int a ){return a+1;}\n' > "$work/program/flash/a.cpp"
git -C "$work" init -q && git -C "$work" add -A
out=$("$root/tests/check_format.sh" "$work") && status=0 || status=$?
case $out in *"not held"*) echo "$out"; exit 0 ;; esac
[ "$status" -ne 0 ] && grep -q "program/flash/a.cpp" <<<"$out" || { echo "a misformatted file passed: $out"; exit 1; }
clang-format -i "$work/program/flash/a.cpp"
"$root/tests/check_format.sh" "$work" >/dev/null || { echo "a formatted file failed"; exit 1; }
echo "the format check names a misformatted file and passes it once formatted"
