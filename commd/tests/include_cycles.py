#!/usr/bin/env python3
# Finds #include cycles between the units of a directory (foo.h and foo.cpp
# are unit foo): prints each cycle with its edges and fails when there is one.
import os
import re
import sys

directory = sys.argv[1]
prefix = os.path.basename(os.path.normpath(directory))
files = [f for f in os.listdir(directory) if f.endswith((".h", ".cpp"))]
units = {f.rsplit(".", 1)[0] for f in files}
edges = {u: set() for u in units}
pattern = re.compile(r'#include\s+"%s/(\w+)\.h"' % re.escape(prefix))
for f in files:
    unit = f.rsplit(".", 1)[0]
    with open(os.path.join(directory, f), encoding="utf-8") as text:
        for used in pattern.findall(text.read()):
            if used != unit and used in units:
                edges[unit].add(used)

# Strongly connected components (Tarjan); every one larger than a unit is a cycle.
index, low, stack, on_stack, cycles = {}, {}, [], set(), []


def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on_stack.add(v)
    for w in edges[v]:
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        component = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            component.append(w)
            if w == v:
                break
        if len(component) > 1:
            cycles.append(sorted(component))


for u in sorted(units):
    if u not in index:
        visit(u)
for c in cycles:
    print("include cycle:", " ".join(c))
    for u in c:
        print("   ", u, "->", " ".join(sorted(edges[u] & set(c))))
sys.exit(1 if cycles else 0)
