#!/usr/bin/env python3
"""Moves ZorvikApp/ into its layers. Re-runnable on a fresh checkout of main.

usage: move.py REPO [--plan]

--plan: print where every file goes (and the include check of that plan)
without touching anything.

Steps (each fails loudly instead of guessing):
 1. Places every tracked file under ZorvikApp/ by the first matching rule of
    PROGRAM_RULES; a file no rule places stops the run.
 2. Places every tracked test under tests/ZorvikApp/: a test named after a
    program file (<Name>Test.cpp) goes to that file's layer; another test to
    the topmost layer it includes (ties: its old folder's layer, or stop); a
    support file to its old folder's layer; whole subfolders by
    TEST_FOLDER_RULES.
 3. git mv every file (history follows).
 4. Rewrites every "ZorvikApp/<old path>" and "tests/ZorvikApp/<old path>" in
    ZorvikApp/, tests/, bench/, fuzz/, cmake/ (sources and CMake files),
    CMake globs over an old folder, and the few CMake names listed in
    TEXT_REWRITES.
 5. Writes the program's CMake files and each test folder's from templates
    (cmake/ beside this script); refuses when a CMake file it replaces has
    changed since the templates were made (cmake/replaced.sha256).
 6. Checks every path the CMake files name exists, runs includes.py --check,
    replaces README's ZorvikApp/ layout row, and runs clang-format on every
    file it touched.
"""
import fnmatch
import hashlib
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Layers, top (1) to bottom. Peers share a rank and may not include each other.
LAYERS = [
    (1, "Program"),
    (2, "WindowShell"),
    (2, "Browser"),
    (3, "Library"),
    (3, "PhotoCanvas"),
    (3, "ReviewPanels"),
    (4, "Shell"),
    (5, "ViewKit"),
    (6, "Stores"),
    (7, "Analysis"),
    (8, "Images"),
    (9, "Engine"),
]
RANK = {name: rank for rank, name in LAYERS}

# (pattern over the path below ZorvikApp/, new folder). First match wins. A
# pattern without a suffix names a file pair (X.h and X.cpp).
PROGRAM_RULES = [
    # Where the program is put together.
    ("main.cpp", "Program"),
    ("Shell/ZorvikApp", "Program"),
    ("Shell/PickerWindow", "Program"),
    # Pages that compose grid, canvas and panels.
    ("Library/ForegroundBrowserContent", "Browser"),
    ("Library/ForegroundAnalysis", "Browser"),
    ("PhotoCanvas/PhotoDetailView", "Browser"),
    # What every view shares.
    ("WindowShell/PhotoUIStyle", "ViewKit"),
    ("WindowShell/Symbols", "ViewKit"),
    ("WindowShell/ShellText", "ViewKit"),
    ("WindowShell/PopupPlacement", "ViewKit"),
    # The bars' dividers, symbol labels and the elided label, which the
    # browser page shows too.
    ("WindowShell/FrameParts", "ViewKit"),
    ("PhotoCanvas/PhotoImage", "ViewKit"),
    ("Shell/RepaintAdapter", "ViewKit"),
    ("Shell/ViewTask", "ViewKit"),
    # The analysis services and their state holders, over the image services.
    ("Engine/FocusOverlayService", "Analysis"),
    ("Engine/ModelClarityService", "Analysis"),
    ("Engine/PhotoAnalysisState", "Analysis"),
    ("Engine/PhotoHistogramState", "Analysis"),
    ("Engine/ClarityStoreDefaults", "Analysis"),
    ("Images/ImageCaches", "Analysis"),
    ("Images/ThumbnailQualityState", "Analysis"),
    # The stores: projects, windows, tabs; no widgets.
    ("ProjectStores/*", "Stores"),
    ("Shell/Stores/*", "Stores"),
    # Every other file stays in its folder's layer.
    ("Shell/*", "Shell"),
    ("WindowShell/*", "WindowShell"),
    ("Library/*", "Library"),
    ("PhotoCanvas/*", "PhotoCanvas"),
    ("ReviewPanels/*", "ReviewPanels"),
    ("Images/*", "Images"),
    ("Engine/*", "Engine"),
]
# The program's CMake files, replaced by the templates.
PROGRAM_CMAKE = ["CMakeLists.txt", "Engine/CMakeLists.txt", "Images/CMakeLists.txt"]

# Old test folder -> its layer, for support files and tests no name places.
TEST_FOLDER_LAYER = {
    "Engine": "Engine",
    "Images": "Images",
    "ProjectStores": "Stores",
    "ShellStores": "Stores",
    "Shell": "Shell",
    "WindowShell": "WindowShell",
    "Library": "Library",
    "PhotoCanvas": "PhotoCanvas",
    "ReviewPanels": "ReviewPanels",
}
# Subfolders moved whole (old -> new, below tests/ZorvikApp/).
TEST_FOLDER_RULES = {
    "Shell/EndToEnd": "Program/EndToEnd",
    "Shell/Program": "Program",
    "ThreadSanitizer": "ThreadSanitizer",
    "support": "support",
}
# Screenshot folders: each file to <layer>/Screenshots by the test rules.
SCREENSHOT_FOLDERS = {"Library/Screenshots", "PhotoCanvas/Screenshots",
                      "ReviewPanels/Screenshots", "Shell/Screenshots",
                      "WindowShell/Screenshots"}
# Tests whose place no name or include decides.
TEST_RULES = {
    # The clarity stores (Engine) over their default analyses.
    "Engine/ClarityStoreDefaultsTest.cpp": "Analysis",
    # The project window as a whole: its frame.
    "Shell/Screenshots/ProjectWindowScreenshotTest.cpp": "WindowShell",
}
# Test CMake files replaced by templates (the rest move and are rewritten).
TEST_CMAKE_REPLACED = ["ProjectStores", "ShellStores", "Shell", "WindowShell", "Library",
                       "PhotoCanvas", "ReviewPanels", "Library/Screenshots",
                       "PhotoCanvas/Screenshots", "ReviewPanels/Screenshots",
                       "Shell/Screenshots", "WindowShell/Screenshots", "Shell/Program"]

# Plain text rewrites in CMake files outside the templates: (file glob, old, new).
TEXT_REWRITES = [
    ("cmake/ZorvikBuild.cmake", "/ProjectStores/(ProjectStoreHarness|StoreTestSupport)",
     "/Stores/(ProjectStoreHarness|StoreTestSupport)"),
    ("tests/CMakeLists.txt", "TARGET ZorvikAppLibrary", "TARGET ZorvikAppProgram"),
    # What the widget tests share stands on the window's frame.
    ("tests/ZorvikApp/support/CMakeLists.txt", "PUBLIC ZorvikAppLibrary Qt6::Test",
     "PUBLIC ZorvikAppWindowShell Qt6::Test"),
    ("bench/ZorvikApp/AnalysisServices/CMakeLists.txt", "LIBS ZorvikAppEngine ZorvikAppImages",
     "LIBS ZorvikAppAnalysis"),
    # The analysis services now stand in the layer above the stores they serve.
    ("ZorvikApp/Analysis/ClarityStoreDefaults.cpp", "without the services below them",
     "without the analysis services above them"),
    # Batched alone now, the grid's screenshot test names the Qt header it uses.
    ("tests/ZorvikApp/Library/Screenshots/PhotoGridScreenshotTest.cpp",
     "#include <gtest/gtest.h>\n\n#include <chrono>",
     "#include <gtest/gtest.h>\n\n#include <QLabel>\n\n#include <chrono>"),
    ("bench/ZorvikApp/*/CMakeLists.txt", "ZorvikAppLibrary", "ZorvikAppProgram"),
    ("tests/ZorvikApp/*/CMakeLists.txt", "ZorvikAppLibrary", "ZorvikAppProgram"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
PATH = re.compile(r'(?<![A-Za-z0-9_.])((?:tests/)?ZorvikApp/[A-Za-z0-9_/]+\.(?:h|cpp))')


def fail(message):
    print("move.py: " + message, file=sys.stderr)
    sys.exit(1)


def git(repo, *args):
    return subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True,
                          text=True).stdout


def tracked(repo, prefix):
    return [p for p in git(repo, "ls-files", prefix).splitlines() if p]


def matches(pattern, rel):
    if os.path.splitext(pattern)[1] in (".h", ".cpp") or "*" in pattern:
        return fnmatch.fnmatchcase(rel, pattern)
    return os.path.splitext(rel)[0] == pattern and rel.endswith((".h", ".cpp"))


def place_program(repo):
    """old path below ZorvikApp/ -> new path below ZorvikApp/."""
    moves, unplaced, used = {}, [], set()
    for path in tracked(repo, "ZorvikApp"):
        rel = path[len("ZorvikApp/"):]
        if rel in PROGRAM_CMAKE:
            continue
        for pattern, layer in PROGRAM_RULES:
            if "/" not in rel and pattern != rel and "*" in pattern:
                continue
            if matches(pattern, rel):
                used.add(pattern)
                moves[rel] = layer + "/" + os.path.basename(rel)
                break
        else:
            unplaced.append(path)
    if unplaced:
        fail("no rule places: " + ", ".join(unplaced))
    for pattern, _ in PROGRAM_RULES:
        if pattern not in used:
            print(f"move.py: note: rule {pattern} placed nothing (file gone or renamed?)")
    targets = {}
    for old, new in moves.items():
        if new in targets:
            fail(f"{old} and {targets[new]} would both become ZorvikApp/{new}")
        targets[new] = old
    return moves


def includes_of(repo, path):
    with open(os.path.join(repo, path), encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def layer_of_program(moves, included):
    rel = included[len("ZorvikApp/"):]
    if rel in moves:
        return moves[rel].split("/")[0]
    return None


def place_tests(repo, moves):
    """old path below tests/ZorvikApp/ -> new path below tests/ZorvikApp/."""
    stems = {}
    for old, new in moves.items():
        stems.setdefault(os.path.splitext(os.path.basename(old))[0], set()).add(new.split("/")[0])
    placed, unplaced = {}, []
    for path in tracked(repo, "tests/ZorvikApp"):
        rel = path[len("tests/ZorvikApp/"):]
        folder, name = os.path.split(rel)
        if name == "CMakeLists.txt" and folder in TEST_CMAKE_REPLACED:
            continue  # replaced by a template
        whole = next((f for f in TEST_FOLDER_RULES if rel.startswith(f + "/")), None)
        if whole:
            placed[rel] = TEST_FOLDER_RULES[whole] + rel[len(whole):]
            continue
        if name == "CMakeLists.txt":
            continue  # replaced by a template (checked below) or moves with its folder
        screenshots = folder in SCREENSHOT_FOLDERS
        base = folder.split("/")[0]
        if base not in TEST_FOLDER_LAYER:
            unplaced.append(path)
            continue
        layer = None
        if rel in TEST_RULES:
            layer = TEST_RULES[rel]
        elif name.endswith("Test.cpp") and len(stems.get(name[:-len("Test.cpp")], ())) == 1:
            layer = next(iter(stems[name[:-len("Test.cpp")]]))
        elif name.endswith("ScreenshotTest.cpp") and \
                len(stems.get(name[:-len("ScreenshotTest.cpp")], ())) == 1:
            layer = next(iter(stems[name[:-len("ScreenshotTest.cpp")]]))
        elif name.endswith("Test.cpp"):
            layers = {layer_of_program(moves, i) for i in includes_of(repo, path)
                      if i.startswith("ZorvikApp/")} - {None}
            if layers:
                top = min(RANK[l] for l in layers)
                tied = sorted(l for l in layers if RANK[l] == top)
                if len(tied) == 1:
                    layer = tied[0]
                elif TEST_FOLDER_LAYER[base] in tied:
                    layer = TEST_FOLDER_LAYER[base]
                else:
                    fail(f"{path} includes peers {tied}: add a TEST_RULES entry")
            else:
                layer = TEST_FOLDER_LAYER[base]
        else:
            layer = TEST_FOLDER_LAYER[base]
        placed[rel] = layer + ("/Screenshots/" if screenshots else "/") + name
    if unplaced:
        fail("no rule places the tests: " + ", ".join(unplaced))
    seen = {}
    for old, new in placed.items():
        if new in seen:
            fail(f"tests {old} and {seen[new]} would both become tests/ZorvikApp/{new}")
        seen[new] = old
    return placed


def check_replaced(repo):
    sums = {}
    with open(os.path.join(HERE, "cmake", "replaced.sha256")) as f:
        for line in f:
            digest, path = line.split()
            sums[path] = digest
    changed = []
    paths = ["ZorvikApp/" + p for p in PROGRAM_CMAKE] + \
            [f"tests/ZorvikApp/{d}/CMakeLists.txt" for d in TEST_CMAKE_REPLACED]
    for path in paths:
        full = os.path.join(repo, path)
        if not os.path.exists(full):
            changed.append(path + " (gone)")
            continue
        with open(full, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        if sums.get(path) != digest:
            changed.append(path)
    if changed:
        fail("these CMake files changed since the templates were made; fold the change into "
             "the templates, then update cmake/replaced.sha256: " + ", ".join(changed))


def rewrite_text(text, program_map, test_map):
    def replace(m):
        token = m.group(1)
        if token.startswith("tests/"):
            return "tests/" + test_map.get(token[len("tests/"):], token[len("tests/"):])
        if token in program_map:
            return program_map[token]
        if token in test_map:
            return test_map[token]
        return token
    return PATH.sub(replace, text)


def rewrite_globs(text, moves):
    # A glob over an old folder becomes globs over every folder its files went to.
    old_folders = {}
    for old, new in moves.items():
        old_folders.setdefault(os.path.dirname(old), set()).add(os.path.dirname(new))

    def replace(m):
        prefix, folder, pattern = m.group(1), m.group(2), m.group(3)
        if folder not in old_folders:
            return m.group(0)
        return " ".join(f"{prefix}ZorvikApp/{d}/{pattern}" for d in sorted(old_folders[folder]))
    text = re.sub(r'(\$\{[A-Z_]+\}/)ZorvikApp/([A-Za-z/]+?)/(\*\.(?:cpp|h))', replace, text)
    lines = []
    for line in text.split("\n"):
        seen, words = set(), []
        for word in line.split(" "):
            if "ZorvikApp/" in word and "*" in word:
                key = word.rstrip(")")
                if key in seen:
                    if word.endswith(")") and words:
                        words[-1] += ")"
                    continue
                seen.add(key)
            words.append(word)
        lines.append(" ".join(words))
    return "\n".join(lines)


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    repo = os.path.abspath(args[0])
    plan = "--plan" in args
    if not os.path.isdir(os.path.join(repo, "ZorvikApp", "Engine")) or \
            os.path.isdir(os.path.join(repo, "ZorvikApp", "ViewKit")):
        fail("REPO must be a checkout of main before the move")
    moves = place_program(repo)
    tests = place_tests(repo, moves)
    program_map = {"ZorvikApp/" + o: "ZorvikApp/" + n for o, n in moves.items()}
    test_map = {"ZorvikApp/" + o: "ZorvikApp/" + n for o, n in tests.items()}
    clash = set(program_map) & set(test_map)
    if clash:
        fail("a program file and a test share a path: " + ", ".join(sorted(clash)))

    if plan:
        for o, n in sorted(moves.items()):
            if o != n:
                print(f"ZorvikApp/{o} -> ZorvikApp/{n}")
        for o, n in sorted(tests.items()):
            if o != n:
                print(f"tests/ZorvikApp/{o} -> tests/ZorvikApp/{n}")
        bad = 0
        for o, n in sorted(moves.items()):
            here = n.split("/")[0]
            for i in includes_of(repo, "ZorvikApp/" + o):
                if not i.startswith("ZorvikApp/"):
                    continue
                there = layer_of_program(moves, i)
                if there is None:
                    print(f"PLAN FAIL ZorvikApp/{o}: includes unknown {i}")
                    bad += 1
                elif there != here and RANK[there] <= RANK[here]:
                    print(f"PLAN FAIL ZorvikApp/{n} ({o}) includes {program_map['ZorvikApp/' + i[len('ZorvikApp/'):]]}")
                    bad += 1
        print(f"plan: {bad} includes run upward or sideways")
        return 1 if bad else 0

    if git(repo, "status", "--porcelain", "--untracked-files=no").strip():
        fail("the checkout has uncommitted changes")
    check_replaced(repo)

    # 3. Moves. The CMake files the templates replace go first.
    for rel in PROGRAM_CMAKE:
        git(repo, "rm", "-q", "ZorvikApp/" + rel)
    for d in TEST_CMAKE_REPLACED:
        git(repo, "rm", "-q", f"tests/ZorvikApp/{d}/CMakeLists.txt")
    for o, n in sorted(moves.items()):
        if o != n:
            os.makedirs(os.path.join(repo, "ZorvikApp", os.path.dirname(n)), exist_ok=True)
            git(repo, "mv", "ZorvikApp/" + o, "ZorvikApp/" + n)
    for o, n in sorted(tests.items()):
        if o != n:
            os.makedirs(os.path.join(repo, "tests/ZorvikApp", os.path.dirname(n)), exist_ok=True)
            git(repo, "mv", "tests/ZorvikApp/" + o, "tests/ZorvikApp/" + n)

    for top in ("ZorvikApp", "tests/ZorvikApp"):
        for dirpath, dirnames, names in os.walk(os.path.join(repo, top), topdown=False):
            if not os.listdir(dirpath):
                os.rmdir(dirpath)

    # 4. Rewrites.
    touched = []
    applied = set()
    roots = ["ZorvikApp", "tests", "bench", "fuzz", "cmake"]
    for path in git(repo, "ls-files", *roots).splitlines():
        if not path.endswith((".h", ".cpp", ".txt", ".cmake")):
            continue
        full = os.path.join(repo, path)
        if not os.path.exists(full):
            continue
        with open(full, encoding="utf-8") as f:
            text = f.read()
        new = rewrite_text(text, program_map, test_map)
        if path.endswith((".txt", ".cmake")):
            new = rewrite_globs(new, moves)
        for index, (pattern, old, replacement) in enumerate(TEXT_REWRITES):
            if fnmatch.fnmatchcase(path, pattern) and old in new:
                new = new.replace(old, replacement)
                applied.add(index)
        if new != text:
            with open(full, "w", encoding="utf-8") as f:
                f.write(new)
            touched.append(path)

    for index, (pattern, old, _) in enumerate(TEXT_REWRITES):
        if index not in applied:
            print(f"move.py: WARNING: the rewrite of '{old}' in {pattern} found nothing")

    # A test folder whose files changed is batched anew (ZORVIK_UNITY_TESTS):
    # as elsewhere in the tests, a test names its own namespace after its file
    # so that it compiles in any batch.
    before, after = {}, {}
    for o, n in tests.items():
        if o.endswith(".cpp"):
            before.setdefault(os.path.dirname(o), set()).add(os.path.basename(o))
            after.setdefault(os.path.dirname(n), set()).add(os.path.basename(o))
    for o, n in sorted(tests.items()):
        folder = os.path.dirname(n)
        origins = {os.path.dirname(x) for x, y in tests.items()
                   if os.path.dirname(y) == folder and x.endswith(".cpp")}
        if not n.endswith("Test.cpp") or (origins == {folder} and
                                          before.get(folder) == after.get(folder)):
            continue
        path = "tests/ZorvikApp/" + n
        full = os.path.join(repo, path)
        with open(full, encoding="utf-8") as f:
            text = f.read()
        opens = re.findall(r"^namespace \{$", text, re.M)
        closes = re.findall(r"^\} // namespace$", text, re.M)
        if len(opens) == 1 and len(closes) == 1:
            stem = os.path.splitext(os.path.basename(n))[0]
            name = re.sub(r"(?<!^)(?=[A-Z])", "_", stem).lower()
            text = re.sub(r"^namespace \{$", f"namespace {name} {{", text, flags=re.M)
            text = re.sub(r"^\} // namespace$", f"}} // namespace {name}", text, flags=re.M)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
            touched.append(path)
        elif opens:
            print(f"move.py: note: {path} keeps its anonymous namespaces (not one plain pair)")

    # 5. Templates.
    for base, target in ((os.path.join(HERE, "cmake", "ZorvikApp"), "ZorvikApp"),
                         (os.path.join(HERE, "cmake", "tests"), "tests/ZorvikApp"),
                         (os.path.join(HERE, "cmake", "cmake"), "cmake")):
        for dirpath, _, names in os.walk(base):
            for name in names:
                source = os.path.join(dirpath, name)
                rel = os.path.relpath(source, base)
                dest = os.path.join(repo, target, rel)
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                with open(source) as f:
                    text = f.read()
                with open(dest, "w") as f:
                    f.write(text)
                git(repo, "add", os.path.join(target, rel))
    # Every test folder has its CMake file, and every template its folder.
    for dirpath, _, names in os.walk(os.path.join(repo, "tests/ZorvikApp")):
        if any(n.endswith(".cpp") for n in names) and "CMakeLists.txt" not in names:
            fail(f"{os.path.relpath(dirpath, repo)} has tests but no CMakeLists.txt")
    for dirpath, _, names in os.walk(os.path.join(repo, "ZorvikApp")):
        if any(n.endswith(".cpp") for n in names) and "CMakeLists.txt" not in names:
            fail(f"{os.path.relpath(dirpath, repo)} has sources but no CMakeLists.txt")

    # 6. Checks, README, format.
    check_cmake_paths(repo)
    readme = os.path.join(repo, "README.md")
    with open(readme) as f:
        text = f.read()
    with open(os.path.join(HERE, "readme-row.md")) as f:
        row = f.read().strip("\n")
    new_text, count = re.subn(r"^\| `ZorvikApp/` \|.*$", lambda m: row, text, flags=re.M)
    if count != 1:
        fail("README has no single ZorvikApp/ layout row")
    with open(readme, "w") as f:
        f.write(new_text)
    git(repo, "add", "README.md")
    sources = [p for p in set(touched) if p.endswith((".h", ".cpp"))]
    if sources:
        subprocess.run(["clang-format", "-i", *sources], cwd=repo, check=True)
    git(repo, "add", "-A", "ZorvikApp", "tests", "bench", "fuzz", "cmake")
    result = subprocess.run([sys.executable, os.path.join(HERE, "includes.py"), repo, "--check",
                             os.path.join(HERE, "layers.txt")])
    if result.returncode != 0:
        fail("the include check fails (above)")
    print("move.py: done; review `git status`, build, test, commit")
    return 0


def check_cmake_paths(repo):
    missing = []
    for path in git(repo, "ls-files", "ZorvikApp", "tests", "bench", "fuzz").splitlines():
        if not path.endswith("CMakeLists.txt"):
            continue
        full = os.path.join(repo, path)
        if not os.path.exists(full):
            continue
        with open(full) as f:
            text = f.read()
        variables = {"PROJECT_SOURCE_DIR": repo, "CMAKE_CURRENT_SOURCE_DIR": os.path.dirname(full)}
        for name, value in re.findall(r'set\((\w+)\s+\$\{PROJECT_SOURCE_DIR\}([^\s)]*)\)', text):
            variables[name] = repo + value
        named = "\n".join(l for l in text.split("\n") if "REMOVE_ITEM" not in l)
        for var, rest in re.findall(r'\$\{(\w+)\}(/[A-Za-z0-9_/.*]+\.(?:cpp|h))', named):
            if var not in variables:
                continue
            target = variables[var] + rest
            if "*" in rest:
                if not os.path.isdir(os.path.dirname(target)):
                    missing.append(f"{path}: glob folder {os.path.dirname(target)}")
            elif not os.path.exists(target):
                missing.append(f"{path}: {target}")
    if missing:
        fail("CMake files name paths that do not exist:\n  " + "\n  ".join(missing))


if __name__ == "__main__":
    sys.exit(main())
