#!/usr/bin/env python3
"""Every #include "..." of the program, the board and the runner follows the
order of the layers: shell -> operations -> {screen, flash} -> hw ->
platform -> {platform/dos | platform/sim -> board}; runner -> board. Of the program,
the board and the runner take only the register record. Usage:
check_layers.py SOURCE_ROOT. Prints each include against the order."""
import pathlib
import re
import sys

# What each folder may include besides itself.
allowed = {
    "shell": {"operations", "screen", "flash", "hw", "platform"},
    "operations": {"screen", "flash", "hw", "platform"},
    "screen": {"platform"},
    "flash": {"hw", "platform"},
    "hw": {"platform"},
    "platform": set(),
    "platform/dos": {"platform"},
    "platform/sim": {"platform", "board"},
    "board": {"platform/regs.h"},
    "runner": {"board", "platform/regs.h"},
    "rehearsal": {"runner", "board", "platform/regs.h"},
}

root = pathlib.Path(sys.argv[1])
include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The layer a path names: platform/dos and platform/sim apart from platform."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) >= 3 and parts[0] == "platform" and parts[1] in ("dos", "sim"):
        return f"platform/{parts[1]}"
    return parts[0]


faults = []
for layer in allowed:
    base = root / layer
    if not base.is_dir():
        continue
    for source in sorted(base.glob("*")):
        if source.suffix not in (".h", ".cpp", ".S") or not source.is_file():
            continue
        for n, line in enumerate(source.read_text().splitlines(), 1):
            m = include_re.match(line)
            if not m:
                continue
            target = m.group(1)
            to = folder_of(target)
            if to == layer or to in allowed[layer] or target in allowed[layer]:
                continue
            faults.append(f"{source.relative_to(root)}:{n}: {layer} includes {target}")

for f in faults:
    print(f)
if faults:
    sys.exit(f"{len(faults)} includes against the order of the layers")
print("every include follows the order of the layers")
