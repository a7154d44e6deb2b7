#!/usr/bin/env python3
"""Fails on an include cycle between the files of one module.

A file is a header with its source (x.h and x.cpp count as one); a module
is a folder of sources (foundation, webui, server, server/ui, ...). File A
depends on file B of the same folder when x.h or x.cpp of A includes B's
header by its path ("webui/pagegen.h") or, in folders that include their
neighbours by bare name, by that name. The modules themselves depend one
way only, which the link enforces; inside a module a cycle means two files
that cannot be understood, tested or split apart one without the other.

Usage: check-include-cycles.py SOURCE_DIR
"""
import os
import re
import sys

# Cycles still to be broken: a cycle passes when all its files are in one
# of these groups. None is left.
ALLOWED = []

SKIP = {"build", "tests", "bench", "assets", "docs", "packaging", "cmake", ".git", "scripts"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules(top):
    """Each folder with sources: its path relative to top and its files."""
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        dirs[:] = sorted(d for d in dirs if not (rel == "." and d in SKIP) and not d.startswith("."))
        units = {}
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext in (".h", ".cpp"):
                units.setdefault(stem, []).append(os.path.join(folder, name))
        if units and rel != ".":
            yield rel, units


def edges(top, rel, units):
    graph = {stem: set() for stem in units}
    for stem, paths in units.items():
        for path in paths:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                folder, name = os.path.split(target)
                other, ext = os.path.splitext(name)
                if ext != ".h" or other == stem or other not in units:
                    continue
                if folder == rel or (folder == "" and os.path.exists(os.path.join(top, rel, name))):
                    graph[stem].add(other)
    return graph


def cycles(graph):
    """The strongly connected components of more than one file (Tarjan)."""
    index, low, stack, on, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    failed = False
    seen = []
    for rel, units in modules(top):
        for component in cycles(edges(top, rel, units)):
            key = tuple(rel + "/" + stem for stem in component)
            seen.append(key)
            if any(set(key) <= group for group in ALLOWED):
                continue
            failed = True
            print("include cycle in %s: %s" % (rel, " <-> ".join(component)))
    for group in ALLOWED:
        if not any(set(key) <= group for key in seen):
            print("note: no cycle left among %s; take them off the list" % ", ".join(sorted(group)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
