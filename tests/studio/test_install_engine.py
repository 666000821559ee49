"""A new user's first step: the engine installation screen installs the engine from the store and
the studio goes on to its next screen, in the shipped program."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_driver import StudioTestCase  # noqa: E402


class InstallEngine(StudioTestCase):
    def test_install_engine_from_the_store(self):
        studio = self.start()
        studio.start_engine_installation()
        # The installation screen gives way to the next one once the engine is in place.
        studio.wait_until_gone("Install engine", seconds=120)
        self.assertTrue(studio.alive(), "the studio ended during the installation:\n" + studio.studio_log()[-3000:])
        studio.screenshot("drive_after_engine_install")
        engines = [os.path.join(base, name) for base, _, files in os.walk(studio.home)
                   for name in files if name == "DavaRezuvaEngine"]
        self.assertTrue(engines, "no engine program under the profile after the installation")
        self.assertTrue(os.access(engines[0], os.X_OK), engines[0] + " is not executable")
        # Linux keeps the studio's files in the XDG folders, never in a Windows-named folder.
        self.assertFalse(os.path.exists(os.path.join(studio.home, "AppData")), "AppData made in the home folder")

if __name__ == "__main__":
    unittest.main(verbosity=2)
