"""The shipped studio's window, timed from outside while the real COLMAP aligns a project of 30 photos,
and COLMAP's wall time in the studio beside the same steps run by hand on the same photos.

    scripts/with-xvfb.sh dbus-run-session -- /usr/bin/python3 bench/log_flood/studio.py [--photos 30] [--shots DIR]

Needs build/bin/zorv_studio, build/tests/bin/zorv_scene_photos and build/bench/bin/bench_studio_ping. The
studio gets a profile of its own, installs the engine from the stand-in store and signs in; a new
project gets the rendered photos dropped on its work screen and is started with the built-in preset.
From the click on Start until the stand-in engine begins training (COLMAP done), bench_studio_ping
pings the window every 5 ms (support/wm_ping_probe.h) and prints the longest answer and the 99th
percentile; meanwhile the COLMAP processes under the studio are watched in /proc (each one's life,
and the span from the first start to the last end). Then record_colmap.py runs feature extraction,
exhaustive matching and mapping by hand on the same photos, while an empty Qt window of the studio's
size (`bench_log_flood window`) is pinged the same way: the figures the studio's are held against.

With --shots, two screenshots are taken while COLMAP runs. A screenshot holds the X server for a few
hundred milliseconds on a loaded machine, and the ping waits on the X server like any client: each one
shows as a stall of that length in the window's figures, which the studio has no part in. Leave --shots
out for the figures.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "running_job"))
from studio_bench import BINARY_DIR, shot, signed_in_studio, studio_run  # noqa: E402
import running_job  # noqa: E402


def descendants(pid):
    """{pid: comm} of every process under `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), name))
    found, todo = {}, [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            found[child] = name
            todo.append(child)
    return found


def colmap_command(pid):
    """The COLMAP command a colmap process runs (the word after the program, for the launcher script
    and for COLMAP itself), or None."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = f.read().decode(errors="replace").split("\0")
    except OSError:
        return None
    for i, word in enumerate(words[:-1]):
        if os.path.basename(word) in ("colmap", "colmap.bat"):
            return words[i + 1] or None
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--photos", type=int, default=30)
    parser.add_argument("--shots", default=None)
    args = parser.parse_args()
    running_job.PHOTOS = args.photos

    studio = signed_in_studio(env={"ZORV_ENGINE_STEP_SECONDS": "0.5"})
    with studio_run(studio, args.shots or studio.root, "log_flood"):
        pid = studio.process.pid
        time.sleep(3)
        studio.new_project("Bench Log Flood")
        studio.find("0 images", seconds=20)
        time.sleep(1)
        running_job.drag_photos(studio)
        studio.find(f"{args.photos} images", seconds=180, placed=True)
        time.sleep(2)
        probe = subprocess.Popen([os.path.join(BINARY_DIR, "bench", "bin", "bench_studio_ping"), str(pid), "-"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=studio.env)
        time.sleep(0.5)
        started = time.monotonic()
        studio.click("Start", role="push button", seconds=20)
        lives = {}  # colmap pid: [first seen, last seen]
        commands = {}  # colmap pid: its COLMAP command (feature_extractor, exhaustive_matcher, ...)
        end = started + 1200
        shots = 0
        while not running_job.training(studio):
            if time.monotonic() > end or not studio.alive():
                raise RuntimeError(f"no training within 1200 s; queue: {running_job.queue_status(studio)}")
            now = time.monotonic()
            for child, name in descendants(pid).items():
                if name.startswith("colmap"):
                    lives.setdefault(child, [now, now])[1] = now
                    if not commands.get(child):
                        commands[child] = colmap_command(child)
            if args.shots and lives and shots < 2 and now - min(v[0] for v in lives.values()) > 8 + 10 * shots:
                shot(studio, args.shots, f"log_flood_{shots}_aligning")
                shots += 1
            time.sleep(0.05)
        aligned = time.monotonic()
        out, _ = probe.communicate("", timeout=60)
        shot(studio, args.shots, "log_flood_2_training")
        words = out.split()
        if probe.returncode != 0 or len(words) < 10:
            raise RuntimeError(f"the ping probe failed: {out!r}")
        print(f"the shipped studio aligning {args.photos} photos with the real COLMAP, from the click on Start to "
              f"the training's first step ({aligned - started:.1f} s); load {open('/proc/loadavg').read().split()[0:3]}")
        print(f"  window's answers to the ping: longest {words[2]} ms, p99 {words[10]} ms, stalls over 16 ms "
              f"{words[4]}, answered {words[6]}, unanswered {words[8]}"
              + (f" ({shots} screenshots of the X server taken meanwhile)" if shots else ""))
        if lives:
            first = min(v[0] for v in lives.values())
            last = max(v[1] for v in lives.values())
            total = sum(v[1] - v[0] for v in lives.values())
            print(f"  COLMAP in the studio: {len(lives)} processes, {total:.1f} s of their lives summed, "
                  f"{last - first:.1f} s from the first start to the last end")
            # The launcher script and the COLMAP it starts both count: a command's time is its span.
            spans = {}
            for child, (begin, end_seen) in lives.items():
                span = spans.setdefault(commands.get(child) or "?", [begin, end_seen])
                span[0], span[1] = min(span[0], begin), max(span[1], end_seen)
            print("  COLMAP in the studio by command: " + "; ".join(f"{name}: {span[1] - span[0]:.2f} s"
                                                               for name, span in spans.items()))
        photos = os.path.join(studio.root, "photos")
        bench = os.path.join(BINARY_DIR, "bench", "bin", "bench_log_flood")
        empty = subprocess.Popen([bench, "window"], stdin=subprocess.PIPE, env=studio.env)
        time.sleep(3)
        empty_probe = subprocess.Popen([os.path.join(BINARY_DIR, "bench", "bin", "bench_studio_ping"), str(empty.pid), "-"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=studio.env)
        time.sleep(0.5)
        with tempfile.TemporaryDirectory() as work:
            record = os.path.join(work, "record.tsv")
            by_hand = subprocess.run([sys.executable, os.path.join(HERE, "record_colmap.py"), photos, work, record],
                                     capture_output=True, text=True)
        empty_out, _ = empty_probe.communicate("", timeout=60)
        empty.communicate("", timeout=60)
        print("  COLMAP by hand on the same photos: " + "; ".join(by_hand.stderr.strip().splitlines()))
        words = empty_out.split()
        if len(words) >= 10:
            print(f"  an empty window beside it, pinged the same way: longest {words[2]} ms, p99 {words[10]} ms, "
                  f"stalls over 16 ms {words[4]}; load {open('/proc/loadavg').read().split()[0:3]}")
        else:
            print(f"  the empty window's ping failed: {empty_out!r}")


if __name__ == "__main__":
    main()
