#!/usr/bin/env python3
"""Every #include "..." of the program, the board, the runner and the host
programs around it follows the order of the layers:

  program: shell -> operations -> {screen, flash} -> hw -> platform ->
           {platform/dos | platform/sim -> board}
  host:    {rehearsal, bench, tests/e2e} -> runner ->
           {runner/terminal, runner/folder} -> runner/engine -> board

Of the program, the board and the runner take only the register record.
An include without a folder is the including folder's own. Usage:
check_layers.py SOURCE_ROOT. Prints each include against the order."""
import pathlib
import re
import sys

HOST_RUNNER = {"runner", "runner/terminal", "runner/folder", "runner/engine", "board", "platform/regs.h"}

# What each folder may include besides itself.
ALLOWED = {
    "shell": {"operations", "screen", "flash", "hw", "platform"},
    "operations": {"screen", "flash", "hw", "platform"},
    "screen": {"platform"},
    "flash": {"hw", "platform"},
    "hw": {"platform"},
    "platform": set(),
    "platform/dos": {"platform"},
    "platform/sim": {"platform", "board"},
    "board": {"platform/regs.h"},
    "runner/engine": {"board", "platform/regs.h"},
    "runner/folder": {"runner/engine", "board", "platform/regs.h"},
    "runner/terminal": {"runner/engine", "board", "platform/regs.h"},
    "runner": HOST_RUNNER - {"runner"},
    "rehearsal": HOST_RUNNER,
    "bench": HOST_RUNNER,
    "tests/e2e": HOST_RUNNER | {"rehearsal"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SUBFOLDERS = {"platform": ("dos", "sim"), "runner": ("engine", "folder", "terminal"), "tests": ("e2e",)}


def folder_of(path):
    """The layer a path names: a sub-folder of its own apart from its parent."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) >= 3 and parts[1] in SUBFOLDERS.get(parts[0], ()):
        return f"{parts[0]}/{parts[1]}"
    return parts[0] if len(parts) > 1 else None


def faults_in(root):
    faults = []
    for layer, allowed in ALLOWED.items():
        base = root / layer
        if not base.is_dir():
            continue
        for source in sorted(base.glob("*")):
            if source.suffix not in (".h", ".cpp", ".S", ".inc") or not source.is_file():
                continue
            for n, line in enumerate(source.read_text().splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                to = folder_of(target)
                if to is None or to == layer or to in allowed or target in allowed:
                    continue
                faults.append(f"{source.relative_to(root)}:{n}: {layer} includes {target}")
    return faults


def main():
    faults = faults_in(pathlib.Path(sys.argv[1]))
    for f in faults:
        print(f)
    if faults:
        sys.exit(f"{len(faults)} includes against the order of the layers")
    print("every include follows the order of the layers")


if __name__ == "__main__":
    main()
