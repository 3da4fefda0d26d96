#!/usr/bin/env python3
"""Makes the files git tracks in DEST the same as those in SOURCE, touching
only files whose content differs (so that an existing build in DEST rebuilds
only what changed). Files tracked in DEST but not in SOURCE are deleted.

usage: sync.py SOURCE DEST
Both are git checkouts; "tracked" means listed by `git ls-files` (the index,
so staged moves count). Prints what it changed.
"""
import os
import shutil
import subprocess
import sys


def tracked(repo):
    out = subprocess.run(["git", "-C", repo, "ls-files", "-z"], check=True,
                         capture_output=True).stdout
    return {p.decode() for p in out.split(b"\0") if p}


def same(a, b):
    if not os.path.exists(b) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def main():
    source, dest = map(os.path.abspath, sys.argv[1:3])
    wanted = {p for p in tracked(source) if os.path.exists(os.path.join(source, p))}
    present = tracked(dest)
    changed = 0
    for path in sorted(wanted):
        a, b = os.path.join(source, path), os.path.join(dest, path)
        if os.path.islink(a) or not same(a, b):
            os.makedirs(os.path.dirname(b), exist_ok=True)
            shutil.copy2(a, b) if os.path.islink(a) else shutil.copyfile(a, b)
            shutil.copymode(a, b)
            print("updated", path)
            changed += 1
    for path in sorted(present - wanted):
        b = os.path.join(dest, path)
        if os.path.exists(b):
            os.remove(b)
            print("deleted", path)
            changed += 1
    # Leave the index of DEST describing the same files.
    subprocess.run(["git", "-C", dest, "add", "-A", "."], check=True)
    print(f"{changed} files changed")


if __name__ == "__main__":
    main()
