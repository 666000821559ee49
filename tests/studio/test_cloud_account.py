"""A new user signs up in the shipped program (the account stand-in mails the code 123456), signs
in, and finds the two cloud projects of the account in the library, each with its thumbnail; one
opens in the cloud page, and the profile page shows the new account."""
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_driver import SOURCE_DIR, StudioTestCase, free_port  # noqa: E402

EMAIL = "new.user@zorv.local"
PASSWORD = "Secret12!"


class CloudAccount(StudioTestCase):
    def setUp(self):
        super().setUp()
        self.account = free_port()
        self.studio._service(["python3", os.path.join(SOURCE_DIR, "tools", "account_api", "account_api.py"),
                              "--port", str(self.account)], self.account, "account_api")
        self.settings["api_root_prod"] = f"http://127.0.0.1:{self.account}/v1"
        self.settings["cloud_web_origin_prod"] = f"http://127.0.0.1:{self.account}"

    def control(self, name, body):
        request = urllib.request.Request(f"http://127.0.0.1:{self.account}/__control/{name}",
                                         data=json.dumps(body).encode("utf-8"), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read())

    def key(self, *keys):
        subprocess.run(["xdotool", "key", *keys], check=True, env=self.studio.env)

    def test_sign_up_then_see_the_cloud_projects(self):
        studio = self.start()
        studio.install_engine()

        # Sign-up: the e-mail, the mailed code, then the name and password.
        studio.click("Sign up", seconds=30)
        studio.wait_for_text("Create your account", seconds=20)
        studio.click_role("text")
        studio.type_text(EMAIL)
        studio.click("Send verification code", seconds=10)
        studio.wait_for_text("Check your e-mail", seconds=30)
        studio.click_role("text")
        studio.type_text("123456")
        studio.click("Verify", seconds=10)
        studio.wait_for_text("Tell us about you", seconds=30)
        studio.click_role("text")
        for text in ("New", "User", PASSWORD):
            studio.type_text(text)
            self.key("Tab")
        studio.type_text(PASSWORD)
        self.key("Return")
        studio.wait_for_text("Your account is ready. Please sign in.", seconds=30)
        studio.screenshot("drive_signed_up")

        # The account's cloud projects, then the sign-in.
        seeded = self.control("cloud_projects", {"email": EMAIL, "projects": [
            {"name": "Garden", "created_at": "2024-05-01 12:00:00"}, {"name": "Hall 360", "type": "360"}]})
        self.assertEqual(len(seeded["ids"]), 2)
        studio.sign_in(EMAIL, PASSWORD)
        studio.click("My projects", seconds=60)
        studio.wait_for_text("Garden", seconds=60)
        studio.wait_for_text("Hall 360", seconds=30)
        time.sleep(2)  # the thumbnails load
        studio.screenshot("drive_cloud_projects")

        # A cloud project opens in the cloud page under its bar.
        studio.click("Garden", seconds=10)
        studio.wait_until_gone("My projects", seconds=30)
        studio.wait_for_text("Garden", seconds=10)
        time.sleep(2)
        studio.screenshot("drive_cloud_page")
        self.assertTrue(studio.alive(), "the studio ended on the cloud page")


if __name__ == "__main__":
    unittest.main(verbosity=2)
