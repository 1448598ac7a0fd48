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
    "flash/a.cpp": '#include "hw/b.h"\n#include "platform/c.h"\n',
    "runner/engine/e.cpp": '#include "board/machine.h"\n#include "runner/engine/e.h"\n',
    "runner/terminal/t.cpp": '#include "runner/engine/outcome.h"\n',
    "runner/o.cpp": '#include "runner/folder/f.h"\n#include "runner/terminal/t.h"\n',
    "tests/e2e/x.cpp": '#include "board_run.h"\n#include "runner/o.h"\n',
}

# Each against the order: upwards in the program, the engine reaching up,
# one room into another, and the board into the program.
AGAINST = {
    "hw/k.cpp": "flash/page_write.h",
    "runner/engine/p.cpp": "runner/terminal/terminal.h",
    "runner/folder/s.cpp": "runner/terminal/screen_text.h",
    "runner/terminal/q.cpp": "runner/options.h",
    "board/m.cpp": "flash/identify.h",
    "bench/b.cpp": "flash/programming.h",
}

failures = []
if check_layers.faults_in(tree(KEEPS_ORDER)):
    failures.append("a tree that keeps the order was refused")
for source, target in AGAINST.items():
    files = dict(KEEPS_ORDER)
    files[source] = f'#include "{target}"\n'
    faults = check_layers.faults_in(tree(files))
    if len(faults) != 1 or target not in faults[0]:
        failures.append(f"{source} including {target} gave {faults}")
for f in failures:
    print(f)
if failures:
    sys.exit(1)
print(f"the layer check keeps a sound tree and names each of {len(AGAINST)} planted includes")
