#!/usr/bin/env python3
"""The figures of docs/measurements.md that this tree decides, held to the
tree: the size of T29FLASH.COM and the number of the listed fault
campaign's scenarios, in the list under "Of this tree". The size belongs to
the compiler the list names (another g++ lays the same code out otherwise),
so a build by another major version leaves it unchecked and says so. The
timed figures, and the tests they ran, carry their own date.
Usage: check_measurements.py SOURCE_ROOT BUILD_DIR CXX_COMPILER_VERSION."""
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
    compiler = "g++ " + sys.argv[3].split(".")[0]
    doc = (source / "docs" / "measurements.md").read_text()
    tree = doc.split("Of this tree", 1)[1].split("\n\n", 2)[1] if "Of this tree" in doc else ""
    listed = subprocess.run([str(build / "tests" / "e2e" / "t29campaign"), "--count"], capture_output=True, text=True,
                            check=True).stdout
    actual = {"the listed campaign's scenarios": (r"([\d,]+) scenarios", int(listed))}
    sized_by = re.search(r"`T29FLASH\.COM`: [\d,]+ bytes \((g\+\+ \d+)\)", tree)
    if not sized_by:
        sys.exit("docs/measurements.md does not name the compiler that gave the size of T29FLASH.COM")
    if sized_by.group(1) == compiler:
        actual["the size of T29FLASH.COM"] = (r"`T29FLASH\.COM`: ([\d,]+) bytes",
                                              (build / "T29FLASH.COM").stat().st_size)
    else:
        print(f"the size of T29FLASH.COM was measured with {sized_by.group(1)}; this build's {compiler} "
              f"makes {(build / 'T29FLASH.COM').stat().st_size} bytes: not held")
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
