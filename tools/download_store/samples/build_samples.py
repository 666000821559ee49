#!/usr/bin/python3
"""Builds the sample projects that the download store stand-in serves to the project library.

Every picture is generated (ffmpeg's synthetic sources), so nothing here comes from a camera:
for each sample of the studio's built-in catalogue it writes, under
"<root>/zorv_windows_install/", the card picture and a zip archive of a few photos in a
sub-folder (with a macOS resource-fork entry the studio must skip) or, for the video sample,
one short clip.

  build_samples.py --root DIR [--frames N] [--force]

Existing files are kept unless --force is given. Needs ffmpeg on PATH.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

# (archive, picture, kind, lavfi source of the pictures)
SAMPLES = [
    ("Halloween_1.zip", "Halloween_1.jpeg", "image", "mandelbrot=size=960x640:start_scale=2.5"),
    ("Halloween_2.zip", "Halloween_2.jpeg", "image", "testsrc2=size=960x640:rate=5"),
    ("Halloween_3.zip", "Halloween_3.jpeg", "image", "cellauto=size=960x640:rule=110:rate=5"),
    ("Sample_Museum.zip", "sample_museum.jpeg", "video", "testsrc2=size=960x540:rate=15"),
    ("Sample_Hangari.zip", "sample_hangari.jpeg", "image", "life=size=960x640:mold=10:rate=5:ratio=0.3"),
]
FIXED_TIME = (2025, 10, 29, 0, 0, 0)


def ffmpeg(*args):
    command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args]
    subprocess.run(command, check=True)


def build_sample(folder, archive, picture, kind, source, frames, work):
    archive_path = os.path.join(folder, archive)
    picture_path = os.path.join(folder, picture)
    ffmpeg("-f", "lavfi", "-i", source, "-frames:v", "1", "-q:v", "3", picture_path)
    stem = os.path.splitext(archive)[0]
    entries = []
    if kind == "video":
        clip = os.path.join(work, stem + ".mp4")
        ffmpeg("-f", "lavfi", "-i", source, "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "5", clip)
        entries.append((stem + "/" + stem + ".mp4", clip))
    else:
        pattern = os.path.join(work, stem + "_%03d.jpg")
        ffmpeg("-f", "lavfi", "-i", source, "-frames:v", str(frames), "-q:v", "3", pattern)
        for n in range(1, frames + 1):
            path = pattern % n
            entries.append(("%s/IMG_%04d.jpg" % (stem, n), path))
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as zf:
        zf.writestr(zipfile.ZipInfo(stem + "/", date_time=FIXED_TIME), b"")
        for name, path in entries:
            with open(path, "rb") as handle:
                zf.writestr(zipfile.ZipInfo(name, date_time=FIXED_TIME), handle.read())
        # What a Mac leaves in archives; the studio skips these entries.
        first = entries[0][0]
        fork = "__MACOSX/" + os.path.dirname(first) + "/._" + os.path.basename(first)
        zf.writestr(zipfile.ZipInfo(fork, date_time=FIXED_TIME), b"\0\5\26\7")
    return archive_path, picture_path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="the download store's root folder")
    parser.add_argument("--frames", type=int, default=6, help="photos per image sample")
    parser.add_argument("--force", action="store_true", help="rebuild files that exist")
    args = parser.parse_args()
    if shutil.which("ffmpeg") is None:
        print("build_samples.py: ffmpeg is not on PATH", file=sys.stderr)
        return 1
    folder = os.path.join(args.root, "zorv_windows_install")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="zorv_samples_") as work:
        for archive, picture, kind, source in SAMPLES:
            if not args.force and os.path.exists(os.path.join(folder, archive)) and os.path.exists(os.path.join(folder, picture)):
                continue
            paths = build_sample(folder, archive, picture, kind, source, max(1, args.frames), work)
            print("built", *paths)
    return 0


if __name__ == "__main__":
    sys.exit(main())
