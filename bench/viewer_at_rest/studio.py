"""A large result at rest in the shipped studio's viewer, watched from outside as a user runs it: the
CPU of the studio's process and of every process below it (the web engine's zygote, renderer, GPU
and utility processes), read from /proc (utime + stime) over rounds of a few seconds, while a
project's result of a million Gaussians sits still in the viewer; beside it, the idle home screen
of the same studio run as the baseline.

    ZORV_BINARY_DIR=<build folder> taskset -c 0,1 scripts/with-xvfb.sh dbus-run-session -- \
        /usr/bin/python3 bench/viewer_at_rest/studio.py [--runs 5] [--seconds 10] [--settle 10] \
        [--gaussians 1000000] [--shots DIR] [--threads]

It needs <build>/bin/zorv_studio (ZORV_BINARY_DIR, by default build/ of this checkout). The studio
gets a profile of its own, installs the engine from the stand-in store and signs in against the
loopback stand-ins (bench/support/studio_bench.py); then, in turn:
  home      the home screen, nothing running, `settle` s after sign-in;
  viewer    a new project made through the library, whose output folder then gets a splat PLY of
            `gaussians` Gaussians (the same ball and header as tests/support/splat_ply_fixture.cpp,
            17 floats a Gaussian, as the engine writes it); the project is opened again from the
            library so that its explorer lists the result, a click on the result opens it in the
            viewer, the viewer's area is screenshotted until the model fills it, and the rounds start
            `settle` s later with no input meanwhile (the pointer is left where the click put it).
Prints min / median / max (% of one core) over the rounds for the whole tree and by process kind;
with --threads, the busiest threads of the tree over the viewer's rounds. With --shots, screenshots
of the home screen, the drawn viewer and the viewer after its rounds (still drawn). Exits 1 when the
viewer's area never filled with the model.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from studio_bench import TICK, shot, signed_in_studio, studio_run  # noqa: E402

import numpy  # noqa: E402
import pyatspi  # noqa: E402
from studio_driver import content_share, text_of, walk  # noqa: E402

PROJECT_NAME = "Bench At Rest"
PROJECT_FOLDER = "Bench_At_Rest"
RESULT_NAME = "bench_at_rest.ply"
# The share of the viewer's area that differs from its background once a model is drawn (the driven
# main-road test's threshold: its blank page with the keyboard guide gives 3.3 %).
DRAWN_SHARE = 0.10
PROPERTIES = ["x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2", "opacity",
              "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"]
SH_C0 = 0.28209479177387814


def write_splat_ply(path, count, seed=1):
    """A ball of radius 1 of `count` Gaussians coloured by direction, nearly opaque, each about
    1.5 / cbrt(count) wide: the fixture the in-process bench shows, written with numpy."""
    rng = numpy.random.default_rng(seed)
    points = numpy.empty((0, 3))
    while len(points) < count:
        batch = rng.uniform(-1, 1, size=(count * 2, 3))
        points = numpy.concatenate([points, batch[(batch ** 2).sum(axis=1) <= 1.0]])
    points = points[:count]
    length = numpy.maximum(numpy.linalg.norm(points, axis=1, keepdims=True), 1e-6)
    body = numpy.zeros((count, 17), dtype="<f4")
    body[:, 0:3] = points
    body[:, 6:9] = (0.5 + 0.5 * points / length - 0.5) / SH_C0
    body[:, 9] = 4.0  # logit of 0.98
    body[:, 10:13] = numpy.log(1.5 / numpy.cbrt(max(count, 1)))
    body[:, 13] = 1.0
    header = f"ply\nformat binary_little_endian 1.0\nelement vertex {count}\n"
    header += "".join(f"property float {name}\n" for name in PROPERTIES) + "end_header\n"
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(body.tobytes())


def write_photos(folder, count=10):
    """`count` small JPEGs of a coloured gradient, as the photos of a project that has its result."""
    import cv2

    os.makedirs(folder, exist_ok=True)
    y, x = numpy.mgrid[0:480, 0:640]
    for i in range(count):
        image = numpy.dstack([(x * 255 // 640 + i * 20) % 256, y * 255 // 480, numpy.full_like(x, 40 + i * 15)])
        cv2.imwrite(os.path.join(folder, f"photo_{i + 1:03d}.jpg"), image.astype(numpy.uint8))


# ------------------------------------------------------------------ the process tree's CPU
def stat_fields(path):
    with open(path) as f:
        stat = f.read()
    return stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()


def process_kind(pid, root):
    if pid == root:
        return "studio"
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return "other"
    # The web engine's processes rewrite their command line as one string (Chromium's process
    # title), so the switch is looked for anywhere in it.
    line = b" ".join(args).decode(errors="replace")
    found = re.search(r"--type=(\S+)", line)
    if found:
        return found.group(1)
    return os.path.basename(line.split(" ")[0]) or "other"


def tree(root):
    """The pids of `root` and every process below it."""
    parent = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parent[int(entry)] = int(stat_fields(f"/proc/{entry}/stat")[1][1])
            except (OSError, ValueError, IndexError):
                continue
    below, grown = {root}, True
    while grown:
        grown = False
        for pid, ppid in parent.items():
            if ppid in below and pid not in below:
                below.add(pid)
                grown = True
    return below


def tree_ticks(root, threads=False):
    """{pid: (kind, ticks)} of the tree, and with `threads` {(kind, thread name, tid): ticks}."""
    processes, by_thread = {}, {}
    for pid in tree(root):
        try:
            fields = stat_fields(f"/proc/{pid}/stat")[1]
            processes[pid] = (process_kind(pid, root), int(fields[11]) + int(fields[12]))
            if threads:
                for tid in os.listdir(f"/proc/{pid}/task"):
                    name, tf = stat_fields(f"/proc/{pid}/task/{tid}/stat")
                    by_thread[(processes[pid][0], name, int(tid))] = int(tf[11]) + int(tf[12])
        except (OSError, ValueError, IndexError):
            continue  # ended meanwhile
    return processes, by_thread


def cpu_round(root, seconds, threads=False):
    """{kind: % of one core} the tree used over the next `seconds` ("all": the whole tree), and the
    threads' shares. A process that started in the round counts whole, one that ended is lost (the
    tree at rest starts and ends none)."""
    before, before_threads = tree_ticks(root, threads)
    start = time.monotonic()
    time.sleep(seconds)
    after, after_threads = tree_ticks(root, threads)
    wall = time.monotonic() - start
    share = {"all": 0.0}
    for pid, (kind, ticks) in after.items():
        used = 100.0 * (ticks - before.get(pid, (kind, 0))[1]) / TICK / wall
        share[kind] = share.get(kind, 0.0) + used
        share["all"] += used
    thread_share = {key: 100.0 * (ticks - before_threads.get(key, 0)) / TICK / wall
                    for key, ticks in after_threads.items()}
    return share, thread_share


def rounds(root, runs, seconds, threads=False):
    shares, thread_totals = [], {}
    for _ in range(runs):
        share, thread_share = cpu_round(root, seconds, threads)
        shares.append(share)
        for key, value in thread_share.items():
            thread_totals[key] = thread_totals.get(key, 0.0) + value / runs
    return shares, thread_totals


def spread(values):
    values = sorted(values)
    return f"{values[0]:6.1f} / {statistics.median(values):6.1f} / {values[-1]:6.1f}"


def print_rounds(title, shares):
    print(f"  {title}", flush=True)
    kinds = sorted({k for s in shares for k in s if k != "all"}, key=lambda k: (k != "studio", k))
    print(f"    {'process tree, % of a core':30s} {spread([s['all'] for s in shares])}", flush=True)
    for kind in kinds:
        print(f"      {kind:28s} {spread([s.get(kind, 0.0) for s in shares])}", flush=True)
    print("    rounds: " + " ".join(f"{s['all']:.1f}" for s in shares), flush=True)


def print_threads(thread_totals, top=12):
    print("    busiest threads (mean % of a core over the rounds):", flush=True)
    for (kind, name, tid), value in sorted(thread_totals.items(), key=lambda kv: -kv[1])[:top]:
        print(f"      {value:6.2f}  {kind}/{name}/{tid}", flush=True)


# ------------------------------------------------------------------ driving the studio
def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def main_area(studio):
    """The work screen's main area, where the viewer opens: right of the left panel (where the start
    button is), under the app bar."""
    window = studio.app().getChildAtIndex(0)
    wx, wy, ww, wh = extents(window)
    sx, _, sw, _ = extents(studio.find("Start", role="push button"))
    left = sx + sw + 40
    return left, wy + 140, wx + ww - left - 40, wh - 200


def shown(studio, text):
    app = studio.app()
    for node in walk(app) if app is not None else []:
        try:
            if text_of(node) == text and node.getState().contains(pyatspi.STATE_VISIBLE):
                return node
        except Exception:
            continue
    return None


def reopen_project(studio):
    """Back to the library, down its list to the project's card (below the fold in the studio's
    window) and in again, as a person does."""
    if shown(studio, "Back") is not None:
        studio.click("Back", role="push button", seconds=10)
    studio.open_my_projects(PROJECT_NAME, seconds=30)
    wx, wy, ww, wh = extents(studio.app().getChildAtIndex(0))
    # The wheel over the list of the user's files (low in the window; over the samples' carousel
    # above it, the wheel turns the carousel).
    subprocess.run(["xdotool", "mousemove", str(wx + ww * 2 // 3), str(wy + wh - 40)], check=True, env=studio.env)
    for _ in range(15):
        subprocess.run(["xdotool", "click", "5"], check=True, env=studio.env)
        time.sleep(0.1)
    time.sleep(1)
    card = studio.find(PROJECT_NAME, seconds=10, placed=True)
    x, y = studio.settled_centre(card)
    if not (wx <= x < wx + ww and wy <= y < wy + wh):
        raise AssertionError(f"the project's card is at {x},{y}, outside the window")
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True, env=studio.env)
    studio.find("Start", role="push button", seconds=30, placed=True)


def open_result(studio, gaussians, shots):
    """Makes the project, gives it the result, opens the project again so that its explorer lists the
    result, and opens the result in the viewer. Returns the viewer's area."""
    studio.new_project(PROJECT_NAME)
    project = studio.project_folder(PROJECT_FOLDER)
    # The project's photos: the work screen shows its result viewer only in a project with input
    # sources (an empty one shows its start guide), and reads them from this folder when it opens.
    write_photos(os.path.join(project, "colmap", "input", "input1"))
    output = os.path.join(project, "output")
    os.makedirs(output, exist_ok=True)
    started = time.time()
    write_splat_ply(os.path.join(output, RESULT_NAME + ".part"), gaussians)
    os.rename(os.path.join(output, RESULT_NAME + ".part"), os.path.join(output, RESULT_NAME))
    print(f"wrote {gaussians} Gaussians ({os.path.getsize(os.path.join(output, RESULT_NAME)) / 1e6:.0f} MB) "
          f"in {time.time() - started:.1f} s", flush=True)
    # The explorer reads the output folder when the project opens: back to the library and in again.
    end = time.time() + 120
    while shown(studio, RESULT_NAME) is None:
        if time.time() > end:
            raise RuntimeError(f"the explorer never listed {RESULT_NAME}; shown: {studio.texts()[:60]}")
        try:
            reopen_project(studio)
        except AssertionError as error:  # a click lost on a busy machine: a person tries again
            print(f"reopening the project: {str(error)[:300]}", file=sys.stderr, flush=True)
        time.sleep(2)
    time.sleep(1)
    area = main_area(studio)
    studio.click(RESULT_NAME, role="push button", seconds=10)
    # The viewer takes the main area from the frame strip (whose photos would pass for a drawn model),
    # then the page reads the model and draws it.
    end = time.time() + 60
    while shown(studio, "Find blurry frames") is not None:
        if time.time() > end:
            raise RuntimeError("the viewer did not open: the frame strip is still shown")
        time.sleep(0.5)
    opened = time.time()
    end = opened + 300
    share = 0.0
    path = os.path.join(shots or studio.root, "viewer_at_rest_1_viewer.png")
    while time.time() < end:
        if not studio.alive():
            raise RuntimeError("the studio ended while the viewer loaded the result")
        studio.grab(path)
        share = content_share(path, area)
        if share >= DRAWN_SHARE:
            print(f"the model is drawn: {share:.1%} of the viewer's area, {time.time() - opened:.0f} s after the "
                  f"viewer opened", flush=True)
            return area
        time.sleep(1)
    raise RuntimeError(f"the viewer stayed blank: {share:.1%} of its area drawn; see {path}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=10)
    parser.add_argument("--gaussians", type=int, default=1000000)
    parser.add_argument("--shots", default=None)
    parser.add_argument("--threads", action="store_true")
    args = parser.parse_args()

    studio = signed_in_studio()
    with studio_run(studio, args.shots or studio.root, "viewer_at_rest"):
        pid = studio.process.pid
        time.sleep(args.settle)
        shot(studio, args.shots, "viewer_at_rest_0_home")
        load = open("/proc/loadavg").read().split()[0:3]
        home, home_threads = rounds(pid, args.runs, args.seconds, args.threads)

        area = open_result(studio, args.gaussians, args.shots)
        time.sleep(args.settle)
        viewer_load = open("/proc/loadavg").read().split()[0:3]
        viewer, viewer_threads = rounds(pid, args.runs, args.seconds, args.threads)
        after = os.path.join(args.shots or studio.root, "viewer_at_rest_2_viewer_after.png")
        studio.grab(after)
        still = content_share(after, area)

        print(f"the studio's process tree, {args.runs} rounds of {args.seconds:g} s each, {args.settle:g} s after "
              f"the screen settled; min / median / max", flush=True)
        print_rounds(f"idle on the home screen (load {' '.join(load)})", home)
        if args.threads:
            print_threads(home_threads)
        print_rounds(f"{args.gaussians} Gaussians at rest in the viewer (load {' '.join(viewer_load)}; "
                     f"{still:.1%} of its area drawn after the rounds)", viewer)
        if args.threads:
            print_threads(viewer_threads)


if __name__ == "__main__":
    main()
