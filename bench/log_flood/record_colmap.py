"""Records what a real COLMAP alignment prints, as the studio reads it: the three steps of the studio's
photo alignment (feature extraction, exhaustive matching, mapping) run by hand on a folder of photos,
each line of both streams stamped with the milliseconds since the first step started. The record is
the fixture that bench_log_flood pours through the studio's job log.

    python3 bench/log_flood/record_colmap.py <photos> <work folder> <record.tsv>

A record line is "<ms>\t<o|e>\t<text>" (o: the standard output, e: the error output). Prints each
step's wall time and the whole run's on the error output.
"""
import os
import selectors
import subprocess
import sys
import time


def run(step, args, start, out):
    began = time.monotonic()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    child = subprocess.Popen(["colmap", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    sel = selectors.DefaultSelector()
    sel.register(child.stdout, selectors.EVENT_READ, "o")
    sel.register(child.stderr, selectors.EVENT_READ, "e")
    parts = {"o": b"", "e": b""}
    open_streams = 2
    while open_streams:
        for key, _ in sel.select():
            chunk = os.read(key.fileobj.fileno(), 65536)
            stream = key.data
            if not chunk:
                sel.unregister(key.fileobj)
                open_streams -= 1
                if parts[stream]:
                    chunk = b"\n"
                else:
                    continue
            now = int((time.monotonic() - start) * 1000)
            parts[stream] += chunk
            *lines, parts[stream] = parts[stream].split(b"\n")
            for line in lines:
                text = line.decode("utf-8", "replace").rstrip("\r").replace("\t", " ")
                out.write(f"{now}\t{stream}\t{text}\n")
    code = child.wait()
    print(f"{step}: {time.monotonic() - began:.2f} s, exit code {code}", file=sys.stderr)
    return code


def main():
    photos, work, record = sys.argv[1:4]
    os.makedirs(os.path.join(work, "sparse"), exist_ok=True)
    database = os.path.join(work, "database.db")
    if os.path.exists(database):
        os.remove(database)
    start = time.monotonic()
    with open(record, "w", encoding="utf-8") as out:
        steps = [
            ("feature_extractor", ["feature_extractor", "--database_path", database, "--image_path", photos,
                                   "--SiftExtraction.use_gpu", "0"]),
            ("exhaustive_matcher", ["exhaustive_matcher", "--database_path", database,
                                    "--SiftMatching.use_gpu", "0"]),
            ("mapper", ["mapper", "--database_path", database, "--image_path", photos, "--output_path",
                        os.path.join(work, "sparse")]),
        ]
        for step, args in steps:
            if run(step, args, start, out) != 0:
                return 1
    print(f"whole run: {time.monotonic() - start:.2f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
