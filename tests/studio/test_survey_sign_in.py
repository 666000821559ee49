"""A new user whose onboarding survey the server has not seen answered signs in: the shipped program
shows the survey, the user answers it and lands on the main screen; after a restart the saved
session leads straight to the main screen. A signed-in user sees the server's announcement once,
and a forced update ends the studio with every process it started."""
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyatspi  # noqa: E402
from studio_driver import StudioTestCase, scaled, text_of, walk  # noqa: E402

DEMO_EMAIL = "demo@zorv.local"
NEWCOMER_EMAIL = "newcomer@zorv.local"
PASSWORD = "ZorvDemo2024!"


class SurveySignIn(StudioTestCase):
    def setUp(self):
        super().setUp()
        self.account = self.studio.serve("account_api/account_api.py")
        self.settings["api_root_prod"] = f"http://127.0.0.1:{self.account}/v1"

    def control(self, name, body=None):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.account}/__control/{name}", data=data,
                                         headers={"Content-Type": "application/json"})
        with opener.open(request, timeout=scaled(10)) as reply:
            return json.load(reply)

    def stand_in_state(self):
        return self.control("state")

    def newcomer(self):
        return next(u for u in self.stand_in_state()["users"] if u["email"] == NEWCOMER_EMAIL)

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
        studio.settle_display()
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
        studio = self.studio.restart()
        studio.wait_for_text("My projects", seconds=90)
        time.sleep(scaled(2))  # how long a person looks for a survey that must not come
        self.assertNotIn("Start using the studio", studio.texts())
        self.assertTrue(studio.alive())

    def test_announcement_once_then_forced_update(self):
        self.control("updates", {"announcements": [{"id": 4, "title": "Studio news", "content": "Hello.", "version": 4}]})
        studio = self.start()
        studio.install_engine()
        studio.sign_in(DEMO_EMAIL, PASSWORD)
        # The announcement opens over the main screen; its button closes it and marks it read: the
        # read version is on disk before the studio is asked anything else.
        self.assertTrue(studio.close_announcement(seconds=60), "the announcement was not shown")
        self.assertTrue(stored_preference(studio, "notification_version=4", seconds=20),
                        "the closed announcement was not marked read")
        studio.wait_for_text("My projects", seconds=30)
        studio.settle_display()
        studio.screenshot("drive_announcement_closed")

        # The server now ends this version: the menu's check shows the forced dialog, and closing it
        # ends the studio (exit 0) together with every process it had started.
        self.control("updates", {"version": {"current_version": "1.6.1", "forceUpdate": True, "updateAvailable": True,
                                             "version": {"latest_version": "9.0.0",
                                                         "download_url": "https://zorv.studio/download"}}})
        children = descendants(studio.process.pid)
        studio.choose_menu("Help", "Check for updates")
        studio.find("Update now", role="push button", seconds=30)
        studio.screenshot("drive_forced_update")
        press(studio, "Close the studio", seconds=20)
        # Under a loaded machine a click can land while the dialog is still being placed: press
        # again while the button is still there.
        try:
            studio.process.wait(scaled(10))
        except subprocess.TimeoutExpired:
            if shown_button(studio, "Close the studio", 5) is not None:
                press(studio, "Close the studio", seconds=5)
            studio.process.wait(scaled(30))
        self.assertEqual(studio.exit_code(), 0)
        # Children that were sent their end may still be going down on a busy machine.
        end = time.time() + scaled(10)
        while True:
            alive = [pid for pid in children if os.path.exists(f"/proc/{pid}") and not zombie(pid)]
            if not alive or time.time() > end:
                break
            time.sleep(0.2)
        self.assertEqual(alive, [], "processes the studio started outlived it")

        # The announcement was read: its version is stored, and the next start shows only the forced
        # update that the server still asks for.
        self.assertTrue(stored_preference(studio, "notification_version=4", seconds=0),
                        "the read mark did not outlive the forced end")
        studio = studio.start()
        studio.find("Update now", role="push button", seconds=90)
        # How long a person looks for an announcement that must not come.
        self.assertIsNone(shown_button(studio, "Close", seconds=5), "the read announcement was shown again")


def stored_preference(studio, line, seconds):
    """Whether the profile's one preferences.ini holds `line`, waiting up to `seconds` for it."""
    end = time.time() + scaled(seconds)
    while True:
        files = [os.path.join(base, "preferences.ini") for base, _, names in os.walk(studio.home)
                 if "preferences.ini" in names]
        if len(files) > 1:
            raise AssertionError(f"more than one preferences.ini: {files}")
        if files:
            with open(files[0], encoding="utf-8") as f:
                if line in f.read().splitlines():
                    return True
        if time.time() > end:
            return False
        time.sleep(0.3)


def shown_button(studio, text, seconds):
    """The push button `text` that has a place on screen, waiting up to `seconds`; None when there
    is none. Hidden controls of the same name (a closed dialog's) are passed over."""
    end = time.time() + scaled(seconds)
    while True:
        app = studio.app()
        for node in walk(app) if app is not None else []:
            try:
                if text_of(node) != text or node.getRoleName() != "push button":
                    continue
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            except Exception:
                continue
            if box.width > 0 and box.height > 0:
                return node, box
        if time.time() > end:
            return None
        time.sleep(0.3)


def press(studio, text, seconds):
    """Clicks the shown push button `text` with the pointer."""
    found = shown_button(studio, text, seconds)
    if found is None:
        raise AssertionError(f"no shown {text!r} button within {seconds} s; shown: {studio.texts()[:40]}")
    _, box = found
    subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2), "click", "1"],
                   check=True, env=studio.env)


def descendants(pid):
    """Every live process below `pid`, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                continue
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
