"""The queue panel's opening in the shipped studio, timed from outside its process: the window
manager's ping (bench_studio_ping, support/wm_ping_probe.h) answered by the studio's UI thread while
a click on the queue chip of the home screen opens the panel over the queue that bench_queue_panel
measures (500 waiting and 50 finished jobs, written by `bench_queue_panel queue-file`).

    scripts/with-xvfb.sh dbus-run-session -- /usr/bin/python3 bench/queue_panel/studio.py [--runs 5] [--shots DIR]

Run it pinned to two cores (`taskset -c 0,1 scripts/with-xvfb.sh ...`), with build/bin/zorv_studio and
build/bench/bin/{bench_queue_panel,bench_studio_ping} built. Each round starts the studio anew (the
panel's first opening in a process, as in bench_queue_panel's series): the first installs the engine
and signs in, the others come back signed in. On the home screen, some seconds after it shows (the
chip warms the panel's fonts meanwhile), it pings the window for 1.5 s doing nothing (the baseline),
then for 1.5 s clicking the chip 0.3 s in. Prints the longest answer and the count of answers over
16 ms, min / median / max over the rounds, for both.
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=500)
    parser.add_argument("--history", type=int, default=50)
    parser.add_argument("--settle", type=float, default=4.0, help="seconds on the home screen before the rounds")
    parser.add_argument("--shots", default=None)
    args = parser.parse_args()

    queue = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"zorv-bench-queue-{os.getpid()}.json")
    subprocess.run([os.path.join(BENCH_BIN, "bench_queue_panel"), "queue-file", queue, str(args.jobs), str(args.history)],
                   check=True)
    with open(queue, "rb") as f:
        queue_bytes = f.read()
    os.unlink(queue)

    studio = signed_in_studio(queue_file=queue_bytes)
    idle, opening = [], []
    with studio_run(studio, args.shots or studio.root, "queue_panel_studio"):
        for run in range(args.runs):
            if run > 0:
                studio.restart()
                studio.find("On hold", seconds=120, placed=True)
                studio.close_announcement(seconds=5)
            centre = chip_centre(studio)
            time.sleep(args.settle)
            idle.append(ping(studio, 1500))
            opening.append(ping(studio, 1500, click_at=centre))
            studio.find("Modeling queue", seconds=30, placed=True)  # the panel did open
            if run == 0:
                time.sleep(0.5)
                shot(studio, args.shots, "queue_panel_studio_open")
            print(f"round {run + 1}: idle longest {idle[-1][0]:.1f} ms, opening longest {opening[-1][0]:.1f} ms "
                  f"({opening[-1][1]} stalls over 16 ms)", file=sys.stderr)
        print(f"the queue panel in the shipped studio ({args.jobs} + {args.history} jobs), {args.runs} rounds, "
              f"a studio process each; ping from outside every 5 ms; min / median / max")
        print(f"  idle 1.5 s on the home screen: longest ms       {spread([i[0] for i in idle])}")
        print(f"                                  stalls > 16 ms  {spread([i[1] for i in idle])}")
        print(f"  opening the panel, 1.5 s: longest ms            {spread([o[0] for o in opening])}")
        print(f"                                  stalls > 16 ms  {spread([o[1] for o in opening])}")
        print(f"  median longest stall of an opening: {statistics.median([o[0] for o in opening]):.1f} ms")


if __name__ == "__main__":
    main()
