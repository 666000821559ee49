"""A new user whose onboarding survey the server has not seen answered signs in: the shipped program
shows the survey, the user answers it and lands on the main screen; after a restart the saved
session leads straight to the main screen."""
import json
import os
import signal
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_driver import SOURCE_DIR, StudioTestCase, free_port  # noqa: E402

NEWCOMER_EMAIL = "newcomer@zorv.local"
PASSWORD = "ZorvDemo2024!"


class SurveySignIn(StudioTestCase):
    def setUp(self):
        super().setUp()
        self.account = free_port()
        self.studio._service(["python3", os.path.join(SOURCE_DIR, "tools", "account_api", "account_api.py"),
                              "--port", str(self.account)], self.account, "account_api")
        self.settings["api_root_prod"] = f"http://127.0.0.1:{self.account}/v1"

    def stand_in_state(self):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(f"http://127.0.0.1:{self.account}/__control/state", timeout=10) as reply:
            return json.load(reply)

    def newcomer(self):
        return next(u for u in self.stand_in_state()["users"] if u["email"] == NEWCOMER_EMAIL)

    def restart(self):
        studio = self.studio
        os.killpg(studio.process.pid, signal.SIGTERM)
        try:
            studio.process.wait(15)
        except Exception:
            os.killpg(studio.process.pid, signal.SIGKILL)
            studio.process.wait()
        return studio.start()

    def test_unanswered_survey_then_main_screen(self):
        self.assertEqual(self.newcomer()["survey_completed"], 0, "the stand-in serves the survey as unanswered")
        studio = self.start()
        studio.install_engine()
        studio.sign_in(NEWCOMER_EMAIL, PASSWORD)

        # The survey, with the server's questions (their options and the start button).
        studio.wait_for_text("Start using the studio", seconds=60)
        studio.wait_for_text("Artist", seconds=30)
        studio.screenshot("drive_survey_shown")
        self.assertNotIn("My projects", studio.texts())
        studio.click("Artist", seconds=20)
        studio.click("Objects", seconds=20)
        time.sleep(1)
        studio.screenshot("drive_survey_answered")
        studio.click("Start using the studio", seconds=20)

        # The main screen; the server has the answers.
        studio.wait_for_text("My projects", seconds=60)
        studio.wait_until_gone("Start using the studio", seconds=30)
        studio.screenshot("drive_survey_answered_main_screen")
        answers = self.stand_in_state()["survey_answers"]
        self.assertEqual(len(answers), 1)
        sent = {a["question_code"]: a["selected_options"] for a in answers[0]["answers"]}
        self.assertEqual(sent, {"role": ["artist"], "capture": ["objects"]})
        self.assertEqual(self.newcomer()["survey_completed"], 1)

        # Next start: the saved session and the answered survey lead to the main screen.
        studio = self.restart()
        studio.wait_for_text("My projects", seconds=90)
        time.sleep(2)
        self.assertNotIn("Start using the studio", studio.texts())
        self.assertTrue(studio.alive())


if __name__ == "__main__":
    unittest.main(verbosity=2)
