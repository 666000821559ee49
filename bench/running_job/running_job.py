"""What the shipped studio's own process costs while a job runs and nothing else happens, beside what
it costs idle, in the same run: the share of one core of the studio's process (the UI thread, the
render thread and software GL's threads apart), read from /proc over rounds of a few seconds.

    scripts/with-xvfb.sh dbus-run-session -- /usr/bin/python3 bench/running_job/running_job.py \
        [--runs 5] [--seconds 5] [--shots DIR]

Run it pinned to two cores as CI's machine has (`taskset -c 0,1 scripts/with-xvfb.sh ...`); it needs
build/bin/zorv_studio and build/tests/bin/zorv_scene_photos. The studio gets a profile of its own,
installs the engine from the stand-in store and signs in; then, in turn:
  idle      the home screen, nothing running;
  running   a new project of ten rendered photos, started with the built-in preset: the real COLMAP
            aligns it, then the stand-in engine trains slowly (a progress step every few seconds), and
            the rounds run on the work screen's progress view while it trains;
  home      the same job going on while the home screen shows (the queue chip and the project's
            badge show it).
Prints min / median / max over the rounds for each; with --shots, screenshots of each state, two of
the running job some seconds apart (its progress visibly drawn and moving).
"""
import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from studio_bench import BINARY_DIR, cpu_share, print_cpu, shot, signed_in_studio, studio_run  # noqa: E402

import pyatspi  # noqa: E402
from studio_driver import text_of, walk  # noqa: E402

PHOTOS = 10
PHOTO_X, PHOTO_Y = 1500, 200


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def xdotool(studio, *args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, env=studio.env)


def drag_photos(studio):
    """Renders the scene's photos in a small window beside the studio and drags them onto the work
    screen's main area, as from a file manager."""
    window = studio.app().getChildAtIndex(0)
    wx, wy, ww, wh = extents(window)
    sx, _, sw, _ = extents(studio.find("Start", role="push button"))
    left = sx + sw + 40
    tx, ty = left + (wx + ww - left - 40) // 2, wy + 140 + (wh - 200) // 2
    folder = os.path.join(studio.root, "photos")
    helper = subprocess.Popen([os.path.join(BINARY_DIR, "tests", "bin", "zorv_scene_photos"), folder, str(PHOTOS),
                               str(PHOTO_X), str(PHOTO_Y)], stdout=subprocess.PIPE, text=True, env=studio.env)
    if helper.stdout.readline().strip() != "ready":
        raise RuntimeError("the photo window did not start")
    px, py = PHOTO_X + 80, PHOTO_Y + 60
    xdotool(studio, "mousemove", px, py)
    time.sleep(0.3)
    xdotool(studio, "mousedown", 1)
    time.sleep(0.3)
    for step in range(1, 21):
        xdotool(studio, "mousemove", px + (tx - px) * step // 20, py + (ty - py) * step // 20)
        time.sleep(0.05)
    time.sleep(0.3)
    xdotool(studio, "mouseup", 1)
    helper.wait(60)


def training(studio):
    """Whether the stand-in engine has begun its training steps (its log lines reach the job's log)."""
    for base, _, files in os.walk(studio.home):
        for name in files:
            if name.endswith((".log", ".txt")):
                try:
                    with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                        if "Training step " in f.read():
                            return True
                except OSError:
                    continue
    return False


def queue_status(studio):
    path = os.path.join(studio.env["XDG_DATA_HOME"], "vux", "zorv_studio", "modeling_queue.json")
    try:
        with open(path, encoding="utf-8") as f:
            return [j.get("status") for j in json.load(f).get("jobs", [])]
    except (OSError, ValueError):
        return []


def rounds(pid, runs, seconds):
    return [cpu_share(pid, seconds) for _ in range(runs)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--shots", default=None)
    parser.add_argument("--step-seconds", default="0.1",
                        help="the stand-in engine's seconds per training step (progress every 2 %% of them)")
    args = parser.parse_args()

    studio = signed_in_studio(env={"ZORV_ENGINE_STEP_SECONDS": args.step_seconds})
    with studio_run(studio, args.shots or studio.root, "running_job"):
        pid = studio.process.pid
        time.sleep(3)  # the home screen settles
        shot(studio, args.shots, "running_job_0_idle")
        idle = rounds(pid, args.runs, args.seconds)
        print(f"the studio's process, {args.runs} rounds of {args.seconds:g} s each; min / median / max; "
              f"load {open('/proc/loadavg').read().split()[0:3]}", flush=True)
        print_cpu("idle on the home screen", idle)

        studio.new_project("Bench Courtyard")
        studio.find("0 images", seconds=20)
        time.sleep(1)
        drag_photos(studio)
        studio.find(f"{PHOTOS} images", seconds=180, placed=True)
        time.sleep(1)
        studio.click("Start", role="push button", seconds=20)
        end = time.time() + 600
        while not training(studio):
            if time.time() > end or not studio.alive():
                raise RuntimeError(f"no training within 600 s; queue: {queue_status(studio)}")
            time.sleep(1)
        time.sleep(5)  # the progress view settles on the training step
        shot(studio, args.shots, "running_job_1_running")
        running = rounds(pid, args.runs, args.seconds)
        shot(studio, args.shots, "running_job_2_running_later")
        ended = "" if "running" in queue_status(studio) else " (the job ended during the rounds: raise --step-seconds)"
        print_cpu("a job training, the work screen's progress view" + ended, running)

        # Back to the home screen, where the queue chip and the project's card show the job.
        studio.click("Back", role="push button", seconds=20)
        studio.find("Home", seconds=30, placed=True)
        studio.click("Home", seconds=20)
        time.sleep(3)
        shot(studio, args.shots, "running_job_3_home_running")
        home = rounds(pid, args.runs, args.seconds)
        shot(studio, args.shots, "running_job_4_home_running_later")
        still = "running" in queue_status(studio)
        print_cpu("a job training, the home screen" + ("" if still else " (the job ended during the rounds)"), home)


if __name__ == "__main__":
    main()
