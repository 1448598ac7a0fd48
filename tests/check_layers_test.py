#!/usr/bin/env python3
"""The layer check itself: a tree that keeps the order passes, and an include
planted against it in each kind of place is named."""
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_layers  # noqa: E402


def tree(files):
    root = pathlib.Path(tempfile.mkdtemp())
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


KEEPS_ORDER = {
    "program/flash/a.cpp": '#include "program/hw/b.h"\n#include "program/platform/c.h"\n',
    "program/platform/dos/d.cpp": '#include "program/platform/memory.h"\n',
    "host/sim/s.cpp": '#include "host/board/machine.h"\n#include "program/platform/cpu.h"\n',
    "host/board/m.cpp": '#include "program/platform/regs.h"\n#include "host/board/devices/pci_host.h"\n',
    "host/board/services/d.cpp": '#include "host/board/devices/memory.h"\n#include "host/board/watch/run_end.h"\n',
    "host/board/devices/c.cpp": '#include "c.h"\n',
    "host/runner/engine/e.cpp": '#include "host/board/machine.h"\n#include "host/runner/engine/e.h"\n',
    "host/runner/folder/f.cpp": '#include "host/runner/engine/outcome.h"\n',
    "host/runner/o.cpp": '#include "host/runner/folder/f.h"\n#include "host/runner/terminal/t.h"\n',
    "tests/e2e/x.cpp": '#include "board_run.h"\n#include "host/runner/o.h"\n',
}

# Each against the order: upwards in the program, the program into the host
# (the board, the sim), the engine reaching up, one room into another, the
# board into the program beyond its register record, the board's rooms
# reaching up to the machine or sideways past what they use, and a folder
# that the layers do not name.
AGAINST = [  # (the file, what it includes, what the fault must name)
    ("program/hw/k.cpp", "program/flash/page_write.h", "program/hw includes program/flash"),
    ("program/flash/p.cpp", "host/board/devices/flash_chip.h", "the program includes the host"),
    ("program/platform/q.cpp", "host/sim/sim.h", "the program includes the host"),
    ("host/runner/engine/p.cpp", "host/runner/terminal/terminal.h", "host/runner/terminal/terminal.h"),
    ("host/runner/folder/s.cpp", "host/runner/terminal/screen_text.h", "host/runner/terminal/screen_text.h"),
    ("host/runner/terminal/q.cpp", "host/runner/engine/outcome.h", "host/runner/engine/outcome.h"),
    ("host/board/m.cpp", "program/flash/identify.h", "program/flash/identify.h"),
    ("host/board/devices/v.cpp", "host/board/machine.h", "host/board/devices includes host/board"),
    ("host/board/devices/f.cpp", "host/board/watch/observer.h", "host/board/devices includes host/board/watch"),
    ("host/board/services/k.cpp", "host/board/watch/trace.h", "host/board/services includes host/board/watch"),
    ("host/board/watch/t.cpp", "host/board/services/keys.h", "host/board/watch includes host/board/services"),
    ("host/bench/b.cpp", "program/flash/programming.h", "program/flash/programming.h"),
    ("host/tools/n.cpp", "host/board/machine.h", "host/tools is a folder that the layers do not name"),
]

failures = []
if check_layers.faults_in(tree(KEEPS_ORDER)):
    failures.append("a tree that keeps the order was refused")
for source, target, named in AGAINST:
    files = dict(KEEPS_ORDER)
    files[source] = f'#include "{target}"\n'
    faults = check_layers.faults_in(tree(files))
    if len(faults) != 1 or named not in faults[0]:
        failures.append(f"{source} including {target} gave {faults}")
for f in failures:
    print(f)
if failures:
    sys.exit(1)
print(f"the layer check keeps a sound tree and names each of {len(AGAINST)} planted includes")
