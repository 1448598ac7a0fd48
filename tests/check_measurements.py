#!/usr/bin/env python3
"""The figures of docs/measurements.md that this tree decides, held to the
tree: the size of T29FLASH.COM and the number of the listed fault
campaign's scenarios, in the list under "Of this tree". The timed figures,
and the tests they ran, carry their own date. Usage: check_measurements.py SOURCE_ROOT BUILD_DIR."""
import pathlib
import re
import subprocess
import sys


def figure(text, pattern, what):
    found = re.search(pattern, text)
    if not found:
        sys.exit(f"docs/measurements.md does not give {what} ({pattern})")
    return int(found.group(1).replace(",", ""))


def main():
    source, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    doc = (source / "docs" / "measurements.md").read_text()
    tree = doc.split("Of this tree", 1)[1].split("\n\n", 2)[1] if "Of this tree" in doc else ""
    listed = subprocess.run([str(build / "tests" / "e2e" / "t29campaign"), "--count"], capture_output=True, text=True,
                            check=True).stdout
    actual = {
        "the size of T29FLASH.COM": (r"`T29FLASH\.COM`: ([\d,]+) bytes", (build / "T29FLASH.COM").stat().st_size),
        "the listed campaign's scenarios": (r"([\d,]+) scenarios", int(listed)),
    }
    wrong = []
    for what, (pattern, value) in actual.items():
        said = figure(tree, pattern, what)
        if said != value:
            wrong.append(f"docs/measurements.md gives {said} for {what}, the tree has {value}")
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
