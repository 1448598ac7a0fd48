#!/usr/bin/env bash
# Every C++ source of the two worlds and of the tests is laid out as
# clang-format lays it out by .clang-format. Another major version of
# clang-format lays some lines otherwise, so the tree is held only by the
# version that .clang-format names ("# Laid out by clang-format N"); another
# says so and passes. Names each file that differs, with the command that
# mends it. Usage: check_format.sh SOURCE_ROOT
set -eu
cd "$1"
wanted=$(sed -n 's/^# Laid out by clang-format \([0-9]*\).*/\1/p' .clang-format)
[ -n "$wanted" ] || { echo ".clang-format does not name the clang-format that laid the tree out"; exit 1; }
command -v clang-format >/dev/null || { echo "clang-format is not installed (tools/setup.sh installs it)"; exit 1; }
have=$(clang-format --version | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p')
if [ "$have" != "$wanted" ]; then
  echo "the tree is laid out by clang-format $wanted; this machine's is $have: not held"
  exit 0
fi
mapfile -t sources < <(git ls-files -- 'program/*.cpp' 'program/*.h' 'host/*.cpp' 'host/*.h' 'tests/*.cpp' 'tests/*.h')
[ ${#sources[@]} -gt 0 ] || { echo "no sources found"; exit 1; }
differ=()
for f in "${sources[@]}"; do
  [ -f "$f" ] || continue  # deleted in the work tree, not yet in the index
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -gt 0 ]; then
  printf '%s\n' "${differ[@]}"
  echo "${#differ[@]} of ${#sources[@]} sources are not as clang-format $wanted lays them out: clang-format -i FILE"
  exit 1
fi
echo "all ${#sources[@]} sources are as clang-format $wanted lays them out"
