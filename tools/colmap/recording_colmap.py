#!/usr/bin/python3
"""Recording stand-in for the COLMAP launcher, for exact command-line tests.

Every call appends one JSON line {"argv": [...], "cwd": "..."} to the file named by
ZORV_COLMAP_RECORD. ZORV_COLMAP_SCRIPT may name a JSON file that scripts each command's calls in
order: {"<command>": [<call 1>, <call 2>, ...]}, where a call is an object with optional keys
  "exit"    exit code (default 0),
  "signal"  a signal name ("SEGV", "ABRT") the stand-in dies of after writing its output,
  "stdout", "stderr"  texts to print,
  "sleep"   seconds to wait first (for cancel tests),
  "outputs" false to write none of the files the step would write,
  "models"  for a mapper: {"<model folder>": <number of images>},
  "verified" for matches_importer: false to verify none of the listed pairs.
Calls beyond the scripted list behave as a plain success.
"help" answers like a COLMAP that has every command and camera model the studio uses, unless its
call is scripted with its own "stdout".
Without scripting every step succeeds and writes the files the real step would (a database, numbered
models with cameras.bin/images.bin/points3D.bin, undistorted images and model, aligned models).
"""
import json
import os
import shutil
import signal
import sqlite3
import struct
import sys
import time

IMAGE_EXTENSIONS = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp", ".webp"}


def options(argv):
    found = {}
    i = 0
    while i < len(argv):
        if argv[i].startswith("--") and i + 1 < len(argv):
            found[argv[i][2:]] = argv[i + 1]
            i += 2
        else:
            i += 1
    return found


def scripted_call(command):
    record = os.environ.get("ZORV_COLMAP_RECORD")
    earlier = 0
    if record and os.path.exists(record):
        with open(record, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and json.loads(line)["argv"][:1] == [command]:
                    earlier += 1
    script_path = os.environ.get("ZORV_COLMAP_SCRIPT")
    if not script_path or not os.path.exists(script_path):
        return {}
    with open(script_path, encoding="utf-8") as f:
        calls = json.load(f).get(command, [])
    return calls[earlier] if earlier < len(calls) else {}


def list_images(folder):
    names = []
    for root, _dirs, files in os.walk(folder):
        for name in files:
            if os.path.splitext(name)[1].lower() in IMAGE_EXTENSIONS:
                names.append(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
    return sorted(names)


def database_images(path):
    if not path or not os.path.exists(path):
        return []
    try:
        with sqlite3.connect(path) as db:
            return [row[0] for row in db.execute("SELECT name FROM images ORDER BY image_id")]
    except sqlite3.Error:
        return []


def database_rows(path):
    if not path or not os.path.exists(path):
        return []
    try:
        with sqlite3.connect(path) as db:
            return list(db.execute("SELECT image_id, name FROM images"))
    except sqlite3.Error:
        return []


def write_database(path, names):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE IF NOT EXISTS images (image_id INTEGER PRIMARY KEY, name TEXT UNIQUE, camera_id INTEGER)")
        for name in names:
            db.execute("INSERT OR IGNORE INTO images (name, camera_id) VALUES (?, 1)", (name,))


def import_pairs(path, list_path, verified):
    """Pair matching as COLMAP 3.8 reads its list: trimmed lines, "#" comments, each line split at
    its first spaces into two names; a pair whose images the database lacks is skipped."""
    ids = {name: image_id for image_id, name in database_rows(path)}
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE IF NOT EXISTS two_view_geometries (pair_id INTEGER PRIMARY KEY NOT NULL, "
                   "rows INTEGER NOT NULL, cols INTEGER NOT NULL, data BLOB, config INTEGER NOT NULL)")
        with open(list_path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                names = line.split(" ")
                if len(names) < 2 or names[0] not in ids or names[1] not in ids:
                    print("ERROR: Image %s does not exist." % (names[0] if names[0] not in ids else names[1]),
                          file=sys.stderr)
                    continue
                first, second = sorted((ids[names[0]], ids[names[1]]))
                rows = 16 if verified else 0
                db.execute("INSERT OR REPLACE INTO two_view_geometries VALUES (?, ?, 2, ?, ?)",
                           (first * 2147483647 + second, rows, bytes(8 * rows), 2 if verified else 0))


def write_model(folder, names):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "cameras.bin"), "wb") as f:
        f.write(struct.pack("<Q", 1))
        f.write(struct.pack("<iiQQ", 1, 1, 64, 64))  # PINHOLE 64x64
        f.write(struct.pack("<4d", 50.0, 50.0, 32.0, 32.0))
    with open(os.path.join(folder, "images.bin"), "wb") as f:
        f.write(struct.pack("<Q", len(names)))
        for i, name in enumerate(names):
            f.write(struct.pack("<I4d3dI", i + 1, 1.0, 0.0, 0.0, 0.0, float(i), 0.0, 0.0, 1))
            f.write(name.encode("utf-8") + b"\0")
            f.write(struct.pack("<Q", 0))
    with open(os.path.join(folder, "points3D.bin"), "wb") as f:
        f.write(struct.pack("<Q", 0))


def model_names(folder):
    path = os.path.join(folder, "images.bin")
    if not os.path.exists(path):
        return []
    data = open(path, "rb").read()
    count, = struct.unpack_from("<Q", data, 0)
    offset, names = 8, []
    for _ in range(count):
        offset += struct.calcsize("<I4d3dI")
        end = data.index(b"\0", offset)
        names.append(data[offset:end].decode("utf-8"))
        offset = end + 1
        points, = struct.unpack_from("<Q", data, offset)
        offset += 8 + 24 * points
    return names


def copy_model(source, target):
    os.makedirs(target, exist_ok=True)
    for name in ("cameras.bin", "images.bin", "points3D.bin"):
        if os.path.exists(os.path.join(source, name)):
            shutil.copyfile(os.path.join(source, name), os.path.join(target, name))


FULL_COMMANDS = ["help", "gui", "exhaustive_matcher", "feature_extractor", "global_mapper", "image_undistorter",
                 "mapper", "matches_importer", "model_aligner", "model_analyzer", "model_orientation_aligner",
                 "rig_configurator", "sequential_matcher", "spatial_matcher", "view_graph_calibrator"]


def write_outputs(command, opts, call):
    if command == "help":
        if not call.get("stdout"):
            print("COLMAP (recording stand-in)\n\nAvailable commands:\n" + "".join("  %s\n" % c for c in FULL_COMMANDS))
    elif command == "feature_extractor":
        names = list_images(opts.get("image_path", "."))
        if opts.get("image_list_path"):
            with open(opts["image_list_path"], encoding="utf-8") as f:
                wanted = [line.strip() for line in f if line.strip()]
            names = [n for n in wanted if n in set(names)]
        write_database(opts["database_path"], names)
    elif command == "matches_importer":
        import_pairs(opts["database_path"], opts["match_list_path"], call.get("verified", True))
    elif command in ("mapper", "global_mapper"):
        names = database_images(opts.get("database_path")) or list_images(opts.get("image_path", "."))
        models = call.get("models", {"0": len(names)})
        for folder, count in models.items():
            write_model(os.path.join(opts["output_path"], folder), names[:count])
    elif command == "image_undistorter":
        source = opts["input_path"]
        out = opts["output_path"]
        for name in model_names(source):
            target = os.path.join(out, "images", name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            original = os.path.join(opts["image_path"], name)
            if os.path.exists(original):
                shutil.copyfile(original, target)
        copy_model(source, os.path.join(out, "sparse"))
    elif command in ("model_aligner", "model_orientation_aligner"):
        copy_model(opts["input_path"], opts["output_path"])
    elif command == "model_analyzer":
        print("Registered images: %d" % len(model_names(opts.get("path", "."))))


def main():
    argv = sys.argv[1:]
    command = argv[0] if argv else ""
    call = scripted_call(command)
    record = os.environ.get("ZORV_COLMAP_RECORD")
    if record:
        with open(record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"argv": argv, "cwd": os.getcwd()}, ensure_ascii=False) + "\n")
    if call.get("sleep"):
        time.sleep(float(call["sleep"]))
    if call.get("stdout"):
        sys.stdout.write(call["stdout"])
        sys.stdout.flush()
    if call.get("stderr"):
        sys.stderr.write(call["stderr"])
        sys.stderr.flush()
    code = int(call.get("exit", 0))
    if code == 0 and call.get("outputs", True) and call.get("signal") is None:
        write_outputs(command, options(argv[1:]), call)
    if call.get("signal"):
        os.kill(os.getpid(), getattr(signal, "SIG" + call["signal"]))
    sys.exit(code)


if __name__ == "__main__":
    main()
