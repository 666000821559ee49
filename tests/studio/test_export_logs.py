"""Help > Manage logs > Select all > Export writes a zip of the session logs where the save dialog
points, in the shipped program (the non-native save dialog needs its QML modules installed)."""
import glob
import os
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_driver import StudioTestCase, scaled  # noqa: E402


class ExportLogs(StudioTestCase):
    def test_export_selected_logs(self):
        studio = self.start()
        studio.install_engine()
        studio.choose_menu("Help", "Manage logs")
        studio.click("Select all")
        studio.click("Export")
        # The save dialog opens in the documents folder with a proposed name; accept it as is.
        studio.find("Export logs", role="dialog", seconds=20)
        studio.screenshot("drive_export_dialog")
        # A click that lands while the dialog is still settling is lost; a person clicks again.
        for attempt in range(3):
            studio.click("Save", role="push button")
            try:
                studio.wait_until_gone("Export logs", seconds=8)
                break
            except AssertionError:
                if attempt == 2:
                    raise
        documents = os.path.join(studio.home, "Documents")
        archives = []
        end = time.time() + scaled(30)
        while not archives and time.time() < end:
            archives = glob.glob(os.path.join(documents, "logs_*.zip"))
            time.sleep(0.3)
        self.assertTrue(archives, "no logs_*.zip in the documents folder; files: %s; shown: %s\n%s"
                        % (os.listdir(documents), studio.texts()[:40], studio.studio_log()[-3000:]))
        with zipfile.ZipFile(archives[0]) as archive:
            self.assertIsNone(archive.testzip())
            names = archive.namelist()
        self.assertTrue(names, "the exported archive is empty")
        self.assertTrue(all("/" not in name for name in names), names)
        self.assertTrue(studio.alive())


if __name__ == "__main__":
    unittest.main(verbosity=2)
