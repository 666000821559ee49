"""A new user signs up in the shipped program against the account stand-in: the address and its
code request, the mailed code, then the name and password; the login screen follows, and the new
account signs in."""
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyatspi  # noqa: E402
from studio_driver import StudioTestCase, has_place, scaled, walk  # noqa: E402

EMAIL = "maker@zorv.local"
PASSWORD = "Zorv2024!"
CODE = "123456"  # the stand-in's verification code


class SignUp(StudioTestCase):
    def setUp(self):
        super().setUp()
        self.account = self.studio.serve("account_api/account_api.py")
        self.settings["api_root_prod"] = f"http://127.0.0.1:{self.account}/v1"

    def users(self):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(f"http://127.0.0.1:{self.account}/__control/state", timeout=scaled(10)) as reply:
            return {u["email"]: u for u in json.load(reply)["users"]}

    def fill(self, studio, hint, text):
        """Types into the shown field named by its hint (hidden steps hold fields of the same kind)."""
        studio.click(hint, seconds=30)
        studio.type_text(text)

    def fill_password(self, studio, index, text):
        """Types into the index-th shown password field from the top (password fields keep their name
        off the accessibility bus)."""
        end = time.time() + scaled(30)
        while time.time() < end:
            app = studio.app()
            shown = [n for n in walk(app) if n.getRoleName() == "password text" and has_place(n)] if app else []
            if len(shown) > index:
                box = sorted((n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS) for n in shown),
                             key=lambda b: b.y)[index]
                subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                                "click", "1"], check=True, env=studio.env)
                studio.type_text(text)
                return
            time.sleep(0.3)
        raise AssertionError(f"no password field {index} on screen")

    def test_sign_up_then_sign_in(self):
        self.assertNotIn(EMAIL, self.users())
        studio = self.start()
        studio.install_engine()
        studio.click("Sign up", seconds=30)

        self.fill(studio, "E-mail address", EMAIL)
        studio.screenshot("drive_sign_up_email")
        studio.click("Send verification code", seconds=20)

        self.fill(studio, "Verification code", CODE)
        studio.screenshot("drive_sign_up_code")
        studio.click("Verify", seconds=20)

        self.fill(studio, "First name", "Mina")
        self.fill(studio, "Last name", "Kato")
        self.fill_password(studio, 0, PASSWORD)
        self.fill_password(studio, 1, PASSWORD)
        studio.screenshot("drive_sign_up_details")
        studio.click("Create account", seconds=20)

        # The account exists on the server with what was typed, and the form gave way to the login.
        end = time.time() + scaled(30)
        while EMAIL not in self.users() and time.time() < end:
            time.sleep(0.3)
        self.assertIn(EMAIL, self.users(), "the stand-in has no new account")
        created = self.users()[EMAIL]
        self.assertEqual((created["first_name"], created["last_name"]), ("Mina", "Kato"))
        studio.wait_until_gone("Create account", seconds=30)
        studio.wait_for_role("password text", seconds=30)
        studio.screenshot("drive_sign_up_back_on_login")

        # The login fields the form covered come back without a place on the accessibility bus, so
        # the new account signs in after a restart, as it would the next day.
        studio.restart()
        studio.wait_for_role("password text", seconds=60)
        studio.sign_in(EMAIL, PASSWORD)
        # A new account has not answered the onboarding survey, so signing in leads to it.
        studio.wait_for_text("Start using the studio", seconds=60)
        studio.screenshot("drive_sign_up_signed_in")
        self.assertTrue(studio.alive())


if __name__ == "__main__":
    unittest.main(verbosity=2)
