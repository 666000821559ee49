"""A new user signs in and installs a sample project from the library's strip: the store serves it,
the studio unpacks it into the projects folder and registers it, in the shipped program."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_driver import SOURCE_DIR, StudioTestCase, scaled  # noqa: E402

DEMO_EMAIL = "demo@zorv.local"
DEMO_PASSWORD = "ZorvDemo2024!"


class InstallSample(StudioTestCase):
    def setUp(self):
        super().setUp()
        # Small samples are enough: each archive is a few generated photos.
        subprocess.run(["python3", os.path.join(SOURCE_DIR, "tools", "download_store", "samples", "build_samples.py"),
                        "--root", self.studio.store_root, "--frames", "3"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        account = self.studio.serve("account_api/account_api.py")
        self.settings["api_root_prod"] = f"http://127.0.0.1:{account}/v1"

    def place_real_tools(self):
        """The real COLMAP through the tools folder's launcher, as `make run` places it, and a folder
        for the screenshots a person looks at."""
        support = os.path.join(self.studio.env["XDG_DATA_HOME"], "vux", "zorv_studio")
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "place-tools.sh"), support], check=True,
                       stdout=subprocess.DEVNULL, env=self.studio.env)
        self.shots = os.environ.get("ZORV_SCREENSHOT_DIR") or os.path.join(self.studio.root, "shots")
        os.makedirs(self.shots, exist_ok=True)

    def test_install_a_sample_from_the_library(self):
        studio = self.start()
        studio.install_engine()
        studio.sign_in(DEMO_EMAIL, DEMO_PASSWORD)
        studio.wait_for_text("My projects", seconds=60)
        studio.open_my_projects("Vintage Post Office Halloween")
        studio.click("Vintage Post Office Halloween", seconds=60)
        studio.click("Download", role="push button", seconds=20)
        # The sample is unpacked into a project folder of its own (photos under colmap/input/input1).
        unpacked = []
        end = time.time() + scaled(180)
        while not unpacked and time.time() < end:
            self.assertTrue(studio.alive(), "the studio ended during the sample installation")
            unpacked = [base for base, _, files in os.walk(studio.home)
                        if base.endswith(os.path.join("colmap", "input", "input1"))
                        and any(f.lower().endswith((".jpg", ".jpeg", ".png")) for f in files)
                        and "zorv_sample_" not in base]
            time.sleep(0.5)
        studio.screenshot("drive_sample_installed")
        self.assertTrue(unpacked, "no unpacked sample photos under the profile")
        self.assertTrue(studio.alive())


if __name__ == "__main__":
    unittest.main(verbosity=2)
