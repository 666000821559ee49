"""Help > Manage logs > Select all > Export writes a zip of the session logs where the user puts it
in the save dialog, in the shipped program (the non-native save dialog needs its QML modules
installed): browsed to another folder, under a typed name."""
import os
import subprocess
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_driver import StudioTestCase, has_place, role_of, scaled, text_of, walk  # noqa: E402


class ExportLogs(StudioTestCase):
    def test_export_selected_logs(self):
        studio = self.start()
        # The folder the user browses to: beside Documents, where the dialog opens.
        target_folder = os.path.join(studio.home, "Archive")
        os.makedirs(target_folder)
        studio.install_engine()
        studio.choose_menu("Help", "Manage logs")
        studio.click("Select all")
        studio.click("Export")
        studio.find("Export logs", role="dialog", seconds=20)
        save_as(studio, "Export logs", "Archive", "my logs", "drive_export_dialog")
        archive = os.path.join(target_folder, "my logs.zip")
        end = time.time() + scaled(30)
        while not os.path.exists(archive) and time.time() < end:
            time.sleep(0.3)
        self.assertTrue(os.path.exists(archive), "no archive in the folder browsed to; there: %s, in Documents: %s; "
                        "shown: %s\n%s" % (os.listdir(target_folder), os.listdir(os.path.join(studio.home, "Documents")),
                                           studio.texts()[:40], studio.studio_log()[-3000:]))
        with zipfile.ZipFile(archive) as zipped:
            self.assertIsNone(zipped.testzip())
            names = zipped.namelist()
        self.assertTrue(names, "the exported archive is empty")
        self.assertTrue(all("/" not in name for name in names), names)
        self.assertEqual(kept_folder(studio), target_folder)

        # The next export opens where the last one went; a path from the home folder, typed and
        # confirmed with Return, is written there.
        typed_folder = os.path.join(studio.home, "Documents", "My Logs")
        os.makedirs(typed_folder)
        open_export(studio, shows="Archive")
        type_name(studio, "~/Documents/My Logs/tilde logs")
        studio.screenshot("drive_export_dialog_tilde")
        subprocess.run(["xdotool", "key", "Return"], check=True, env=studio.env)
        wait_for_file(self, studio, os.path.join(typed_folder, "tilde logs.zip"))
        self.assertEqual(kept_folder(studio), typed_folder)

        # The one after opens in that folder, a real one, and a relative name lands under it, in a
        # folder not there yet; the preferences keep only a folder that is there.
        open_export(studio, shows="My Logs")
        studio.screenshot("drive_export_dialog_after_tilde")
        type_name(studio, "Sub1/relative logs")
        press_accept(studio, "Export logs")
        wait_for_file(self, studio, os.path.join(typed_folder, "Sub1", "relative logs.zip"))
        kept = kept_folder(studio)
        self.assertTrue(os.path.isabs(kept) and os.path.isdir(kept), kept)
        self.assertIn(kept, (typed_folder, os.path.join(typed_folder, "Sub1")))
        self.assertFalse(os.path.exists(os.path.join(typed_folder, "~")), "a literal ~ folder was made")
        self.assertTrue(studio.alive())


def open_export(studio, shows):
    """Export again from the log manager; returns once its dialog shows the folder `shows`."""
    studio.click("Export")
    studio.find("Export logs", role="dialog", seconds=20)
    end = time.time() + scaled(20)
    while not studio.file_dialog_shows(shows):
        if time.time() > end:
            studio.screenshot("drive_export_dialog_wrong_folder")
            raise AssertionError(f"the export dialog does not show {shows!r}; shown: {studio.texts()[:60]}")
        time.sleep(0.3)


def type_name(studio, name):
    try:
        field = studio.find("File name", role="text", seconds=5, placed=True)
    except AssertionError:
        field = studio.wait_for_role("text", seconds=10, placed=True)
    studio.type_into(field, name)


def wait_for_file(test, studio, path):
    end = time.time() + scaled(30)
    while not os.path.exists(path) and time.time() < end:
        time.sleep(0.3)
    test.assertTrue(os.path.exists(path), f"no archive at {path}; shown: {studio.texts()[:40]}\n"
                    f"{studio.studio_log()[-3000:]}")


def kept_folder(studio):
    """The folder the log export's dialog is kept to open in, as preferences.ini says ("" none)."""
    paths = [os.path.join(base, "preferences.ini") for base, _, files in os.walk(studio.root)
             if "preferences.ini" in files]
    for path in paths:
        section = None
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line.startswith("["):
                    section = line
                elif section == "[dialog_folders]" and line.startswith("logs="):
                    return line[len("logs="):]
    return ""


def save_as(studio, title, folder, name, shot, accept="Save"):
    """In the studio's save dialog headed `title`, as a person does: goes to the profile's home
    through the path bar, enters `folder` with a double click, types `name` into the name field
    (over what it holds) once the dialog shows that folder, and presses the accept button with the
    pointer. A click lost on a busy machine is clicked again while the dialog stays."""
    # The path bar has a button for each folder of the path; the profile's home is one of them.
    studio.click(os.path.basename(studio.home), role="push button", seconds=20)
    studio.enter_folder(folder)
    try:
        field = studio.find("File name", role="text", seconds=5, placed=True)
    except AssertionError:
        field = studio.wait_for_role("text", seconds=10, placed=True)  # a field without a name
    studio.type_into(field, name)
    studio.screenshot(shot)
    press_accept(studio, title, accept)


def press_accept(studio, title, accept="Save"):
    """Presses the accept button of the studio's dialog headed `title` with the pointer; a click
    lost on a busy machine is clicked again while the dialog stays."""
    # The dialog's own accept button: screens beneath may have a button of the same name.
    dialog = studio.find(title, role="dialog", seconds=10, placed=True)
    d = dialog.queryComponent().getExtents(0)
    for attempt in range(3):
        app = studio.app()
        buttons = [n for n in walk(app) if text_of(n) == accept and role_of(n) == "push button" and has_place(n)]
        inside = [n for n in buttons if d.x <= n.queryComponent().getExtents(0).x < d.x + d.width
                  and d.y <= n.queryComponent().getExtents(0).y < d.y + d.height]
        target = (inside or buttons)[0]
        b = target.queryComponent().getExtents(0)
        subprocess.run(["xdotool", "mousemove", str(b.x + b.width // 2), str(b.y + b.height // 2), "click", "1"],
                       check=True, env=studio.env)
        try:
            studio.wait_until_gone(title, seconds=8)
            return
        except AssertionError:
            if attempt == 2:
                raise


if __name__ == "__main__":
    unittest.main(verbosity=2)
