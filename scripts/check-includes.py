#!/usr/bin/env python3
"""Checks that every include of our own tree follows the layers of include_rules.txt.

Usage: scripts/check-includes.py [--rules FILE] [--root FOLDER]

Reads the rule table, gives every C and C++ file of the tree its layer, and refuses each quoted include of
a file of another layer that its own layer may not use. Prints one line per refused include, naming the
file, the include and the rule that forbids it, and exits 1; exits 0 when every include follows the table,
2 when the table itself is wrong.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field

SOURCE_ENDINGS = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


@dataclass
class Layer:
    name: str
    line: int  # where its block starts in the table
    patterns: list = field(default_factory=list)
    uses: list = field(default_factory=list)
    uses_line: int = 0
    allowed: set = field(default_factory=set)  # (file, header) pairs of its allow lines


class TableError(Exception):
    pass


def read_table(path):
    layers = {}
    current = None
    last_key = None
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, start=1):
            text = raw.split("#", 1)[0].rstrip()
            if not text.strip():
                continue
            heading = re.fullmatch(r"\[([A-Za-z0-9_]+)\]", text.strip())
            if heading:
                name = heading.group(1)
                if name in layers:
                    raise TableError(f"{path}:{number}: layer {name} is named twice")
                current = layers[name] = Layer(name, number)
                last_key = None
                continue
            if current is None:
                raise TableError(f"{path}:{number}: a rule before the first [layer]")
            words = text.split()
            # An indented line goes on with the key of the line before.
            if raw[0].isspace():
                key, values = last_key, words
            else:
                key, values = words[0], words[1:]
            if key == "files":
                current.patterns.extend(values)
            elif key == "uses":
                current.uses.extend(values)
                current.uses_line = current.uses_line or number
            elif key == "allow" and len(values) == 2:
                current.allowed.add((values[0], values[1]))
            else:
                raise TableError(f"{path}:{number}: not a rule: {raw.strip()}")
            last_key = key
    for layer in layers.values():
        for used in layer.uses:
            if used != "*" and used not in layers:
                raise TableError(
                    f"{path}:{layer.uses_line}: layer {layer.name} uses {used}, which is no layer")
    return layers


def reachable(layers):
    """Every layer's own uses and all that those use; refuses a cycle."""
    closure = {}

    def visit(name, path):
        if name in closure:
            return closure[name]
        if name in path:
            raise TableError("the layers use each other in a circle: " + " -> ".join(path + [name]))
        below = set()
        for used in layers[name].uses:
            if used == "*":
                below |= set(layers) - {name}
            else:
                below |= {used} | visit(used, path + [name])
        closure[name] = below
        return below

    for name in layers:
        visit(name, [])
    return closure


def matches(pattern, path):
    if pattern.endswith("/"):
        return path.startswith(pattern)
    return fnmatch.fnmatchcase(path, pattern)


def layer_of(layers, path):
    best = None
    for layer in layers.values():
        for pattern in layer.patterns:
            if matches(pattern, path) and (best is None or len(pattern) > len(best[1])):
                best = (layer, pattern)
    return best[0] if best else None


def tree_files(root):
    try:
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True, text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        # Not a git checkout: every file below the root but the build folders.
        listed = []
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = [s for s in subfolders if not s.startswith(("build", "."))]
            listed += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return sorted(p for p in listed if p.endswith(SOURCE_ENDINGS) and os.path.isfile(os.path.join(root, p)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--root", default=top, help="the top of the tree (default: above this script)")
    parser.add_argument("--rules", help="the rule table (default: include_rules.txt at the top)")
    arguments = parser.parse_args()
    root = arguments.root
    rules = arguments.rules or os.path.join(root, "include_rules.txt")
    shown_rules = os.path.relpath(rules, root)

    try:
        layers = read_table(rules)
        below = reachable(layers)
    except (OSError, TableError) as error:
        print(f"check-includes: {error}", file=sys.stderr)
        return 2

    files = tree_files(root)
    problems = []
    includes = 0
    for path in files:
        layer = layer_of(layers, path)
        if layer is None:
            problems.append(f"{path}: belongs to no layer of {shown_rules}: give its folder a [layer]")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, start=1):
                found = INCLUDE.match(line)
                if not found:
                    continue
                header = found.group(1)
                target = layer_of(layers, header)
                if target is None:
                    continue  # not a file of our tree
                includes += 1
                if target is layer or target.name in below[layer.name] or (path, header) in layer.allowed:
                    continue
                direction = "up" if layer.name in below[target.name] else "sideways"
                uses = (f"uses {' '.join(layer.uses)} ({shown_rules}:{layer.uses_line})" if layer.uses else
                        f"uses no other layer ({shown_rules}:{layer.line})")
                problems.append(
                    f'{path}:{number}: #include "{header}" points {direction}: [{target.name}] '
                    f"({shown_rules}:{target.line}) is not below [{layer.name}], which {uses}")

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check-includes: {len(problems)} include(s) break the layers of {shown_rules}",
              file=sys.stderr)
        return 1
    print(f"check-includes: {includes} includes in {len(files)} files follow the layers of {shown_rules}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
