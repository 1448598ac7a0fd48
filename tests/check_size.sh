#!/usr/bin/env bash
# The .COM's code, data, stack and data area must fit in the 64 KB segment
# it is loaded into at offset 0x100, and the file must hold the code.
set -eu
elf=$1 com=$2  # $3: the folder of the link-time call graph
end=$(nm "$elf" | awk '$3 == "__zero_end" { print $1 }')
[ -n "$end" ] || { echo "no __zero_end in $elf"; exit 1; }
end=$((16#$end))
size=$(stat -c %s "$com")
echo "file $size bytes; file, stack and data area end at offset $end"
[ "$end" -le 65536 ] || { echo "exceeds 64 KB"; exit 1; }
[ "$size" -gt 1024 ] || { echo "suspiciously small"; exit 1; }

# Stack: the image carries a 4 KB stack (link.ld). The deepest call chain,
# from the call graph and frame sizes written at link time, must fit in it
# with room for the BIOS and the interrupts that run on it.
stackdir=$3
stack_bytes=4096
reserve=1024
python3 "$(dirname "$0")/stack_chain.py" "$stackdir" "$stack_bytes" "$reserve"
