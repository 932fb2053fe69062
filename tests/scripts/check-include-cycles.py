#!/usr/bin/env python3
"""Fails when the product code's includes run in a circle, or when one of
Kelvora Talviren's engine folders includes a folder above it.

A header and the .cpp beside it with the same name count as one unit: a
unit depends on every unit its header or its source includes. Includes are
resolved as the build resolves them: "engine/...", "services/...", "ui/..."
and "scanner/..." from talviren/, "shared/..." from the repository root,
anything else from the including file's own folder. Includes that name no
file of the product code (JUCE, the standard library) are left out.

The engine's folders are rooms stacked in one order (ENGINE_FOLDERS, from
the bottom up): a file may include files of its own folder and of the
folders below it, never of a folder above it. So the rooms never include one
another in a circle, and a newcomer can read the engine from the bottom up.

Usage:  check-include-cycles.py [--engine-folders] [REPOSITORY_ROOT]

Prints every group of units that reach one another, with a shortest cycle
through each of its units, every engine include that runs upward and every
engine folder missing from the order, and exits with 1; prints nothing and
exits with 0 when there is none. With --engine-folders it prints the engine's
folder graph (each folder, the folders it includes and how many includes
run there) and checks nothing.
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

# Kelvora Talviren's engine folders, relative to talviren/engine, from the
# bottom up; "" is the engine's own top, the processor. A new folder takes
# its place here.
ENGINE_FOLDERS = (
    "parameters",
    "ports",
    "tone",
    "analysis",
    "sync",
    "stretch",
    "handover",
    "deck",
    "pads",
    "render",
    "loading",
    "recording",
    "",
)

ENGINE_ROOT = os.path.join("talviren", "engine")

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


def includes(root):
    """Every include of one product file by another, as (including file,
    line number, include text, included file)."""
    files = product_files(root)
    known = set(files)
    found = []

    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            text = source.read()

        for match in INCLUDE_LINE.finditer(text):
            resolved = resolve(path, match.group(1), known)

            if resolved is not None:
                found.append((path, text.count("\n", 0, match.start(1)) + 1, match.group(1), resolved))

    return files, found


def include_graph(root):
    """Unit -> the set of units it includes (itself left out)."""
    files, found = includes(root)
    graph = {unit_of(f): set() for f in files}

    for path, _, _, resolved in found:
        if unit_of(resolved) != unit_of(path):
            graph[unit_of(path)].add(unit_of(resolved))

    return graph


def engine_folder_of(path):
    """The engine folder (relative to talviren/engine, "" for its top) a
    product file lies in, or None outside the engine."""
    folder = os.path.dirname(path)

    if folder == ENGINE_ROOT:
        return ""

    if folder.startswith(ENGINE_ROOT + os.sep):
        return os.path.relpath(folder, ENGINE_ROOT)

    return None


def engine_includes(root):
    """The includes from one engine folder into another, as (including
    folder, included folder, including file, line number, include text)."""
    files, found = includes(root)
    folders = {engine_folder_of(f) for f in files} - {None}
    crossing = []

    for path, line, target, resolved in found:
        source = engine_folder_of(path)
        destination = engine_folder_of(resolved)

        if source is not None and destination is not None and source != destination:
            crossing.append((source, destination, path, line, target))

    return folders, crossing


def engine_folder_name(folder):
    return "engine/" + folder if folder else "engine (top)"


def engine_folder_graph(root):
    """Engine folder -> {folder it includes: number of includes}."""
    folders, crossing = engine_includes(root)
    graph = {folder: {} for folder in folders}

    for source, destination, _, _, _ in crossing:
        graph[source][destination] = graph[source].get(destination, 0) + 1

    return graph


def print_engine_folder_graph(root):
    graph = engine_folder_graph(root)
    ranked = [f for f in ENGINE_FOLDERS if f in graph] + sorted(f for f in graph if f not in ENGINE_FOLDERS)

    for folder in ranked:
        targets = graph[folder]
        listed = ", ".join(f"{engine_folder_name(t)} ({targets[t]})"
                           for t in sorted(targets, key=lambda t: (ENGINE_FOLDERS.index(t) if t in ENGINE_FOLDERS else len(ENGINE_FOLDERS), t)))
        print(f"{engine_folder_name(folder)} -> {listed if listed else '(nothing)'}")


def engine_folder_faults(root):
    """Lines naming each engine folder missing from ENGINE_FOLDERS, each
    include that runs to a folder above its own and each group of folders
    that include one another."""
    folders, crossing = engine_includes(root)
    faults = []

    for folder in sorted(folders - set(ENGINE_FOLDERS)):
        faults.append(f"- {engine_folder_name(folder)} has no place in the engine's folder order: add it to ENGINE_FOLDERS in {os.path.basename(__file__)}")

    rank = {folder: index for index, folder in enumerate(ENGINE_FOLDERS)}

    for source, destination, path, line, target in sorted(crossing):
        if source in rank and destination in rank and rank[destination] > rank[source]:
            faults.append(f"- {path}:{line} includes \"{target}\": {engine_folder_name(source)} reaches up to {engine_folder_name(destination)}")

    graph = {folder: set() for folder in folders}

    for source, destination, _, _, _ in crossing:
        graph[source].add(destination)

    for group in strongly_connected(graph):
        for cycle in cycles_through_each(graph, group):
            faults.append(f"- engine folders include one another: {' -> '.join(engine_folder_name(f) for f in cycle)}")

    return faults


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
    arguments = sys.argv[1:]
    show_folders = "--engine-folders" in arguments
    arguments = [a for a in arguments if a != "--engine-folders"]
    root = arguments[0] if arguments else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    root = os.path.abspath(root)

    if show_folders:
        print_engine_folder_graph(root)
        return 0

    graph = include_graph(root)
    groups = strongly_connected(graph)
    failed = False

    if groups:
        failed = True
        print(f"Includes run in a circle in {len(groups)} group(s) of units of the product code (a unit is a header and its .cpp):")

        for group in groups:
            print(f"- units that include one another: {', '.join(group)}")

            for cycle in cycles_through_each(graph, group):
                print(f"  {' -> '.join(cycle)}")

    faults = engine_folder_faults(root)

    if faults:
        failed = True
        print("The engine's folders do not include one way, from the bottom up: "
              + " < ".join(engine_folder_name(f) for f in ENGINE_FOLDERS) + ":")

        for fault in faults:
            print(fault)

    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
