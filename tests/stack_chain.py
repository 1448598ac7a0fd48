#!/usr/bin/env python3
"""The deepest call chain of the linked .COM, from the call graph and the
frame sizes that GCC wrote at link time (-fcallgraph-info=su), against the
stack the image carries. Usage: stack_chain.py DUMPDIR STACK_BYTES RESERVE.

An indirect call may reach any function that would not close a cycle: the
program has no recursion, and direct recursion is refused. RESERVE is
what code outside the graph may push on our stack: the BIOS services behind
the register glove box and the hardware interrupts that run while they do.
"""
import glob
import re
import sys

dumpdir, stack_bytes, reserve = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
graphs = glob.glob(f"{dumpdir}/*.ci")
if not graphs:
    sys.exit(f"no call graph (*.ci) in {dumpdir}: the stack cannot be checked")

frames, names, calls = {}, {}, {}
node_re = re.compile(r'node: \{ title: "([^"]+)" label: "([^"\\]*)(?:\\n[^"\\]*)?(?:\\n(\d+) bytes \(([a-z,]+)\))?"')
edge_re = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
for path in graphs:
    for line in open(path):
        if m := node_re.match(line):
            title, name, size, kind = m.groups()
            names[title] = name
            if size is not None:
                if "dynamic" in kind and "bounded" not in kind:
                    sys.exit(f"unbounded stack frame: {name}")
                frames[title] = int(size)
            else:
                frames.setdefault(title, 0)  # asm, or the indirect-call placeholder
        elif m := edge_re.match(line):
            calls.setdefault(m.group(1), []).append(m.group(2))

INDIRECT = "__indirect_call"
return_address = 4  # every call is a CALLL


def reaches_indirect(node, seen):
    if node == INDIRECT:
        return True
    seen.add(node)
    return any(t not in seen and reaches_indirect(t, seen) for t in calls.get(node, []))


def direct_reach_of(node):
    seen, todo = set(), [node]
    while todo:
        n = todo.pop()
        if n not in seen:
            seen.add(n)
            todo.extend(calls.get(n, []))
    return seen


direct_reach = {n: direct_reach_of(n) for n in frames}
context_free = {n for n in frames if not reaches_indirect(n, set())}
memo = {}


def deepest(node, path):
    """(bytes, chain) of the deepest chain from node, none of `path` again."""
    if node in memo:
        return memo[node]
    if node != INDIRECT and node in path:
        sys.exit("recursion: " + " -> ".join(names.get(n, n) for n in path + [node]))
    if node == INDIRECT:
        targets = [n for n in frames if n != INDIRECT and not (direct_reach[n] & set(path))]
    else:
        targets = calls.get(node, [])
        path = path + [node]
    best = (0, [])
    for t in set(targets):
        best = max(best, deepest(t, path))
    own = 0 if node == INDIRECT else frames.get(node, 0) + return_address
    result = (own + best[0], [node] + best[1])
    if node in context_free:
        memo[node] = result
    return result


roots = [n for n in frames if names.get(n) == "start_program"]
if not roots:
    sys.exit("start_program is not in the call graph")
depth, chain = deepest(roots[0], [])
print("deepest call chain:", " -> ".join(f"{names.get(n, n)} ({frames.get(n, 0)})" for n in chain if n != INDIRECT))
print(f"{depth} bytes of frames and return addresses, {reserve} reserved for the BIOS and interrupts, {stack_bytes} on the stack")
if depth + reserve > stack_bytes:
    sys.exit("the stack is too small for the deepest call chain")
