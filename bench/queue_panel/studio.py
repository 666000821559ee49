"""The queue panel's opening in the shipped studio, timed from outside its process: the window
manager's ping (bench_studio_ping, support/wm_ping_probe.h) answered by the studio's UI thread while
a click on the queue chip of the home screen opens the panel over the queue that bench_queue_panel
measures (500 waiting and 50 finished jobs, written by `bench_queue_panel queue-file`).

    scripts/with-xvfb.sh dbus-run-session -- /usr/bin/python3 bench/queue_panel/studio.py [--runs 5] [--shots DIR]
                                                                                        [--accessibility] [--with-bench]

Run it pinned to two cores (`taskset -c 0,1 scripts/with-xvfb.sh ...`), with build/bin/zorv_studio and
build/bench/bin/{bench_queue_panel,bench_studio_ping} built. A first studio installs the engine, signs
in and shows where the chip is (through the accessibility bus, which the driver needs). Each round then
starts the studio anew (the panel's first opening in a process, as in bench_queue_panel's series) the
way a user without assistive technology runs it: without the accessibility bridge, which announces
every object the panel makes to the bus and adds about half again to the opening's longest stall.
`--accessibility` keeps the bridge on in the rounds too (compare with
`QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 bench_queue_panel series`). On the home screen, some seconds after
it shows (the chip warms the panel's fonts meanwhile), it pings the window for 1.5 s doing nothing (the
baseline), then for 1.5 s clicking the chip 0.3 s in, and checks on screenshots that the panel came.
Prints the longest answer and the count of answers over 16 ms, min / median / max over the rounds,
for both. With `--with-bench`, a run of bench_queue_panel follows each round under the same
conditions, and the two medians are set side by side: rounds vary by about a factor of two, so a
ratio is only worth quoting from rounds taken in turn.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from studio_bench import BINARY_DIR, shot, signed_in_studio, spread, studio_run  # noqa: E402

BENCH_BIN = os.path.join(BINARY_DIR, "bench", "bin")


def ping(studio, milliseconds, click_at=None, after_ms=300):
    """Pings the studio's window for `milliseconds`; with `click_at` (x, y), clicks there `after_ms`
    in. Returns (longest ms, stalls over 16 ms)."""
    probe = subprocess.Popen([os.path.join(BENCH_BIN, "bench_studio_ping"), str(studio.process.pid), str(milliseconds)],
                             stdout=subprocess.PIPE, text=True, env=studio.env)
    if click_at is not None:
        time.sleep(after_ms / 1000)
        subprocess.run(["xdotool", "mousemove", str(click_at[0]), str(click_at[1]), "click", "1"], check=True,
                       env=studio.env)
    out, _ = probe.communicate(timeout=milliseconds / 1000 + 30)
    words = out.split()
    if probe.returncode != 0 or len(words) < 4:
        raise RuntimeError(f"the ping probe failed: {out!r}")
    return float(words[2]), int(words[4])


def chip_centre(studio):
    node = studio.find("On hold", seconds=60, placed=True)
    return studio.settled_centre(node)


def grab(studio, path, box=None):
    """A screenshot of the display, or of `box` (x, y, width, height) on it."""
    command = ["import", "-window", "root"]
    if box:
        command += ["-crop", f"{box[2]}x{box[3]}+{box[0]}+{box[1]}", "+repage"]
    subprocess.run(command + [path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=studio.env)
    return path


def pixels_apart(first, second):
    """How many pixels of two screenshots of one size differ (beyond a little noise)."""
    result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "8%", first, second, "null:"], capture_output=True,
                            text=True)
    return int(float(result.stderr.split()[0]))


def wait_for_home_screen(studio, chip_box, chip_shot, seconds=120):
    """Waits until the chip is drawn where it was, as it was: the home screen of a studio that is
    not on the accessibility bus, shown and placed."""
    probe = os.path.join(studio.root, "chip_now.png")
    end = time.time() + seconds
    while time.time() < end:
        if not studio.alive():
            raise RuntimeError(f"the studio ended (exit {studio.exit_code()}) before its home screen showed")
        if pixels_apart(grab(studio, probe, chip_box), chip_shot) < chip_box[2] * chip_box[3] // 50:
            return
        time.sleep(0.5)
    raise RuntimeError(f"the queue chip was not drawn where it was within {seconds} s")


def bench_round(studio, accessibility):
    """One run of bench_queue_panel (a process of its own, on the same display and cores): the
    longest ping answer of its opening."""
    env = dict(studio.env)
    if accessibility:
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    else:
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    run = subprocess.run([os.path.join(BENCH_BIN, "bench_queue_panel")], capture_output=True, text=True, env=env,
                         timeout=300)
    for line in run.stdout.splitlines():
        if line.startswith("figures-open "):
            return float(line.split()[1])
    raise RuntimeError(f"bench_queue_panel gave no opening figure (exit {run.returncode})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=500)
    parser.add_argument("--history", type=int, default=50)
    parser.add_argument("--settle", type=float, default=4.0, help="seconds on the home screen before the rounds")
    parser.add_argument("--shots", default=None)
    parser.add_argument("--accessibility", action="store_true",
                        help="keep the accessibility bridge on in the rounds, as the driver's own studio has it")
    parser.add_argument("--with-bench", action="store_true",
                        help="after each round, one bench_queue_panel run under the same conditions, and the ratio")
    args = parser.parse_args()

    queue = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"zorv-bench-queue-{os.getpid()}.json")
    subprocess.run([os.path.join(BENCH_BIN, "bench_queue_panel"), "queue-file", queue, str(args.jobs), str(args.history)],
                   check=True)
    with open(queue, "rb") as f:
        queue_bytes = f.read()
    os.unlink(queue)

    studio = signed_in_studio(queue_file=queue_bytes)
    idle, opening, bench = [], [], []
    with studio_run(studio, args.shots or studio.root, "queue_panel_studio"):
        # Where the chip is and how it looks, for the rounds that cannot ask the bus.
        centre = chip_centre(studio)
        time.sleep(1)
        chip_box = (centre[0] - 40, centre[1] - 12, 80, 24)
        chip_shot = grab(studio, os.path.join(studio.root, "chip.png"), chip_box)
        if not args.accessibility:
            studio.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        for run in range(args.runs):
            studio.restart()
            if args.accessibility:
                studio.find("On hold", seconds=120, placed=True)
                studio.close_announcement(seconds=5)
                centre = chip_centre(studio)
            else:
                wait_for_home_screen(studio, chip_box, chip_shot)
                if studio.app() is not None:
                    raise RuntimeError("the studio is on the accessibility bus: its bridge is on")
            time.sleep(args.settle)
            before = grab(studio, os.path.join(studio.root, "before.png"))
            idle.append(ping(studio, 1500))
            opening.append(ping(studio, 1500, click_at=centre))
            time.sleep(0.5)
            after = grab(studio, os.path.join(studio.root, "after.png"))
            # The panel and its dimmer change most of the window; a click that opened nothing, little.
            changed = pixels_apart(before, after)
            if changed < 100000:
                raise RuntimeError(f"the click on the chip opened no panel ({changed} pixels changed)")
            if run == 0:
                shot(studio, args.shots, "queue_panel_studio_open")
            if args.with_bench:
                bench.append(bench_round(studio, args.accessibility))
            print(f"round {run + 1}: idle longest {idle[-1][0]:.1f} ms, opening longest {opening[-1][0]:.1f} ms "
                  f"({opening[-1][1]} stalls over 16 ms)", file=sys.stderr)
        bridge = "on" if args.accessibility else "off"
        print(f"the queue panel in the shipped studio ({args.jobs} + {args.history} jobs), {args.runs} rounds, "
              f"a studio process each, accessibility bridge {bridge}; ping from outside every 5 ms; min / median / max")
        print(f"  idle 1.5 s on the home screen: longest ms       {spread([i[0] for i in idle])}")
        print(f"                                  stalls > 16 ms  {spread([i[1] for i in idle])}")
        print(f"  opening the panel, 1.5 s: longest ms            {spread([o[0] for o in opening])}")
        print(f"                                  stalls > 16 ms  {spread([o[1] for o in opening])}")
        print(f"  median longest stall of an opening: {statistics.median([o[0] for o in opening]):.1f} ms")
        if bench:
            print(f"  bench_queue_panel between the rounds, opening: ping longest ms {spread(bench)}")
            print(f"  studio / bench, medians: {statistics.median([o[0] for o in opening]) / statistics.median(bench):.2f}")


if __name__ == "__main__":
    main()
