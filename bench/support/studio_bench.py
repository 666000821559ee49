"""What the benches that drive the shipped studio share: a signed-in studio with its stand-ins, the
CPU of its process read from /proc (whole and by thread), and a spread of figures.

They run inside scripts/with-xvfb.sh and dbus-run-session, like the driven tests whose driver they use
(tests/studio/studio_driver.py), and they print figures; nothing here asserts a time.
"""
import contextlib
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZORV_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))
os.environ.setdefault("ZORV_SOURCE_DIR", SOURCE_DIR)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "studio"))

from studio_driver import BINARY_DIR, Studio  # noqa: E402,F401

DEMO_EMAIL = "demo@zorv.local"
DEMO_PASSWORD = "ZorvDemo2024!"
TICK = os.sysconf("SC_CLK_TCK")


def signed_in_studio(queue_file=None, env=None):
    """A studio started with a profile of its own, its engine installed and the demo user signed in,
    on the main screen. `queue_file` (bytes) is put in place as the queue file before it starts."""
    studio = Studio()
    settings = {"download_store_root": studio.start_store()}
    account = studio.serve("account_api/account_api.py")
    settings["api_root_prod"] = f"http://127.0.0.1:{account}/v1"
    studio.write_settings(settings)
    support = os.path.join(studio.env["XDG_DATA_HOME"], "vux", "zorv_studio")
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "place-tools.sh"), support], check=True,
                   stdout=subprocess.DEVNULL, env=studio.env)
    if queue_file is not None:
        with open(os.path.join(support, "modeling_queue.json"), "wb") as f:
            f.write(queue_file)
    studio.env.update(env or {})
    studio.start()
    studio.install_engine()
    studio.sign_in(DEMO_EMAIL, DEMO_PASSWORD)
    studio.wait_for_text("My projects", seconds=60)
    studio.close_announcement()
    return studio


def thread_ticks(pid):
    """{kind: clock ticks of user + system time} for the threads of `pid`: "main" (the UI thread),
    "render" (the scene graph's render threads), "llvmpipe" (software GL's rasteriser threads) and
    "other"; "all" is the process as a whole, ended threads included."""
    ticks = {"main": 0, "render": 0, "llvmpipe": 0, "other": 0}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        used = int(fields[11]) + int(fields[12])
        if int(tid) == pid:
            kind = "main"
        elif name.startswith("QSGRenderThread"):
            kind = "render"
        elif name.startswith("llvmpipe"):
            kind = "llvmpipe"
        else:
            kind = "other"
        ticks[kind] += used
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    ticks["all"] = int(fields[11]) + int(fields[12])
    return ticks


def cpu_share(pid, seconds):
    """{kind: % of one core} the process used over the next `seconds`, by thread kind."""
    before = thread_ticks(pid)
    start = time.monotonic()
    time.sleep(seconds)
    after = thread_ticks(pid)
    wall = time.monotonic() - start
    return {k: 100.0 * (after[k] - before[k]) / TICK / wall for k in after}


def spread(values):
    """"min / median / max" of `values`."""
    values = sorted(values)
    return f"{values[0]:6.1f} / {statistics.median(values):6.1f} / {values[-1]:6.1f}"


def print_cpu(title, samples):
    """The rounds' CPU as min / median / max, the process and its threads by kind."""
    print(f"  {title}", flush=True)
    for kind, label in (("all", "process, % of a core"), ("main", "  UI thread"), ("render", "  render thread"),
                        ("llvmpipe", "  software GL threads"), ("other", "  other threads")):
        print(f"    {label:28s} {spread([s[kind] for s in samples])}", flush=True)


def shot(studio, folder, name):
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    subprocess.run(["import", "-window", "root", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=studio.env)
    return path


@contextlib.contextmanager
def studio_run(studio, folder, name):
    """Ends a driven bench's studio however the run ends; a failed run leaves a screenshot named
    `name`_failed and the end of the studio's log on the error output."""
    try:
        yield
    except BaseException:
        if studio.alive():
            shot(studio, folder, name + "_failed")
        print(studio.studio_log()[-4000:], file=sys.stderr)
        raise
    finally:
        studio.stop()
        studio.cleanup()
