#!/usr/bin/env python3
"""Git merge driver for flat JSON key files (translations): takes the keys of both sides.

Usage (git config): merge.jsonkeys.driver = python3 scripts/merge-json-keys.py %O %A %B
A key changed on one side only takes that side's value; changed on both, ours wins.
The result is written sorted, one key per line, to %A. Exit 1 when a side is not JSON.
"""
import json
import sys


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        return json.loads(text) if text.strip() else {}
    except (OSError, ValueError):
        return None


base, ours, theirs = (load(p) for p in sys.argv[1:4])
if ours is None or theirs is None:
    sys.exit(1)
base = base or {}
merged = dict(ours)
for key, value in theirs.items():
    if key not in ours or (ours.get(key) == base.get(key) and value != base.get(key)):
        merged[key] = value
for key in base:
    if key not in theirs and ours.get(key) == base.get(key):
        merged.pop(key, None)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write(json.dumps(dict(sorted(merged.items())), ensure_ascii=False, indent=2) + "\n")
