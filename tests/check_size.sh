#!/usr/bin/env bash
# The .COM's code, data, stack and data area must fit in the 64 KB segment
# it is loaded into at offset 0x100, and the file must hold the code.
set -eu
elf=$1 com=$2
end=$(nm "$elf" | awk '$3 == "__zero_end" { print $1 }')
[ -n "$end" ] || { echo "no __zero_end in $elf"; exit 1; }
end=$((16#$end))
size=$(stat -c %s "$com")
echo "file $size bytes; file, stack and data area end at offset $end"
[ "$end" -le 65536 ] || { echo "exceeds 64 KB"; exit 1; }
[ "$size" -gt 1024 ] || { echo "suspiciously small"; exit 1; }

# Stack: the image carries a 4 KB stack. No frame may be unbounded, and the
# largest frame must leave room for the deepest call chain.
sudir=$(dirname "$elf")/CMakeFiles/t29flash_elf.dir
if [ -d "$sudir" ]; then
  unbounded=$(find "$sudir" -name '*.su' -exec cat {} + | awk -F'\t' '$3 ~ /dynamic/ && $3 !~ /bounded/')
  [ -z "$unbounded" ] || { echo "unbounded stack frames:"; echo "$unbounded"; exit 1; }
  largest=$(find "$sudir" -name '*.su' -exec cat {} + | awk -F'\t' '$2 > m { m = $2; f = $1 } END { print m + 0, f }')
  echo "largest stack frame: $largest bytes"
  [ "${largest%% *}" -le 512 ] || { echo "a stack frame above 512 bytes"; exit 1; }
fi
