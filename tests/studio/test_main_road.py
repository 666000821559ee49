"""The main road, walked in the shipped program as a person walks it: a signed-in user creates a
project from the library, drags the photos of a small rendered scene onto its work screen, presses
start with the built-in preset, lets alignment (the real COLMAP) and training (the stand-in engine)
run, finds the result in the explorer and opens it in the viewer, where the model must be drawn."""
import json
import os
import subprocess
import sys
import time
import unittest

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_driver import BINARY_DIR, content_share, field_text, has_place, role_of, scaled, text_of, walk  # noqa: E402
import test_install_sample  # noqa: E402
from test_install_sample import DEMO_EMAIL, DEMO_PASSWORD  # noqa: E402

PROJECT_NAME = "Rendered Courtyard"
PROJECT_FOLDER = "Rendered_Courtyard"
PHOTOS = 10
PHOTO_X, PHOTO_Y = 1500, 200  # the photo window's place, right of the studio's 1280-wide window
# The share of the viewer's area that differs from its background once the model is drawn. Measured on
# this scene under Xvfb: the blank page with its keyboard guide 3.3 %, the drawn splat 28 %.
DRAWN_SHARE = 0.10
# The fill of the viewer page's buttons (its Save and Export), as the page's style sheet gives it.
PAGE_BUTTON = (0x2d, 0x2f, 0x36)


def ply_vertices(data):
    """The vertex count a complete binary PLY declares, or None when `data` is not one: it begins
    with "ply", its header ends within the first 64 KiB (as the studio's header reader asks), and
    the body holds as many bytes as the vertex properties say."""
    end = data.find(b"end_header\n", 0, 65536)
    if not data.startswith(b"ply\n") or end < 0:
        return None
    sizes = {"float": 4, "float32": 4, "double": 8, "uchar": 1, "uint8": 1, "char": 1, "int8": 1,
             "short": 2, "ushort": 2, "int": 4, "uint": 4, "int32": 4, "uint32": 4}
    count, stride, in_vertex, binary = None, 0, False, False
    for line in data[:end].decode("ascii", "replace").splitlines():
        words = line.split()
        if words[:2] == ["format", "binary_little_endian"]:
            binary = True
        elif words[:2] == ["element", "vertex"]:
            count, in_vertex = int(words[2]), True
        elif words[:1] == ["element"]:
            in_vertex = False
        elif in_vertex and words[:1] == ["property"]:
            if len(words) != 3 or words[1] not in sizes:
                return None  # a list or an unknown type: no fixed vertex size to check the body by
            stride += sizes[words[1]]
    body = len(data) - (end + len(b"end_header\n"))
    return count if binary and count is not None and body >= count * stride else None


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def in_page(node):
    """Whether `node` is a web page's tree: Chromium's, under a "document web"."""
    return role_of(node) == "document web"


def outside_page(node):
    """Every accessible below `node` outside web pages (the page's own Save button is not the
    dialog's)."""
    return walk(node, skip=in_page)


def click_centre(studio, node):
    x, y, w, h = extents(node)
    xdotool(studio, "mousemove", x + w // 2, y + h // 2, "click", 1)


def colour_share(path, box, colour, tolerance=12):
    """The share of the pixels inside `box` of the PNG at `path` within `tolerance` of `colour` (RGB)."""
    import cv2
    import numpy

    image = cv2.imread(path, cv2.IMREAD_COLOR)
    if image is None:
        raise AssertionError(f"no readable screenshot at {path}")
    x, y, w, h = box
    area = image[max(0, y):y + h, max(0, x):x + w].reshape(-1, 3).astype(numpy.int32)
    if area.size == 0:
        return 0.0
    rgb = area[:, ::-1]
    return float((numpy.abs(rgb - numpy.array(colour)).max(axis=1) <= tolerance).mean())


def xdotool(studio, *args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, env=studio.env)


class MainRoad(test_install_sample.InstallSample):
    test_install_a_sample_from_the_library = None

    def setUp(self):
        super().setUp()
        self.place_real_tools()
        self.helper = None

    def tearDown(self):
        if self.helper is not None and self.helper.poll() is None:
            self.helper.terminate()
            self.helper.wait(scaled(10))
        super().tearDown()

    def shot(self, name):
        path = os.path.join(self.shots, name + ".png")
        subprocess.run(["import", "-window", "root", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=self.studio.env)
        return path

    def find_shown(self, matches, what, seconds):
        """The first accessible on screen (not hidden) whose text `matches`; waits for it. Hidden
        items stay on the bus (the running view's tabs exist before any run), so presence alone
        proves nothing."""
        studio = self.studio
        end = time.time() + scaled(seconds)
        while time.time() < end:
            self.assertTrue(studio.alive(), f"the studio ended while waiting for {what}")
            app = studio.app()
            for node in walk(app) if app is not None else []:
                try:
                    if matches(text_of(node)) and node.getState().contains(pyatspi.STATE_VISIBLE):
                        return node
                except Exception:
                    continue
            time.sleep(0.5)
        self.fail(f"no {what} on screen within {seconds} s; shown: {studio.texts()[:80]}")

    def wait_hidden(self, text, seconds):
        end = time.time() + scaled(seconds)
        while time.time() < end:
            app = self.studio.app()
            shown = [n for n in walk(app) if text_of(n) == text and n.getState().contains(pyatspi.STATE_VISIBLE)]
            if not shown:
                return
            time.sleep(0.5)
        self.fail(f"{text!r} still shown after {seconds} s")

    def main_area(self):
        """The work screen's main area: right of the left panel (where the start button is), under
        the app bar."""
        window = self.studio.app().getChildAtIndex(0)
        wx, wy, ww, wh = extents(window)
        sx, _, sw, _ = extents(self.studio.find("Start", role="push button"))
        left = sx + sw + 40
        return left, wy + 140, wx + ww - left - 40, wh - 200

    def drag_photos_onto(self, target):
        """Renders the scene's photos into a folder and drags them from a small window onto `target`,
        as from a file manager."""
        studio = self.studio
        folder = os.path.join(studio.root, "photos")
        program = os.path.join(BINARY_DIR, "tests", "bin", "zorv_scene_photos")
        self.helper = subprocess.Popen([program, folder, str(PHOTOS), str(PHOTO_X), str(PHOTO_Y)],
                                       stdout=subprocess.PIPE, text=True, env=studio.env)
        self.assertEqual(self.helper.stdout.readline().strip(), "ready")
        self.assertEqual(len([f for f in os.listdir(folder) if f.endswith(".jpg")]), PHOTOS)
        x, y, w, h = target
        tx, ty = x + w // 2, y + h // 2
        # The photo window sits beside the studio's window, as a file manager would.
        sx, sy = PHOTO_X + 80, PHOTO_Y + 60
        xdotool(studio, "mousemove", sx, sy)
        time.sleep(0.3)
        xdotool(studio, "mousedown", 1)
        time.sleep(0.3)
        for step in range(1, 21):
            xdotool(studio, "mousemove", sx + (tx - sx) * step // 20, sy + (ty - sy) * step // 20)
            time.sleep(0.05)
        time.sleep(0.3)
        xdotool(studio, "mouseup", 1)
        # The photo window goes once the studio has taken the files.
        self.helper.wait(scaled(30))

    def test_new_project_to_viewed_result(self):
        try:
            self.walk_the_main_road()
        except BaseException:
            if self.studio.alive():
                self.shot("drive_main_road_failed")
            print(self.studio.studio_log()[-6000:], file=sys.stderr)
            raise

    def walk_the_main_road(self):
        studio = self.start()
        started = time.time()
        studio.install_engine()
        studio.sign_in(DEMO_EMAIL, DEMO_PASSWORD)
        studio.wait_for_text("My projects", seconds=60)

        # A new standard project from the library (the main screen opens on the home tab), which
        # confirms it over its empty work screen.
        studio.new_project(PROJECT_NAME, named=lambda: self.shot("drive_main_road_1_new_project"))
        studio.find("0 images", seconds=20)
        studio.settle_display()
        self.shot("drive_main_road_2_empty_project")

        # The photos dropped on the main area become the first input source.
        self.drag_photos_onto(self.main_area())
        # The copy runs on a worker; a busy machine takes its time.
        self.find_shown(lambda t: t == "Input source 1", "the row of the first input source", 180)
        self.find_shown(lambda t: t == f"{PHOTOS} images", "the sources' image count", 30)
        studio.settle_display()
        self.shot("drive_main_road_3_photos_added")
        # The library keeps the project in its product folder, under the typed name.
        project = studio.project_folder(PROJECT_FOLDER)
        copied = os.listdir(os.path.join(project, "colmap", "input", "input1"))
        self.assertEqual(len([f for f in copied if f.endswith(".jpg")]), PHOTOS)

        # Start with the built-in preset the project opened with.
        self.find_shown(lambda t: t == "Normal", "the preset tile", 10)
        studio.click("Start", role="push button", seconds=20)
        self.shot("drive_main_road_4_started")
        # The running project and its job in the queue, as a screen reader meets them.
        studio.find("Stop", role="push button", seconds=120, placed=True)
        self.read_screen("running work screen")
        studio.open_queue_panel()
        studio.wait_for_role("progress bar", seconds=30, placed=True)
        self.read_popup("queue panel while running")

        # The run ends with a result in the explorer, which stays there until a person acts on it. How
        # the run went is read from what it leaves behind (the queue file, the model, the log), never
        # from progress texts that come and go between two looks.
        # Its name is kept as it was found: the row's accessible is made anew whenever the explorer's
        # rows change (the finished job's row goes), while the result stays.
        matched = []

        def a_result(text):
            matched.append(text)
            return text.endswith(".ply")

        self.find_shown(a_result, "a result in the explorer", 420)
        result_name = matched[-1]
        job = self.finished_job(project, seconds=60)
        self.assertEqual(job.get("status"), "completed", f"the run did not complete: {job}")
        # Training started from the alignment the real COLMAP made, and the engine trained.
        sparse = [base for base, _, files in os.walk(os.path.join(project, "colmap"))
                  if "cameras.bin" in files or "cameras.txt" in files]
        self.assertTrue(sparse, "the run ended without a COLMAP model in the project")
        self.assertTrue(self.logged(project, "Training step "), "no training steps in the project's logs")
        # The run reports its figures; a person reads them and closes the notice.
        studio.click("OK", role="push button", seconds=60)
        self.shot("drive_main_road_5_finished")

        # A click opens the result in the viewer, which takes the main area from the frames.
        area = self.main_area()
        studio.click(result_name, role="push button", seconds=10)
        self.wait_hidden("Find blurry frames", seconds=30)
        # What a person came for: the model drawn in the window. The page draws with WebGL, which the
        # screenshot holds under Xvfb, so the viewer's area must fill with the splat's colours; the
        # model stays drawn until the person acts, so the wait cannot miss it.
        drawn = self.wait_for_content(area, seconds=90)
        # Save and Export through the page, as a person does: the page's button, then the studio's
        # file dialog, which proposes a name in the result's folder; the person browses to another
        # folder, types a name of their own and presses Save. What lands on disk is the end state
        # waited for.
        shown = next(os.path.join(base, result_name) for base, _, files in os.walk(project) if result_name in files)
        with open(shown, "rb") as f:
            original = f.read()
        stem = os.path.splitext(shown)[0]
        elsewhere = os.path.join(studio.home, "Models")
        os.makedirs(os.path.join(elsewhere, "older"))  # a folder the list highlights first
        viewed = time.time()
        # A name without its extension gets the filter's.
        saved = self.save_through_page("Save", "Save file", stem + "_copy.ply", len(original),
                                       into=("Models", "my copy", os.path.join(elsewhere, "my copy.ply")))
        self.assertEqual(saved, original, "Save did not write the shown model")
        # A full path typed over the proposed name saves there, whatever folder the dialog shows.
        typed = os.path.join(studio.home, "Documents", "My Models")
        os.makedirs(typed)
        exported = self.save_through_page("Export", "Export file", stem + "_edited.ply", len(original),
                                          into=(None, os.path.join(typed, "my room.ply"),
                                                os.path.join(typed, "my room.ply")))
        self.assertIsNotNone(ply_vertices(exported), "Export wrote no complete PLY")
        self.assertEqual(ply_vertices(exported), ply_vertices(original), "Export wrote another model")
        # A path from the home folder saves there, and the next dialog opens in the result's folder
        # again, a real one, where a relative name lands under the folder shown.
        self.save_through_page("Export", "Export file", stem + "_edited.ply", len(original),
                               into=(None, "~/Documents/My Models/tilde export",
                                     os.path.join(typed, "tilde export.ply")))
        result_folder = os.path.dirname(shown)
        relative = self.save_through_page("Save", "Save file", stem + "_copy.ply", len(original),
                                          into=(None, "Sub1/relative one",
                                                os.path.join(result_folder, "Sub1", "relative one.ply")))
        self.assertEqual(relative, original, "Save by a relative name did not write the shown model")
        self.assertFalse(os.path.exists(os.path.join(result_folder, "~")), "a literal ~ folder was made")
        self.shot("drive_main_road_9_saved_and_exported")
        # The result's menu and the finished queue, as a screen reader meets them. The result's row
        # is selected, so its own buttons show; the last of them opens its menu.
        self.read_screen("work screen with a result")
        row = studio.find(result_name, role="push button", seconds=10, placed=True)
        buttons = [n for n in walk(row) if n is not row and role_of(n) == "push button" and has_place(n)]
        self.assertTrue(buttons, f"the row of {result_name} shows no buttons while selected")
        click_centre(studio, buttons[-1])
        self.read_popup("result menu")
        studio.open_queue_panel()
        self.read_popup("queue panel after the run")

        # Start again on the aligned project: the studio asks whether to train on the alignment it
        # has, and Cancel leaves the queue as it was.
        studio.click("Start", role="push button", seconds=20)
        studio.wait_for_text("Use the current alignment?", seconds=60)
        self.shot("drive_main_road_10_alignment_question")
        studio.click("Cancel", role="push button", seconds=20)
        studio.wait_until_gone("Use the current alignment?", seconds=30)
        self.assertEqual(len(self.project_jobs(project)), 1, "a cancelled start queued a job")
        self.assertTrue(studio.alive(), "the studio ended on the main road")
        self.assert_all_read()
        print(f"main road walked in {time.time() - started:.0f} s; {drawn:.1%} of the viewer's area drawn; "
              f"saved and exported in {time.time() - viewed:.0f} s", file=sys.stderr)

    def save_through_page(self, button, title, proposed, size, into, seconds=60):
        """Clicks the page's `button`; in the studio's file dialog (`title`), which proposes the name
        of `proposed`, goes to `into` = (folder in the profile's home, typed name, target) and
        presses Save; with no folder, the name is typed in the folder the dialog opened in. Answers the bytes written to the target once the file is there with its full
        `size`. The program writes beside the target and renames, so a file there is complete."""
        folder, name, target = into
        self.assertFalse(os.path.exists(target), f"{target} is there before {button}")
        accept = None
        # A click on a busy machine can be lost; a person clicks again until the dialog opens.
        for attempt in range(3):
            self.click_page_control(button)
            accept = self.wait_for_dialog(title, seconds=20 if attempt < 2 else 30)
            if accept is not None:
                break
        if accept is None:
            self.fail(f"no {title!r} dialog opened on the page's {button}; placed buttons: "
                      f"{[text_of(n) for n in self.qt_buttons()]}")
        self.shot(f"drive_main_road_8_{button.lower()}_dialog")
        fields = self.dialog_fields()
        self.assertIn(os.path.basename(proposed), fields, f"the {button} dialog proposes another name")
        if folder is not None:
            self.browse(folder)
        self.type_name(name)
        self.shot(f"drive_main_road_8_{button.lower()}_dialog_named")
        # The dialog's accept button takes its own clicks; the web view behind it keeps the keyboard,
        # so Return would not accept it. A lost click is clicked again while the dialog stays.
        end = time.time() + scaled(seconds)
        clicked = 0.0
        while time.time() < end:
            self.assertTrue(self.studio.alive(), f"the studio ended while saving through {button}")
            if os.path.exists(target) and os.path.getsize(target) >= size:
                with open(target, "rb") as f:
                    return f.read()
            if time.time() - clicked > scaled(10):
                accept = self.dialog_accept()
                if accept is not None:
                    click_centre(self.studio, accept)
                    clicked = time.time()
            time.sleep(0.5)
        self.fail(f"{button} wrote no complete model to {target} within {scaled(seconds):.0f} s "
                  f"(size {os.path.getsize(target) if os.path.exists(target) else 'none'} of {size}); "
                  f"in its folder: {os.listdir(os.path.dirname(target))}; shown: {self.studio.texts()[:60]}")

    def browse(self, folder):
        """In the open file dialog: the path bar's button of the profile's home, then a double click
        on `folder` in the list."""
        studio = self.studio
        home = os.path.basename(studio.home)
        button = next((n for n in self.qt_buttons() if text_of(n) == home), None)
        self.assertIsNotNone(button, f"no {home!r} in the dialog's path bar")
        click_centre(studio, button)
        studio.enter_folder(folder, skip=in_page)

    def type_name(self, name):
        """In the open file dialog: `name` typed over the name field's text."""
        studio = self.studio
        app = studio.app()
        field = next((n for n in outside_page(app) if role_of(n) == "text" and has_place(n)), None)
        self.assertIsNotNone(field, "no name field in the dialog")
        studio.type_into(field, name)

    def click_page_control(self, text):
        """Clicks the web page's control `text` with the pointer. The page's accessibles are placed as
        if the web view sat at the window's corner; the view fills the window's lower right (the
        main area), so its place on screen is the window's corner less the page's size. A screenshot
        confirms that a button is drawn where the click goes."""
        node = self.studio.find(text, role="push button", seconds=30, placed=True)
        page = node
        while page is not None and role_of(page) != "document web":
            page = page.parent
        self.assertIsNotNone(page, f"the page's {text} lies in no web document")
        bx, by, bw, bh = extents(node)
        px, py, pw, ph = extents(page)
        wx, wy, ww, wh = extents(self.studio.app().getChildAtIndex(0))
        x = wx + ww - pw + bx - px
        y = wy + wh - ph + by - py
        shot = self.shot(f"drive_main_road_8_{text.lower()}_button")
        self.assertGreater(colour_share(shot, (x + 2, y + 2, bw - 4, bh - 4), PAGE_BUTTON), 0.5,
                           f"no page button drawn at {(x, y, bw, bh)} where the page's {text} should be; "
                           f"see {shot}")
        xdotool(self.studio, "mousemove", x + bw // 2, y + bh // 2, "click", 1)

    def wait_for_dialog(self, title, seconds):
        """The accept button of the file dialog headed `title`, once both are placed on screen; None
        when it does not open within `seconds`."""
        end = time.time() + scaled(seconds)
        while time.time() < end:
            self.assertTrue(self.studio.alive(), f"the studio ended while {title!r} was awaited")
            app = self.studio.app()
            headed = any(text_of(n) == title and has_place(n) for n in (outside_page(app) if app is not None else []))
            accept = self.dialog_accept() if headed else None
            if accept is not None:
                return accept
            time.sleep(0.5)
        return None

    def qt_buttons(self):
        """The push buttons placed on screen outside the web page."""
        app = self.studio.app()
        return [n for n in (outside_page(app) if app is not None else [])
                if role_of(n) == "push button" and has_place(n)]

    def dialog_accept(self):
        """The file dialog's accept button once it is placed on screen: a dialog that saves says so
        ("Save", like the page's own button, so only one outside the page counts)."""
        for node in self.qt_buttons():
            if text_of(node) == "Save":
                return node
        return None

    def dialog_fields(self):
        """The texts of the text fields placed on screen outside the web page."""
        app = self.studio.app()
        return [field_text(n) for n in (outside_page(app) if app is not None else [])
                if role_of(n) == "text" and has_place(n)]

    def project_jobs(self, project):
        """The queue file's records of the runs on `project`."""
        path = os.path.join(self.studio.env["XDG_DATA_HOME"], "vux", "zorv_studio", "modeling_queue.json")
        with open(path, encoding="utf-8") as f:
            return [j for j in json.load(f).get("jobs", [])
                    if os.path.realpath(j.get("projectPath", "")) == os.path.realpath(project)]

    def finished_job(self, project, seconds):
        """The queue file's record of the run on `project`, once it has finished."""
        path = os.path.join(self.studio.env["XDG_DATA_HOME"], "vux", "zorv_studio", "modeling_queue.json")
        end = time.time() + scaled(seconds)
        job = None
        while time.time() < end:
            try:
                with open(path, encoding="utf-8") as f:
                    jobs = [j for j in json.load(f).get("jobs", [])
                            if os.path.realpath(j.get("projectPath", "")) == os.path.realpath(project)]
            except (OSError, ValueError):
                jobs = []  # between the write and the rename, or not written yet
            job = jobs[-1] if jobs else None
            if job is not None and job.get("status") not in ("queued", "running"):
                return job
            time.sleep(0.5)
        self.fail(f"no finished run of {project} in {path} within {scaled(seconds):.0f} s; last seen: {job}")

    def logged(self, project, text):
        """Whether any log file the run wrote under the project holds `text`."""
        for base, _, files in os.walk(project):
            for name in files:
                if name.endswith((".log", ".txt")):
                    with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                        if text in f.read():
                            return True
        return False

    def wait_for_content(self, area, seconds):
        """Screenshots of the viewer area until the model is drawn in it; fails with the last one's
        share when the area stays blank."""
        end = time.time() + scaled(seconds)
        share = 0.0
        while time.time() < end:
            self.assertTrue(self.studio.alive(), "the studio ended while the viewer loaded the result")
            share = content_share(self.shot("drive_main_road_7_viewer"), area)
            if share >= DRAWN_SHARE:
                return share
            time.sleep(1)
        self.fail(f"the viewer stayed blank: {share:.1%} of its area drawn after {scaled(seconds):.0f} s "
                  f"(a drawn model fills at least {DRAWN_SHARE:.0%}); see drive_main_road_7_viewer.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
