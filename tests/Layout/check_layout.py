#!/usr/bin/env python3
"""Guards of the desktop program's layout, run by CTest.

  check_layout.py cycles <app/Veltrane>      no include cycle between its files
  check_layout.py directions <app/Veltrane>  App -> Gui -> Core, never back up
  check_layout.py self-test                  both checks find what they look for

Only includes written from the app root ("Veltrane/...") are read. A .h/.cpp
pair is one file: a header and its source are one unit to whoever reads them,
so A.cpp including B.h while B.cpp includes A.h is a cycle.
"""

import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"Veltrane/([^"]+)"', re.MULTILINE)
SOURCES = (".h", ".cpp")

# Cycles that exist today and are being taken apart, each written as its files
# (relative to app/Veltrane, without extension), each including the next and the
# last the first. An include inside a cycle passes only when it is a hop of one
# of these; a listed cycle that is gone fails the check too, so that this list
# only ever shrinks. It is to be empty.
KNOWN_CYCLES = []

# The layers from the bottom up; a file may include only its own layer and those below.
LAYERS = ["Core", "Gui", "App"]


def unit(relative):
    """The file a path belongs to: its pair's path without the extension."""
    return str(pathlib.PurePosixPath(relative).with_suffix(""))


def includes(root):
    """Every include of the tree: (including path, line number, included path)."""
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            found.append((relative, line, match.group(1)))
    return found


def include_graph(root):
    """Each file's edges to the files it includes, with where the include is written."""
    units = {unit(p.relative_to(root).as_posix()) for p in root.rglob("*") if p.suffix in SOURCES}
    graph = {u: {} for u in units}
    for source, line, included in includes(root):
        start, end = unit(source), unit(included)
        if end in units and end != start:
            graph[start].setdefault(end, f"{source}:{line}")
    return graph


def strongly_connected(graph):
    """Groups of files that reach each other (Tarjan's algorithm, without recursion)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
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
            node, edges = work[-1]
            for following in edges:
                if following not in index:
                    index[following] = low[following] = counter
                    counter += 1
                    stack.append(following)
                    on_stack.add(following)
                    work.append((following, iter(sorted(graph[following]))))
                    break
                if following in on_stack:
                    low[node] = min(low[node], index[following])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    group = set()
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        group.add(member)
                        if member == node:
                            break
                    if len(group) > 1:
                        groups.append(group)
    return groups


def path_back(graph, group, start, end):
    """A shortest way from start to end within the group."""
    came_from = {start: None}
    frontier = [start]
    while frontier and end not in came_from:
        following_frontier = []
        for node in frontier:
            for following in sorted(graph[node]):
                if following in group and following not in came_from:
                    came_from[following] = node
                    following_frontier.append(following)
        frontier = following_frontier
    path = [end]
    while came_from[path[-1]] is not None:
        path.append(came_from[path[-1]])
    return list(reversed(path))


def describe(graph, path):
    return "\n".join(f"  {a} -> {b}   ({graph[a][b]})" for a, b in zip(path, path[1:]))


def hops(cycle):
    return list(zip(cycle, cycle[1:] + cycle[:1]))


def cycle_problems(root, known):
    graph = include_graph(root)
    groups = strongly_connected(graph)
    group_of = {member: i for i, group in enumerate(groups) for member in group}
    known_hops = {hop for cycle in known for hop in hops(cycle)}
    problems = []
    shown = set(known_hops)
    for start in sorted(group_of):
        for end in sorted(graph[start]):
            if group_of.get(end) != group_of[start] or (start, end) in shown:
                continue
            cycle = [start] + path_back(graph, groups[group_of[start]], end, start)
            shown.update(zip(cycle, cycle[1:]))
            problems.append("include cycle:\n" + describe(graph, cycle))
    for cycle in known:
        if not all(end in graph.get(start, {}) and group_of.get(start) == group_of.get(end, -1)
                   for start, end in hops(cycle)):
            problems.append(f"the known cycle {' -> '.join(cycle)} is gone: remove it from KNOWN_CYCLES in {__file__}")
    return problems


def layer(relative):
    top = relative.split("/", 1)[0]
    return LAYERS.index(top) if top in LAYERS else None


def direction_problems(root):
    problems = []
    for source, line, included in includes(root):
        own, other = layer(source), layer(included)
        if own is not None and other is not None and other > own:
            problems.append(f"{source}:{line}: {LAYERS[own]} includes Veltrane/{included} of {LAYERS[other]}")
    return problems


def self_test():
    def tree(files):
        folder = tempfile.TemporaryDirectory()
        for name, text in files.items():
            path = pathlib.Path(folder.name, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return folder

    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    clean = {
        "Core/A.h": "#pragma once\n",
        "Core/A.cpp": '#include "Veltrane/Core/A.h"\n#include "Veltrane/Core/B.h"\n',
        "Core/B.h": "#pragma once\n",
        "Gui/V.cpp": '#include "Veltrane/Core/A.h"\n',
        "App/M.cpp": '#  include "Veltrane/Gui/V.h"\n#include "Veltrane/Core/B.h"\n',
        "Gui/V.h": '#include "QWidget"\n',
    }
    with tree(clean) as root:
        expect(cycle_problems(pathlib.Path(root), []) == [], "a tree without cycles passes")
        expect(direction_problems(pathlib.Path(root)) == [], "includes pointing down pass")
        expect(cycle_problems(pathlib.Path(root), [["Core/A", "Core/B"]]) != [], "a known cycle that is gone fails")

    # A pair is one file: B's source includes A while A's source includes B.
    cyclic = dict(clean, **{
        "Core/B.cpp": '#include "Veltrane/Core/B.h"\n#include "Veltrane/Core/C.h"\n',
        "Core/C.h": '#pragma once\n#include "Veltrane/Core/A.h"\n',
    })
    with tree(cyclic) as root:
        problems = cycle_problems(pathlib.Path(root), [])
        expect(len(problems) == 1, f"one cycle found: {problems}")
        expect(problems and "Core/A -> Core/B" in problems[0] and "Core/C -> Core/A" in problems[0]
               and "Core/C.h:2" in problems[0], f"the cycle's path and its includes are named: {problems}")
        expect(cycle_problems(pathlib.Path(root), [["Core/B", "Core/C", "Core/A"]]) == [], "a known cycle passes")
        expect(cycle_problems(pathlib.Path(root), [["Core/A", "Core/C", "Core/B"]]) != [], "only the cycle as listed is known")
        # A second cycle through a known one's files is found all the same.
        more = dict(cyclic, **{"Core/C.cpp": '#include "Veltrane/Core/C.h"\n#include "Veltrane/Core/B.h"\n'})
        with tree(more) as bigger:
            problems = cycle_problems(pathlib.Path(bigger), [["Core/A", "Core/B", "Core/C"]])
            expect(len(problems) == 1 and "Core/C -> Core/B   (Core/C.cpp:2)" in problems[0],
                   f"a new include within a known cycle is named: {problems}")

    upward = dict(clean, **{
        "Core/B.cpp": '#include "Veltrane/Gui/V.h"\n',
        "Gui/W.cpp": '// #include "Veltrane/App/M.h"\n#include "Veltrane/App/M.h"\n',
    })
    with tree(upward) as root:
        problems = direction_problems(pathlib.Path(root))
        expect(problems == ["Core/B.cpp:1: Core includes Veltrane/Gui/V.h of Gui",
                            "Gui/W.cpp:2: Gui includes Veltrane/App/M.h of App"], f"back includes are named: {problems}")

    for failure in failures:
        print("self-test failed:", failure, file=sys.stderr)
    return ["the guards' self-test failed"] if failures else []


def main(arguments):
    if arguments[:1] == ["self-test"] and len(arguments) == 1:
        problems = self_test()
    elif len(arguments) == 2 and arguments[0] in ("cycles", "directions"):
        root = pathlib.Path(arguments[1])
        if not (root / "Core").is_dir():
            print(f"{root} is not the desktop program's folder", file=sys.stderr)
            return 2
        problems = cycle_problems(root, KNOWN_CYCLES) if arguments[0] == "cycles" else direction_problems(root)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
