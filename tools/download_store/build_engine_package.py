#!/usr/bin/python3
"""Builds the engine package that the download store serves: a zip of the engine's files.

The archive is byte-for-byte reproducible (sorted entries, fixed times, stored without
compression), so its SHA-256 is a property of the engine's sources. The studio ships that digest
in its assets ("engine/engine_release.json") and refuses any other archive; after changing a file
under tools/engine, run this script with --update-release to refresh the shipped digest.

  build_engine_package.py [--engine-dir DIR] [--out FILE] [--update-release] [--print-digest]
                          [--check-release]
"""

import argparse
import hashlib
import io
import json
import os
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_ENGINE_DIR = os.path.join(SOURCE_ROOT, "tools", "engine")
RELEASE_ASSET = os.path.join(SOURCE_ROOT, "app", "assets", "engine", "engine_release.json")
ENGINE_VERSION = "1.2.0.3"
ARCHIVE_NAME = "DavaRezuvaEngine_%s.zip" % ENGINE_VERSION
FIXED_TIME = (2025, 1, 1, 0, 0, 0)
# Files of tools/engine that belong to the source tree, not to the engine package.
EXCLUDED = {"CMakeLists.txt", "README.md"}


def package_files(engine_dir):
    files = []
    for root, dirs, names in os.walk(engine_dir):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            if name in EXCLUDED or name.endswith((".pyc", ".tmp")):
                continue
            path = os.path.join(root, name)
            files.append((os.path.relpath(path, engine_dir).replace(os.sep, "/"), path))
    return sorted(files)


def build_package(engine_dir=DEFAULT_ENGINE_DIR):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_STORED) as archive:
        for name, path in package_files(engine_dir):
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            executable = bool(os.stat(path).st_mode & 0o111)
            info.external_attr = ((0o100755 if executable else 0o100644) << 16)
            info.create_system = 3  # Unix, so the permission bits are read back
            with open(path, "rb") as handle:
                archive.writestr(info, handle.read())
    return buffer.getvalue()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def write_release(digest, size):
    release = {"engineVersion": ENGINE_VERSION, "archive": ARCHIVE_NAME, "sha256": digest, "size": size}
    os.makedirs(os.path.dirname(RELEASE_ASSET), exist_ok=True)
    with open(RELEASE_ASSET, "w", encoding="utf-8") as handle:
        json.dump(release, handle, indent=2)
        handle.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine-dir", default=DEFAULT_ENGINE_DIR)
    parser.add_argument("--out")
    parser.add_argument("--update-release", action="store_true")
    parser.add_argument("--print-digest", action="store_true")
    parser.add_argument("--check-release", action="store_true",
                        help="exit 1 when the shipped digest is not the one of tools/engine as it is")
    args = parser.parse_args()
    data = build_package(args.engine_dir)
    digest = sha256(data)
    if args.check_release:
        with open(RELEASE_ASSET, encoding="utf-8") as handle:
            shipped = json.load(handle)
        if (shipped.get("sha256"), shipped.get("size")) != (digest, len(data)):
            print(f"{RELEASE_ASSET} names {shipped.get('sha256')} ({shipped.get('size')} bytes), but tools/engine "
                  f"packs to {digest} ({len(data)} bytes): the studio would refuse its own engine. "
                  f"Run {os.path.relpath(__file__, SOURCE_ROOT)} --update-release.", file=sys.stderr)
            return 1
        print("shipped engine digest matches tools/engine")
        return 0
    if args.out:
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        tmp = args.out + ".tmp"
        with open(tmp, "wb") as handle:
            handle.write(data)
        os.replace(tmp, args.out)
    if args.update_release:
        write_release(digest, len(data))
    if args.print_digest or not (args.out or args.update_release):
        print(digest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
