#!/usr/bin/env python3
"""Fails when app/src breaks its folder rules.

Folders are subsystems, ordered lowest first; a folder may include only folders to its left
(shell/ includes everything). Includes are resolved by the header's bare name, so an include
written without its folder is checked as well. Role folders (controllers/, services/, ...) must
not come back, and header names stay unique across app/src.
"""
import os
import re
import sys

ORDER = ["core", "system net ui", "settings analytics", "account", "engine", "inputs", "alignment",
         "training", "projects", "masks", "results", "modeling", "workspace", "home", "shell"]
RANK = {name: i for i, group in enumerate(ORDER) for name in group.split()}
ROLE_FOLDERS = {"controllers", "services", "models", "data", "ga", "manager", "helpers", "windows",
                "db", "main", "menu", "theme", "util"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main() -> int:
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(top, "app", "src")
    problems = []

    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in folders:
        if folder in ROLE_FOLDERS:
            problems.append(f"role folder app/src/{folder}/: move its files to their subsystems")
        elif folder not in RANK:
            problems.append(f"app/src/{folder}/ is not a subsystem folder ({', '.join(RANK)})")

    owner = {}  # header name -> its folder
    for root, _, files in os.walk(src):
        folder = os.path.relpath(root, src).split(os.sep)[0]
        for name in files:
            if name.endswith(".h"):
                if name in owner:
                    problems.append(f"header name {name} is in both {owner[name]}/ and {folder}/")
                owner[name] = folder

    for root, _, files in os.walk(src):
        here = os.path.relpath(root, src).split(os.sep)[0]
        if here not in RANK or here == "shell":
            continue
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = owner.get(os.path.basename(match.group(1)))
                    if target in RANK and RANK[target] > RANK[here]:
                        rel = os.path.relpath(path, top)
                        problems.append(f"{rel}:{number}: {here}/ includes {target}/ ({match.group(1)})")

    for problem in problems:
        print(problem)
    if problems:
        print(f"layout check: {len(problems)} problem(s)")
        return 1
    print("layout check: folders and includes follow the dependency order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
