#!/usr/bin/env python3
"""Folder-to-folder include matrix of ZorvikApp/, and the layering check.

usage: includes.py REPO [--check LAYERS] [--files]

Reads every .h/.cpp under REPO/ZorvikApp, takes each `#include "ZorvikApp/..."`
line and counts it by (folder of the including file, folder of the included
file). Prints the matrix (rows include columns; the diagonal is left out).

--check LAYERS: LAYERS is a file of lines `rank folder` (rank 1 is the top).
A folder may include only folders of a strictly larger rank; peers of the
same rank may not include each other. Any include that breaks that, any
ZorvikApp folder missing from LAYERS, and any include of the native library
other than its public header fails (exit status 1), each listed by file.
--files: also list every sideways/upward include line by file.
"""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(rel):
    d = os.path.dirname(rel)
    return d if d else "."


def scan(repo):
    root = os.path.join(repo, "ZorvikApp")
    edges = []  # (from_folder, to_folder, file, line)
    bridge = []
    folders = set()
    for dirpath, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            src = folder_of(rel)
            folders.add(src)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, text in enumerate(f, 1):
                    m = INCLUDE.match(text)
                    if not m:
                        continue
                    target = m.group(1)
                    if target.startswith("ZorvikApp/"):
                        edges.append((src, folder_of(target[len("ZorvikApp/"):]), rel, number, target))
                    elif target.startswith(("bridge/", "native/", "Bridge/")) and target != "Bridge/ZorvikBridge.h":
                        bridge.append((rel, number, target))
    return folders, edges, bridge


def print_matrix(folders, edges, layers=None):
    counts = collections.Counter((a, b) for a, b, *_ in edges if a != b)
    names = sorted(folders | {b for _, b, *_ in edges},
                   key=lambda n: (layers.get(n, 99) if layers else 0, n))
    short = {n: n for n in names}
    width = max(len(n) for n in names)
    print("rows include columns (lines, same-folder includes left out)")
    print(" " * (width + 1) + " ".join(f"{i:>3}" for i in range(1, len(names) + 1)))
    for i, a in enumerate(names, 1):
        cells = []
        for b in names:
            c = counts.get((a, b), 0)
            cells.append(f"{c:>3}" if c else "  .")
        print(f"{short[a]:<{width}} " + " ".join(cells) + f"   ({i})")
    pairs = len(counts)
    print(f"{pairs} folder pairs, {sum(counts.values())} include lines across folders")
    return counts


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    repo = args[0]
    layers = None
    if "--check" in args:
        layers = {}
        with open(args[args.index("--check") + 1]) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    rank, folder = line.split()
                    layers[folder] = int(rank)
    folders, edges, bridge = scan(repo)
    print_matrix(folders, edges, layers)
    failures = []
    for rel, number, target in bridge:
        failures.append(f"ZorvikApp/{rel}:{number}: includes the native library's private {target}")
    if layers is not None:
        for folder in sorted(folders):
            if folder not in layers:
                failures.append(f"ZorvikApp/{folder}/: folder has no layer")
        for a, b, rel, number, target in edges:
            if a == b or a not in layers or b not in layers:
                if b not in layers and b not in folders:
                    failures.append(f"ZorvikApp/{rel}:{number}: includes {target} in no known folder")
                continue
            if layers[b] <= layers[a]:
                kind = "sideways" if layers[b] == layers[a] else "upward"
                failures.append(f"ZorvikApp/{rel}:{number}: {kind} include {target} ({a} -> {b})")
    elif "--files" in args:
        for a, b, rel, number, target in edges:
            if a != b:
                print(f"  {rel}:{number}: {target}")
    for f in failures:
        print("FAIL " + f)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    if layers is not None:
        print("layering holds: no include runs upward or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main())
