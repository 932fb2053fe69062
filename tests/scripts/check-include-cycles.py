#!/usr/bin/env python3
"""Fails when the product code's includes run in a circle.

A header and the .cpp beside it with the same name count as one unit: a
unit depends on every unit its header or its source includes. Includes are
resolved as the build resolves them: "engine/...", "services/...", "ui/..."
and "scanner/..." from talviren/, "shared/..." from the repository root,
anything else from the including file's own folder. Includes that name no
file of the product code (JUCE, the standard library) are left out.

Usage:  check-include-cycles.py [REPOSITORY_ROOT]

Prints every group of units that reach one another, with a shortest cycle
through each of its units, and exits with 1; prints nothing and exits with 0
when there is none.
"""

import os
import re
import sys

# The folders holding product code, relative to the repository root.
PRODUCT_FOLDERS = ("talviren", "shared", "arp", "auto-pitch", "brumora", "pressala", "virel-chain")

# Include prefixes and the folder, relative to the repository root, they are
# resolved from.
INCLUDE_ROOTS = {
    "engine/": "talviren",
    "services/": "talviren",
    "ui/": "talviren",
    "scanner/": "talviren",
    "shared/": "",
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def product_files(root):
    """Every header and source of the product code, as paths relative to root."""
    files = []

    for folder in PRODUCT_FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(directory, name), root))

    return sorted(files)


def unit_of(path):
    """The unit a file belongs to: its path without the suffix."""
    return os.path.splitext(path)[0]


def resolve(including, target, known):
    """The product file an include of @p target in @p including names, or None."""
    for prefix, base in INCLUDE_ROOTS.items():
        if target.startswith(prefix):
            candidate = os.path.normpath(os.path.join(base, target))
            return candidate if candidate in known else None

    candidate = os.path.normpath(os.path.join(os.path.dirname(including), target))
    return candidate if candidate in known else None


def include_graph(root):
    """Unit -> the set of units it includes (itself left out)."""
    files = product_files(root)
    known = set(files)
    graph = {unit_of(f): set() for f in files}

    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            text = source.read()

        for target in INCLUDE_LINE.findall(text):
            resolved = resolve(path, target, known)

            if resolved is None:
                continue

            if unit_of(resolved) != unit_of(path):
                graph[unit_of(path)].add(unit_of(resolved))

    return graph


def strongly_connected(graph):
    """The groups of two or more units that reach one another (Tarjan, iterative)."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []
    counter = 0

    for start in sorted(graph):
        if start in index:
            continue

        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)

        while work:
            node, successors = work[-1]
            advanced = False

            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(graph[succ]))))
                    advanced = True
                    break

                if succ in on_stack:
                    low[node] = min(low[node], index[succ])

            if advanced:
                continue

            work.pop()

            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])

            if low[node] == index[node]:
                group = []

                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)

                    if member == node:
                        break

                if len(group) > 1:
                    groups.append(sorted(group))

    return groups


def shortest_cycle(graph, group, start):
    """A shortest path from @p start back to itself, inside the group."""
    members = set(group)
    previous = {}
    frontier = [start]

    while frontier:
        following = []

        for node in frontier:
            for succ in sorted(graph[node]):
                if succ not in members:
                    continue

                if succ == start:
                    path = [start]
                    step = node

                    while step != start:
                        path.append(step)
                        step = previous[step]

                    path.append(start)
                    path.reverse()
                    return path

                if succ not in previous:
                    previous[succ] = node
                    following.append(succ)

        frontier = following

    return [start]


def cycles_through_each(graph, group):
    """A shortest cycle through every unit of the group, each cycle listed once."""
    seen = set()
    cycles = []

    for start in group:
        cycle = shortest_cycle(graph, group, start)
        ring = cycle[:-1]
        turn = ring.index(min(ring))
        key = tuple(ring[turn:] + ring[:turn])

        if key not in seen:
            seen.add(key)
            cycles.append(cycle)

    return cycles


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    root = os.path.abspath(root)
    graph = include_graph(root)
    groups = strongly_connected(graph)

    if not groups:
        return 0

    print(f"Includes run in a circle in {len(groups)} group(s) of units of the product code (a unit is a header and its .cpp):")

    for group in groups:
        print(f"- units that include one another: {', '.join(group)}")

        for cycle in cycles_through_each(graph, group):
            print(f"  {' -> '.join(cycle)}")

    return 1


if __name__ == "__main__":
    sys.exit(main())
