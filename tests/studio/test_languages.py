"""In Korean and Japanese the shipped program shows no English of its own or of Qt's where it keeps
texts for later or lets Qt draw: the queue's reasons and notes, written while it spoke English, are
read in the language chosen afterwards, the file dialog's labels and dates are the language's, and a
screen reader meets the controls by names in the language."""
import datetime
import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_driver import SOURCE_DIR, StudioTestCase, has_place, scaled, text_of, walk  # noqa: E402
from test_install_sample import DEMO_EMAIL, DEMO_PASSWORD  # noqa: E402


def translations(language):
    with open(os.path.join(SOURCE_DIR, "app", "assets", "translations", language + ".json"), encoding="utf-8") as f:
        return json.load(f)


def job(job_id, name, status, reason=None, reason_key=None, note=None, note_key=None, minute=0):
    """A finished job of the project "/projects/<name>" as the queue file keeps it."""
    created = datetime.datetime(2026, 12, 14, 8, minute, tzinfo=datetime.timezone.utc)
    stamp = lambda moment: moment.strftime("%Y-%m-%dT%H:%M:%S.000Z")  # noqa: E731
    record = {
        "id": job_id, "ownerUserId": None, "projectId": 0, "projectPath": "/projects/" + name, "projectName": name,
        "is360Panorama": False, "is360V2Pipeline": False,
        "training": {"presetId": None, "model": "default", "align": {}, "modeling": {},
                     "appliedAt": "2026-12-01T09:00:00.000Z"},
        "customized": False, "alignMode": "auto", "createdAt": stamp(created), "status": status,
        "startedAt": stamp(created + datetime.timedelta(minutes=1)),
        "finishedAt": stamp(created + datetime.timedelta(hours=1)),
    }
    if reason is not None:
        record["failureReason"] = reason
    if reason_key is not None:
        record["failureReasonKey"] = reason_key
    if note is not None:
        record["note"] = note
        record["noteKey"] = note_key
    return record


# The jobs as the studio keeps them after a session in English: the words, and the key beside them.
JOBS = [
    job("d1", "Room 360", "completed", note="5 of 8 panoramas aligned",
        note_key={"key": "queue_note_panoramas_aligned", "args": {"aligned": "5", "total": "8"}}, minute=30),
    job("f1", "Garden", "failed",
        reason="2 of 5 panoramas aligned; at least 3 must align for a model to train on. Panoramas taken closer "
               "together, with more texture in view, align better.",
        reason_key={"key": "queue_reason_panoramas_not_aligned", "args": {"aligned": "2", "total": "5", "needed": "3"}},
        minute=20),
    job("i1", "Kitchen", "interrupted", reason="Stopped because the app was closed.",
        reason_key={"key": "queue_reason_stopped_app_closed", "args": {}}, minute=10),
]

# English that must not show: the kept words, Qt's own labels and the queue's states. Only what the
# accessibility bus carries is read here; the screenshots show the rest.
ENGLISH = ["Stopped because the app was closed.", "panoramas aligned", "Completed", "Interrupted", "Failed",
           "File name", "Filter", "Recent", "Modeling queue"]


def listed_in(studio, dialog, name, seconds):
    """Waits until `dialog` shows the line of the file `name` in its list, placed on screen."""
    end = time.time() + scaled(seconds)
    while time.time() < end:
        if any(text_of(node) == name and has_place(node) for node in walk(dialog)):
            return
        time.sleep(0.3)
    raise AssertionError(f"{name!r} is not listed in the dialog within {seconds} s; shown: {studio.texts()[:60]}")


class Languages(StudioTestCase):
    def setUp(self):
        super().setUp()
        account = self.studio.serve("account_api/account_api.py")
        self.settings["api_root_prod"] = f"http://127.0.0.1:{account}/v1"

    def english_names(self, studio, words):
        """The names of the controls on screen that are the English of a text the language has words
        of its own for."""
        english = translations("en")
        untranslated = {english[key] for key in english if key in words and words[key] != english[key]}
        return sorted(name for name in studio.control_names() if name in untranslated)

    def english_shown(self, studio):
        shown = studio.texts()
        return [text for text in shown for english in ENGLISH if english in text]

    def check_language(self, language):
        studio = self.start()
        studio.install_engine()
        # Quit as the system asks a program to end; the stand-ins stay.
        os.killpg(studio.process.pid, signal.SIGTERM)
        studio.process.wait(scaled(15))
        # The next start speaks the language, with the queue the English session left.
        self.settings["language"] = language
        studio.write_settings(self.settings)
        support = os.path.dirname(studio.settings_path())
        with open(os.path.join(support, "modeling_queue.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "autoStartNext": True, "jobs": JOBS}, f, ensure_ascii=False, indent=2)
        studio.start()
        words = translations(language[:2])
        studio.wait_for_role("password text", seconds=90, placed=True)
        studio.sign_in(DEMO_EMAIL, DEMO_PASSWORD)
        studio.wait_for_text(words["my_project"], seconds=90)
        tag = language[:2]
        self.read_screen(f"home in {tag}", [words[key] for key in (
            "app_bar_account", "home_promo_cta", "open_cloud", "home_previous", "home_next")])
        self.assertEqual(self.english_names(studio, words), [], "English names on the home screen")

        # The queue panel, opened from its chip.
        studio.click(words["queue_indicator_queue"], seconds=30)
        studio.wait_for_text(words["queue_panel_title"], seconds=30)
        studio.find(words["cloud_retry"], seconds=10)  # the failed and the interrupted job offer a retry
        studio.settled_centre(studio.find(words["queue_panel_title"], placed=True), seconds=20)  # the slide-in ends
        studio.screenshot(f"drive_queue_panel_{tag}")
        self.assertEqual(self.english_shown(studio), [], "English in the queue panel")
        self.read_screen(f"queue panel in {tag}")
        self.assertEqual(self.english_names(studio, words), [], "English names in the queue panel")
        self.assert_all_read()
        subprocess.run(["xdotool", "key", "Escape"], check=True, env=studio.env)
        studio.wait_until_gone(words["queue_panel_title"], seconds=20)

        # The studio's save dialog: Help > Manage logs > Select all > Export. It opens on the
        # documents folder, where an archive (the dialog lists archives alone) gives its list a line
        # with a size and a date.
        documents = studio.env["XDG_DOCUMENTS_DIR"]
        os.makedirs(documents, exist_ok=True)
        with open(os.path.join(documents, "earlier_logs.zip"), "wb") as f:
            f.write(b"PK\x05\x06" + bytes(18))  # an empty archive
        studio.choose_menu(words["help"], words["menu_manage_log"])
        studio.click(words["command_bar.select_all"])
        studio.click(words["log_manager_export"])
        dialog = studio.find(words["log_manager_export_dialog_title"], role="dialog", seconds=20)
        # The list is read on a worker thread: the check waits for its line, not for a time.
        listed_in(studio, dialog, "earlier_logs.zip", seconds=30)
        studio.screenshot(f"drive_file_dialog_{tag}")
        self.assertEqual(self.english_shown(studio), [], "English in the file dialog")
        self.assertTrue(studio.alive())

    def test_korean(self):
        self.check_language("ko-KR")

    def test_japanese(self):
        self.check_language("ja-JP")


if __name__ == "__main__":
    unittest.main(verbosity=2)
