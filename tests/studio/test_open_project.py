"""A signed-in user installs a sample project and opens it: the shipped program shows the project's
work screen, with its start button and frame strip."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_install_sample  # noqa: E402
from studio_driver import scaled  # noqa: E402
from test_install_sample import DEMO_EMAIL, DEMO_PASSWORD  # noqa: E402


class OpenProject(test_install_sample.InstallSample):
    test_install_a_sample_from_the_library = None

    def test_open_a_sample_project(self):
        studio = self.start()
        studio.install_engine()
        studio.sign_in(DEMO_EMAIL, DEMO_PASSWORD)
        studio.wait_for_text("My projects", seconds=60)
        studio.open_my_projects("Vintage Post Office Halloween")
        studio.click("Vintage Post Office Halloween", seconds=60)
        studio.click("Download", role="push button", seconds=20)
        # The library shows the installed project; a person opens it from there.
        end = time.time() + scaled(180)
        while "Find blurry frames" not in studio.texts() and time.time() < end:
            self.assertTrue(studio.alive(), "the studio ended while the sample was installed and opened")
            time.sleep(1)
            if "Find blurry frames" not in studio.texts():
                try:
                    studio.click("Vintage Post Office Halloween", seconds=2)
                except AssertionError:
                    pass
        # The work screen with its frame strip and the start button.
        studio.wait_for_text("Find blurry frames", seconds=30)
        studio.settle_display()
        studio.screenshot("drive_work_screen_opened")
        self.assertTrue(studio.alive(), "the studio ended on the work screen")


if __name__ == "__main__":
    unittest.main(verbosity=2)
