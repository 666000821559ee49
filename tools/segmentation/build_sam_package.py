#!/usr/bin/python3
"""Builds the segmentation packages that the download store serves.

- "SamRuntime_1.4.0.zip": the server program "sam_server" (this folder's stand-in server, started
  directly, so it carries its interpreter line) and "weights/sam2.1_hiera_base_plus.pt", which for
  the stand-in is a short note: the classical methods read no weights.
- "SamDetector_1.zip": "grounding-dino-base/config.json" and "grounding-dino-base/model.safetensors";
  the stand-in finds colour regions and reads neither beyond the config.

Both archives are byte-for-byte reproducible (sorted entries, fixed times, stored), so their SHA-256
digests are properties of the sources. The studio ships the digests in its assets
("masks/sam_release.json") and refuses any other package; after changing sam_server.py, run this
script with --update-release.

  build_sam_package.py [--out-dir DIR] [--update-release] [--print-digest]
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
RELEASE_ASSET = os.path.join(SOURCE_ROOT, "app", "assets", "masks", "sam_release.json")
RUNTIME_VERSION = "1.4.0"
DETECTOR_VERSION = "1"
RUNTIME_ARCHIVE = "SamRuntime_%s.zip" % RUNTIME_VERSION
DETECTOR_ARCHIVE = "SamDetector_%s.zip" % DETECTOR_VERSION
FIXED_TIME = (2025, 1, 1, 0, 0, 0)

WEIGHTS_NOTE = (b"Stand-in weights of the segmentation runtime.\n"
                b"The stand-in server segments with classical methods (GrabCut, flood fill) and reads no weights.\n")
DETECTOR_CONFIG = json.dumps({"model_type": "stand-in", "method": "colour regions",
                              "note": "no learned text detector; queries naming a colour find regions of it"},
                             indent=2).encode() + b"\n"
DETECTOR_NOTE = b"Stand-in detector model: the stand-in server reads no weights.\n"


def _zip(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_STORED) as archive:
        for name, data, executable in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.external_attr = ((0o100755 if executable else 0o100644) << 16)
            info.create_system = 3  # Unix, so the permission bits are read back
            archive.writestr(info, data)
    return buffer.getvalue()


def build_runtime():
    with open(os.path.join(HERE, "sam_server.py"), "rb") as handle:
        server = handle.read()
    return _zip([("sam_server", server, True), ("weights/sam2.1_hiera_base_plus.pt", WEIGHTS_NOTE, False)])


def build_detector():
    return _zip([("grounding-dino-base/config.json", DETECTOR_CONFIG, False),
                 ("grounding-dino-base/model.safetensors", DETECTOR_NOTE, False)])


def packages():
    """(archive name, bytes) of both packages."""
    return [(RUNTIME_ARCHIVE, build_runtime()), (DETECTOR_ARCHIVE, build_detector())]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def write_release():
    runtime, detector = build_runtime(), build_detector()
    release = {
        "runtime": {"version": RUNTIME_VERSION, "archive": RUNTIME_ARCHIVE, "sha256": sha256(runtime),
                    "size": len(runtime)},
        "detector": {"version": DETECTOR_VERSION, "archive": DETECTOR_ARCHIVE, "sha256": sha256(detector),
                     "size": len(detector)},
    }
    os.makedirs(os.path.dirname(RELEASE_ASSET), exist_ok=True)
    with open(RELEASE_ASSET, "w", encoding="utf-8") as handle:
        json.dump(release, handle, indent=2)
        handle.write("\n")


def place_packages(root):
    """Writes both packages under "<root>/zorv_windows_install/" (unchanged files stay)."""
    folder = os.path.join(root, "zorv_windows_install")
    os.makedirs(folder, exist_ok=True)
    for name, data in packages():
        target = os.path.join(folder, name)
        try:
            with open(target, "rb") as handle:
                if handle.read() == data:
                    continue
        except OSError:
            pass
        with open(target + ".tmp", "wb") as handle:
            handle.write(data)
        os.replace(target + ".tmp", target)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out-dir")
    parser.add_argument("--update-release", action="store_true")
    parser.add_argument("--print-digest", action="store_true")
    args = parser.parse_args()
    if args.out_dir:
        for name, data in packages():
            os.makedirs(args.out_dir, exist_ok=True)
            with open(os.path.join(args.out_dir, name), "wb") as handle:
                handle.write(data)
    if args.update_release:
        write_release()
    if args.print_digest or not (args.out_dir or args.update_release):
        for name, data in packages():
            print(sha256(data), name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
