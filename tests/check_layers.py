#!/usr/bin/env python3
"""Every #include "..." of the two worlds follows the order of the layers.

  program/ (what goes into T29FLASH.COM):
    shell -> operations -> {screen, flash} -> hw -> platform -> platform/dos
  host/ (the virtual board and what runs programs on it):
    {rehearsal, bench, tests/e2e} -> runner -> {runner/terminal, runner/folder}
    (tests/e2e's rooms -> tests/e2e, which they share)
    runner/folder -> runner/engine -> board;  sim -> board
    board (the machine) -> {board/services, board/devices, board/watch}
    board/services -> board/devices, and board/watch's run end only

The host may use the program's platform seam (the sim implements it on the
board; the board and the engine take the register record), the program never
the host. A folder of either world that the table does not name is a fault
of its own, so a new room is placed before it is used. An include without a
folder is the including folder's own. Usage: check_layers.py SOURCE_ROOT.
Prints each include against the order."""
import pathlib
import re
import sys

REGS = "program/platform/regs.h"
BOARD = {"host/board", "host/board/devices", "host/board/services", "host/board/watch"}
RUNNER = {"host/runner", "host/runner/terminal", "host/runner/folder", "host/runner/engine", REGS} | BOARD

# What each folder may include besides itself.
ALLOWED = {
    "program/shell": {"program/operations", "program/screen", "program/flash", "program/hw", "program/platform"},
    "program/operations": {"program/screen", "program/flash", "program/hw", "program/platform"},
    "program/screen": {"program/platform"},
    "program/flash": {"program/hw", "program/platform"},
    "program/hw": {"program/platform"},
    "program/platform": set(),
    "program/platform/dos": {"program/platform"},
    "host/sim": {"program/platform", "host/board"},
    "host/board": BOARD - {"host/board"} | {REGS},
    "host/board/services": {"host/board/devices", "host/board/watch/run_end.h", REGS},
    "host/board/devices": set(),
    "host/board/watch": set(),
    "host/runner/engine": {REGS} | BOARD,
    "host/runner/folder": {"host/runner/engine", REGS} | BOARD,
    "host/runner/terminal": {REGS} | BOARD,
    "host/runner": RUNNER - {"host/runner"},
    "host/rehearsal": RUNNER,
    "host/bench": RUNNER,
    "tests/e2e": RUNNER,
}
# The end-to-end tests' rooms take what their top shares (a run, the rule);
# only the rehearsal's takes the rehearsal.
for room in ("program", "runner", "engine", "campaigns", "other_pcs"):
    ALLOWED[f"tests/e2e/{room}"] = RUNNER | {"tests/e2e"}
ALLOWED["tests/e2e/rehearsal"] = RUNNER | {"tests/e2e", "host/rehearsal"}
# The small programs of the engine's tests stand alone.
ALLOWED["tests/e2e/engine/probes"] = set()
ALLOWED["tests/e2e/engine/programs"] = set()
WORLDS = ("program", "host")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".cpp", ".S", ".inc")


def folder_of(path):
    """The deepest folder of the table that holds a path, else its own."""
    parent = str(pathlib.PurePosixPath(path).parent)
    if parent == ".":
        return None
    folder = parent
    while folder not in ALLOWED and "/" in folder:
        folder = folder.rsplit("/", 1)[0]
    return folder if folder in ALLOWED else parent


def sources(root):
    """Every source of the two worlds and of the end-to-end tests."""
    found = [p for top in WORLDS + ("tests/e2e",) for p in (root / top).rglob("*")]
    return sorted(p for p in found if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def faults_in(root):
    faults = []
    for source in sources(root):
        name = source.relative_to(root)
        layer = str(name.parent)
        if layer not in ALLOWED:
            faults.append(f"{name}: {layer} is a folder that the layers do not name")
            continue
        for n, line in enumerate(source.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            to = folder_of(target)
            if to is None or to == layer or to in ALLOWED[layer] or target in ALLOWED[layer]:
                continue
            why = "the program includes the host" if layer.startswith("program") and to.startswith("host") else \
                f"{layer} includes {to}"
            faults.append(f"{name}:{n}: {why}: {target}")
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
