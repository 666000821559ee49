"""A signed-in user checks a project's alignment in the shipped program: "Check alignment" opens
COLMAP's own window on the display (the real COLMAP, through the tools folder's launcher) showing the
alignment in use, and quitting the studio leaves no COLMAP running."""
import math
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_driver import scaled  # noqa: E402
import test_install_sample  # noqa: E402
from test_install_sample import DEMO_EMAIL, DEMO_PASSWORD  # noqa: E402

PROJECT_NAME = "Checked Courtyard"
PROJECT_FOLDER = "Checked_Courtyard"
POINTS = 400


def write_alignment(project):
    """An alignment as COLMAP leaves it: a model of two cameras looking at a ring of points, and the
    database beside the images folder."""
    colmap = os.path.join(project, "colmap")
    model = os.path.join(colmap, "sparse", "0")
    os.makedirs(model, exist_ok=True)
    os.makedirs(os.path.join(colmap, "images"), exist_ok=True)
    os.makedirs(os.path.join(colmap, "distorted"), exist_ok=True)
    with open(os.path.join(model, "cameras.txt"), "w", encoding="utf-8") as f:
        f.write("1 PINHOLE 640 480 500 500 320 240\n")
    with open(os.path.join(model, "images.txt"), "w", encoding="utf-8") as f:
        f.write("1 1 0 0 0 0 0 0 1 a.jpg\n\n2 1 0 0 0 -1 0 0 1 b.jpg\n\n")
    with open(os.path.join(model, "points3D.txt"), "w", encoding="utf-8") as f:
        for i in range(POINTS):
            angle = 2 * math.pi * i / POINTS
            f.write(f"{i + 1} {2 * math.cos(angle):.4f} {2 * math.sin(angle):.4f} {6 + math.sin(5 * angle):.4f} "
                    f"{(i * 7) % 256} {(i * 3) % 256} 200 0.1\n")
    database = os.path.join(colmap, "distorted", "database.db")
    subprocess.run(["colmap", "database_creator", "--database_path", database], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    return model


def red_pixels(path):
    """How many pixels of a screenshot are the studio's error red (the error bar's stripe)."""
    import cv2
    image = cv2.imread(path)
    if image is None:
        return 0
    blue, green, red = (image[:, :, i].astype(int) for i in range(3))
    return int(((red > 200) & (green < 100) & (blue < 100)).sum())


def processes():
    """(pid, parent pid, argv) of every process on the machine."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{name}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except (OSError, IndexError, ValueError):
            continue
        found.append((int(name), parent, argv))
    return found


def ancestors(pid):
    """The parent, grandparent, ... of `pid`, up to the first process."""
    parents = {p: parent for p, parent, _ in processes()}
    found = []
    while pid in parents and parents[pid] > 0 and parents[pid] not in found:
        pid = parents[pid]
        found.append(pid)
    return found


def colmap_guis(model):
    """The COLMAP GUIs running on `model`: (pid, parent pid)."""
    return [(pid, parent) for pid, parent, argv in processes()
            if argv and os.path.basename(argv[0]) == "colmap" and "gui" in argv and model in argv]


class CheckAlignment(test_install_sample.InstallSample):
    test_install_a_sample_from_the_library = None

    def setUp(self):
        super().setUp()
        self.place_real_tools()
        self.model = None

    def tearDown(self):
        super().tearDown()
        # Whatever the outcome, no COLMAP of this test outlives it.
        for pid, _ in colmap_guis(self.model) if self.model else []:
            try:
                os.kill(pid, 9)
            except OSError:
                pass

    def shot(self, name):
        path = os.path.join(self.shots, name + ".png")
        subprocess.run(["import", "-window", "root", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=self.studio.env)
        return path

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True, text=True,
                              env=self.studio.env)

    def colmap_window(self, seconds):
        """The id of COLMAP's main window once it is shown on the display."""
        end = time.time() + scaled(seconds)
        while time.time() < end:
            found = self.visible_colmap_windows()
            if found:
                return found[0]
            time.sleep(0.5)
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, env=self.studio.env)
        self.fail(f"no COLMAP window on the display within {seconds} s; windows:\n{tree.stdout[-3000:]}\n"
                  f"COLMAP processes: {colmap_guis(self.model)}\nstudio log:\n{self.studio.studio_log()[-3000:]}")

    def test_check_alignment_opens_colmap_and_quitting_ends_it(self):
        try:
            self.check_alignment()
        except BaseException:
            if self.studio.alive():
                self.shot("drive_check_alignment_failed")
            print(self.studio.studio_log()[-6000:], file=sys.stderr)
            raise

    def test_check_alignment_says_why_colmap_did_not_open(self):
        # A machine without COLMAP where the launcher looks for it: the error bar with the reason
        # comes up over the work screen. The bar is told apart on the pixels by its red stripe (the
        # accessibility bus does not list a bar that was hidden when a client first read the tree).
        self.studio.env["ZORV_COLMAP_BIN"] = os.path.join(self.studio.root, "no-colmap", "colmap")
        try:
            studio = self.open_aligned_project()
            studio.settle_display()  # the red already on screen, counted once it is all drawn
            before = red_pixels(self.shot("drive_check_alignment_no_colmap_before"))
            studio.click("Check alignment", role="push button", seconds=30)
            end = time.time() + scaled(30)
            after = before
            while time.time() < end and after < before + 150:
                time.sleep(0.5)
                after = red_pixels(self.shot("drive_check_alignment_no_colmap"))
            self.assertGreaterEqual(after, before + 150, f"no error bar on screen ({before} red pixels before, {after} after)")
        except BaseException:
            if self.studio.alive():
                self.shot("drive_check_alignment_no_colmap_failed")
            print(self.studio.studio_log()[-6000:], file=sys.stderr)
            raise

    def open_aligned_project(self):
        """Signs in, creates a project and aligns it (as an alignment run leaves it) while its work
        screen is open."""
        studio = self.start()
        studio.install_engine()
        studio.sign_in(DEMO_EMAIL, DEMO_PASSWORD)
        studio.wait_for_text("My projects", seconds=60)
        studio.new_project(PROJECT_NAME)
        project = studio.project_folder(PROJECT_FOLDER)
        self.model = write_alignment(project)
        return studio

    def check_alignment(self):
        studio = self.open_aligned_project()

        # The app bar's tool, found by its accessible name as a screen reader finds it.
        studio.click("Check alignment", role="push button", seconds=30)
        window = self.colmap_window(60)
        guis = colmap_guis(self.model)
        self.assertEqual(len(guis), 1, f"expected one COLMAP on the alignment, found {guis}")
        pid, parent = guis[0]
        # The studio's tools run below a guard of its own that ends them with the studio, so COLMAP
        # is a descendant of the studio rather than its direct child.
        self.assertIn(studio.process.pid, ancestors(pid), "COLMAP's window is not one of the studio's own")
        self.assertEqual(self.xdotool("getwindowpid", window).stdout.strip(), str(pid))
        with open(f"/proc/{pid}/environ", "rb") as f:
            environment = f.read().split(b"\0")
        self.assertNotIn(b"QT_QPA_PLATFORM=offscreen", environment)

        # A person moves COLMAP's window beside the studio's to look at both.
        self.xdotool("windowsize", window, 620, 520)
        self.xdotool("windowmove", window, 1290, 60)
        studio.settle_display()
        self.shot("drive_check_alignment_colmap_open")

        # The studio quits from its menu; COLMAP's window goes with it.
        studio.choose_menu("File", "Exit")
        studio.process.wait(scaled(30))
        end = time.time() + scaled(20)
        while colmap_guis(self.model) and time.time() < end:
            time.sleep(0.2)
        self.assertEqual(colmap_guis(self.model), [], "a COLMAP was left running after the studio quit")
        # The X server takes the window down once it reads that its client has gone, which on a
        # busy machine comes a little after the process has ended.
        end = time.time() + scaled(10)
        while self.visible_colmap_windows() and time.time() < end:
            time.sleep(0.2)
        self.assertEqual(self.visible_colmap_windows(), [])

    def visible_colmap_windows(self):
        return self.xdotool("search", "--onlyvisible", "--name", "^COLMAP$").stdout.split()


if __name__ == "__main__":
    unittest.main(verbosity=2)
