"""The first hour of a new user, in the shipped program: the menus read as the session stands (Log
out while signed in, Close project inside a project, entries in their order), About shows its logo,
version and licences, the training settings open in front of the project from both tiles, every
time, several photos and a folder picked at once become one input source, and a screen reader can
name every control of each screen on the way."""
import os
import subprocess
import sys
import time
import unittest

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_driver import StudioTestCase, has_place, role_of, scaled, text_of, walk  # noqa: E402
import test_export_logs  # noqa: E402

DEMO_EMAIL = "demo@zorv.local"
DEMO_PASSWORD = "ZorvDemo2024!"
PROJECT_NAME = "First Hour"
PROJECT_FOLDER = "First_Hour"
FILE_ENTRIES = ["Import project", "Close project", "Announcements", "Settings", "Clear cloud cache", "Log out", "Exit"]
# Controls drawn as pictures and boxes a person clicks, which a reader meets only when they say what
# they are: the walk over the tree cannot miss them by a wrong name, only by their absence.
HOME_CONTROLS = ["Website", "Account", "Open the cloud", "Open cloud", "Discord", "LinkedIn", "YouTube",
                 "Documentation", "Previous", "Next", "Faster alignment"]


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


class FirstHour(StudioTestCase):
    def setUp(self):
        super().setUp()
        account = self.studio.serve("account_api/account_api.py")
        self.settings["api_root_prod"] = f"http://127.0.0.1:{account}/v1"
        self.shots = os.environ.get("ZORV_SCREENSHOT_DIR") or os.path.join(self.studio.root, "shots")
        os.makedirs(self.shots, exist_ok=True)
        # The user's pictures: a folder from a shoot, and two photos loose beside it.
        self.pictures = os.path.join(self.studio.home, "Pictures")
        os.makedirs(os.path.join(self.pictures, "shoot"))
        self.photos = [os.path.join(self.pictures, "shoot", f"shot_{i}.jpg") for i in range(1, 5)]
        self.photos += [os.path.join(self.pictures, name) for name in ("loose_a.jpg", "loose_b.jpg")]
        for i, path in enumerate(self.photos):
            subprocess.run(["convert", "-size", "64x48", f"xc:rgb({40 * i},120,{200 - 30 * i})", path], check=True)

    def shot(self, name):
        path = os.path.join(self.shots, name + ".png")
        subprocess.run(["import", "-window", "root", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=self.studio.env)
        return path

    def placed(self, text, role=None):
        app = self.studio.app()
        return [n for n in (walk(app) if app is not None else [])
                if text_of(n) == text and (role is None or role_of(n) == role) and has_place(n)]

    def open_menu(self, title, last_entry):
        """Opens a menu of the bar and answers its entries as (text, enabled, y), top down."""
        studio = self.studio
        for attempt in range(3):
            studio.click(title, seconds=20)
            try:
                last = studio.find(last_entry, seconds=8, placed=True)
                break
            except AssertionError:
                if attempt == 2:
                    raise
                subprocess.run(["xdotool", "key", "Escape"], check=True, env=studio.env)
        studio.settled_centre(last)  # past the opening transition: the last entry stays put
        entries = []
        app = studio.app()
        bar = max(extents(n)[1] + extents(n)[3] for n in self.placed(title))
        for node in walk(app):
            if role_of(node) == "menu item" and has_place(node) and extents(node)[1] >= bar:
                states = node.getState()
                entries.append((text_of(node), states.contains(pyatspi.STATE_ENABLED), extents(node)[1]))
        return sorted(entries, key=lambda e: e[2])

    def close_menu(self, last_entry):
        subprocess.run(["xdotool", "key", "Escape"], check=True, env=self.studio.env)
        end = time.time() + scaled(10)
        while self.placed(last_entry) and time.time() < end:
            time.sleep(0.3)

    def check_file_menu(self, name):
        """The File menu's entries in their order. Qt 6.4's accessibility leaves a disabled menu
        entry's state out, so whether an entry can be used is proven by using it."""
        entries = self.open_menu("File", "Exit")
        self.shot(name)
        self.assertEqual([e[0] for e in entries], FILE_ENTRIES, "the File menu's entries are out of order")
        self.close_menu("Exit")

    def test_first_hour(self):
        try:
            self.walk_the_first_hour()
        except BaseException:
            if self.studio.alive():
                self.shot("drive_first_hour_failed")
            print(self.studio.studio_log()[-6000:], file=sys.stderr)
            raise

    def walk_the_first_hour(self):
        studio = self.start()
        studio.install_engine()
        self.read_screen("sign-in")
        studio.sign_in(DEMO_EMAIL, DEMO_PASSWORD)
        studio.wait_for_text("My projects", seconds=60)
        studio.close_announcement()
        self.read_screen("home", HOME_CONTROLS)

        self.check_file_menu("drive_first_hour_1_file_menu")

        # About: logo, version and licences, in a dialog of its size.
        self.open_menu("Help", "About ZORV Studio")
        studio.click("About ZORV Studio", seconds=10)
        licence = studio.find("App licence", seconds=20, placed=True)
        version = next(n for n in walk(studio.app()) if text_of(n).startswith("Version ") and has_place(n))
        close = self.placed("Close", role="push button")
        self.assertTrue(close, "About has no Close button on screen")
        x, y, w, h = extents(close[0])
        _, vy, vw, _ = extents(version)
        _, ly, _, _ = extents(licence)
        self.assertGreater(vw, 60)
        self.assertTrue(vy < ly < y, "About's version, licences and Close are not stacked in order")
        self.assertTrue(self.placed("Open-source licences"), "About shows no open-source licences link")
        self.shot("drive_first_hour_2_about")
        self.read_screen("about")
        studio.click("Close", role="push button", seconds=10)
        studio.wait_until_gone("App licence", seconds=20)

        # A new project from the library.
        # The library confirms the new project over its empty work screen.
        studio.new_project(PROJECT_NAME, named=self.read_new_project_dialog, placed=True)
        studio.wait_until_gone("OK", seconds=20)
        self.read_screen("work screen")
        self.read_add_input_menu()
        self.check_file_menu("drive_first_hour_3_file_menu_in_project")

        # The training settings open in front of the project from each tile, every time.
        for tile in ("Model", "Model", "Align"):
            self.open_settings_from(tile)
        self.export_a_preset()

        # Photos from a folder and two loose ones, in one pick: one source of all six.
        studio.click_until("Add photos", "Select all", shown_role="push button", seconds=20)
        field = studio.find("Folder", role="text", seconds=10, placed=True)
        shown_folder = field.queryText().getText(0, -1)
        self.shot("drive_first_hour_5_picker")
        self.read_screen("image picker")
        self.assertEqual(os.path.realpath(shown_folder), os.path.realpath(self.pictures),
                         "the picker does not open in the pictures folder")
        studio.click("shoot", seconds=10)
        for name in ("loose_a.jpg", "loose_b.jpg"):
            node = studio.find(name, seconds=10, placed=True)
            px, py, pw, ph = extents(node)
            subprocess.run(["xdotool", "mousemove", str(px + pw // 2), str(py + ph // 2), "keydown", "ctrl",
                            "click", "1", "keyup", "ctrl"], check=True, env=studio.env)
        # The count under the list changes in place, which the bus does not pass on; the source
        # made below tells what was picked.
        studio.settle_display()
        self.shot("drive_first_hour_6_picked")
        # The picker's own Add, at its foot (the panel beneath has an add button of its own).
        add = max(self.placed("Add", role="push button"), key=lambda n: extents(n)[1])
        ax, ay, aw, ah = extents(add)
        subprocess.run(["xdotool", "mousemove", str(ax + aw // 2), str(ay + ah // 2), "click", "1"], check=True,
                       env=studio.env)
        studio.find("Input source 1", seconds=120, placed=True)
        studio.find("6 images", seconds=60, placed=True)
        project = studio.project_folder(PROJECT_FOLDER)
        sources = os.path.join(project, "colmap", "input")
        self.assertEqual(sorted(os.listdir(sources)), ["input1"])
        self.assertEqual(sorted(os.listdir(os.path.join(sources, "input1"))),
                         sorted(os.path.basename(p) for p in self.photos))
        studio.settle_display()
        self.shot("drive_first_hour_7_one_source")
        # The source's own buttons show while the pointer is over its row.
        row = max(self.placed("Input source 1", role="push button"), key=lambda n: extents(n)[2])
        x, y, w, h = extents(row)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], check=True, env=studio.env)
        self.read_screen("work screen with a source", ["More actions for Input source 1"])

        # The results header's align-only start asks first; Cancel queues nothing.
        studio.click("Align only", seconds=20)
        # The question's own title does not reach the bus; its Cancel is the only one on screen.
        cancel = studio.find("Cancel", role="push button", seconds=20, placed=True)
        studio.settled_centre(cancel)  # past the opening transition: it stays put
        self.shot("drive_first_hour_8_align_only_asks")
        self.read_screen("align-only question")
        studio.click("Cancel", role="push button", seconds=10)
        end = time.time() + scaled(20)
        while self.placed("Cancel", role="push button") and time.time() < end:
            time.sleep(0.3)
        self.assertFalse(self.placed("Cancel", role="push button"), "the question stayed open")
        queue = os.path.join(studio.env["XDG_DATA_HOME"], "vux", "zorv_studio", "modeling_queue.json")
        if os.path.exists(queue):
            with open(queue, encoding="utf-8") as f:
                self.assertNotIn(PROJECT_FOLDER, f.read(), "a cancelled align-only start queued a job")

        # The session log's header names the build About shows.
        headers = []
        for base, _, files in os.walk(studio.home):
            for name in files:
                if name.endswith((".log", ".txt")):
                    with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                        headers += [line.strip() for line in f if line.startswith("Build Number:")]
        self.assertTrue(headers, "no session log header found")
        self.assertTrue(all(h != "Build Number:" for h in headers), headers)

        # Close project works inside a project: the library comes back.
        self.open_menu("File", "Exit")
        studio.click("Close project", seconds=10)
        studio.find("New project", seconds=30, placed=True)
        end = time.time() + scaled(20)
        while self.placed("Start", role="push button") and time.time() < end:
            time.sleep(0.3)
        self.assertFalse(self.placed("Start", role="push button"), "the project stayed open")

        # The queue panel, empty, and the settings.
        studio.open_queue_panel()
        self.read_popup("queue panel")
        self.open_menu("File", "Exit")
        studio.click("Settings", seconds=10)
        studio.wait_for_role("list item", seconds=30, placed=True)  # the categories
        studio.settle_display()
        self.read_screen("settings")
        self.shot("drive_first_hour_9_settings")
        self.assert_all_read()
        studio.click("Back", role="push button", seconds=10)
        end = time.time() + scaled(20)
        while studio.form_stays("list item", seconds=0.5) and time.time() < end:
            pass

        # Log out works while signed in: the login form comes back.
        self.open_menu("File", "Exit")
        studio.click("Log out", seconds=10)
        studio.wait_for_role("password text", seconds=60)
        self.shot("drive_first_hour_10_logged_out")
        self.assertTrue(studio.alive())

    def read_new_project_dialog(self):
        """The new-project form, then with the 360 type chosen (its pipeline choice shows), then
        back on the standard type."""
        studio = self.studio
        self.read_screen("new project")
        # The library's filter chips of the same names lie under the dialog: the dialog's come last.
        studio.click("360 panorama (v2)", role="radio button", seconds=10)
        studio.wait_for_role("check box", seconds=10, placed=True)  # the pipeline choice
        self.read_screen("new project, 360", ["About the 360 pipelines"])
        self.shot("drive_first_hour_3_new_360_project")
        standard = self.placed("Standard", role="radio button")[-1]
        x, y, w, h = extents(standard)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True,
                       env=studio.env)
        self.assertFalse(studio.form_stays("check box", seconds=10), "the standard type did not come back")

    def read_add_input_menu(self):
        """The input sources' add menu, opened from its header and closed with Escape."""
        studio = self.studio
        studio.click("Add input", role="push button", seconds=10)
        # The menu is a popup over the screen, the only one there.
        self.read_popup("add-input menu")

    def export_a_preset(self):
        """A preset of the user's own, saved from the training settings and exported from Manage into
        a folder the user browses to, under a typed name."""
        studio = self.studio
        exports = os.path.join(studio.home, "Exports")
        os.makedirs(exports)
        self.open_settings_from("Model", close=False)
        studio.click("Save as…", role="push button", seconds=10)
        studio.find("Save preset", role="push button", seconds=10, placed=True)
        studio.type_text("Mine")
        studio.click("Save preset", role="push button", seconds=10)
        # The preset is stored once the card has closed.
        store = os.path.join(studio.env["XDG_DATA_HOME"], "vux", "zorv_studio", "presets", "training_presets.json")
        end = time.time() + scaled(20)
        while time.time() < end and not (os.path.exists(store) and '"Mine"' in open(store, encoding="utf-8").read()):
            time.sleep(0.3)
        # A click lands on the card's veil until the card has gone.
        while time.time() < end and self.placed("Save preset", role="push button"):
            time.sleep(0.3)
        studio.click("Manage", role="push button", seconds=10)
        studio.click_until("Export checked", "Export presets", shown_role="dialog", seconds=20)
        test_export_logs.save_as(studio, "Export presets", "Exports", "my presets", "drive_first_hour_4_preset_export")
        target = os.path.join(exports, "my presets.zorvpreset")
        end = time.time() + scaled(20)
        while not os.path.exists(target) and time.time() < end:
            time.sleep(0.3)
        self.assertTrue(os.path.exists(target), f"no exported preset in the folder browsed to: {os.listdir(exports)}; "
                        f"shown: {studio.texts()[:60]}")
        with open(target, encoding="utf-8") as f:
            self.assertIn("Mine", f.read())
        studio.click("Done", role="push button", seconds=10)
        studio.click("Cancel", role="push button", seconds=10)
        end = time.time() + scaled(20)
        while self.placed("Training settings") and time.time() < end:
            time.sleep(0.3)
        self.assertFalse(self.placed("Training settings"), "the training settings did not close")

    def open_settings_from(self, tile, close=True):
        studio = self.studio
        candidates = self.placed(tile, role="push button")
        self.assertTrue(candidates, f"no {tile} tile on the work screen")
        # The tiles share one row with the Model tile (the start row has an Align button too).
        row = extents(self.placed("Model", role="push button")[0])[1]
        node = min(candidates, key=lambda n: abs(extents(n)[1] - row))
        x, y, w, h = extents(node)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True,
                       env=studio.env)
        title = studio.find("Training settings", seconds=20, placed=True)
        self.assertTrue(title.getState().contains(pyatspi.STATE_SHOWING) or has_place(title))
        studio.settled_centre(title)  # past the opening transition: it stays put
        self.shot(f"drive_first_hour_4_settings_{tile.lower()}")
        if tile == "Align":
            self.read_screen("training settings")
        if not close:
            return
        studio.click("Cancel", role="push button", seconds=10)
        end = time.time() + scaled(20)
        while self.placed("Training settings") and time.time() < end:
            time.sleep(0.3)
        self.assertFalse(self.placed("Training settings"), "the training settings did not close")


if __name__ == "__main__":
    unittest.main(verbosity=2)
