"""Drives the shipped zorv_studio program the way a person does: it finds controls by the text a
person reads (through the desktop's accessibility bus) and clicks them with the pointer (xdotool).

Each Studio runs the real program with a profile of its own (HOME and the XDG folders in a temporary
folder) against loopback stand-ins. It needs an X display and a session bus: run the test inside
scripts/with-xvfb.sh and dbus-run-session.
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import pyatspi

SOURCE_DIR = os.environ.get("ZORV_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BINARY_DIR = os.environ.get("ZORV_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
# Every wait of the driven tests is a bound, scaled by the suite's one factor for slow machines.
TIME_SCALE = max(0.1, float(os.environ.get("ZORV_TEST_TIME_SCALE", "1") or "1"))


def scaled(seconds):
    return seconds * TIME_SCALE


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _end_with_the_test():
    """Runs in each child before it starts: the kernel ends the child when the test's process goes,
    however the test ends (a time-out kills it without its clean-up), so no studio or stand-in is
    left running to load the machine under the tests that follow."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=20):
    end = time.time() + scaled(seconds)
    while time.time() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.1)
    raise RuntimeError(f"port {port} did not open")


def walk(node, depth=0, skip=None):
    """Every accessible below `node`, depth first; nodes that vanish while walked are skipped, and so
    is every node for which `skip` is true, with all below it."""
    if depth > 60 or (skip is not None and skip(node)):
        return
    try:
        count = node.childCount
    except Exception:
        return
    yield node
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1, skip)


def text_of(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def role_of(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def has_place(node):
    """Whether the accessible has an area on screen (hidden controls report an empty one). The area is
    asked of the node itself: the bus's client keeps the interfaces a node listed when first met, and
    a control first met while hidden listed none that gives its area."""
    try:
        box = node.get_extents(pyatspi.DESKTOP_COORDS)
        return box.width > 0 and box.height > 0
    except Exception:
        return False


# The roles of what a person acts on, fills in, watches or is placed in: a screen reader says each by
# its name, so each needs one.
NAMED_ROLES = {"push button", "toggle button", "check box", "radio button", "text", "password text", "combo box",
               "menu item", "check menu item", "radio menu item", "popup menu", "list item", "progress bar",
               "page tab", "slider", "spin button", "dialog", "link"}


def reader_name_fault(role, name, value=""):
    """Why a screen reader could not say what a control of `role` named `name` is for, or None: it has
    no name, its name is a lone symbol ("+", "…", "?": read out, it says nothing), or a combo box is
    named by the `value` it shows rather than by what it chooses."""
    name = name.strip()
    if not name:
        return "no name"
    if not any(c.isalnum() for c in name):
        return "a lone symbol"
    if role == "combo box" and value and name == value.strip():
        return "named by its value"
    return None


def _not_walked(node):
    """A web page's own tree (its page's business) and a combo box's own field (read as the box's
    value, never met on its own)."""
    try:
        return role_of(node) == "document web" or role_of(node.parent) == "combo box"
    except Exception:
        return False


def _description(node):
    try:
        return node.description or ""
    except Exception:
        return ""


def field_text(node):
    """The text a text field holds."""
    try:
        return node.queryText().getText(0, -1)
    except Exception:
        return ""


def shown_value(node):
    """What a combo box shows as its value: the text of the field inside it."""
    for child in walk(node):
        if child is not node and role_of(child) in ("text", "label"):
            try:
                return child.queryText().getText(0, -1)
            except Exception:
                return text_of(child)
    return ""


class Studio:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zorv-drive-")
        self.ports = {}  # the port of each stand-in started through serve, by its script's name
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DOCUMENTS_DIR": os.path.join(self.home, "Documents"),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            # The page's own controls reach the accessibility bus as a screen reader would find them.
            "QTWEBENGINE_CHROMIUM_FLAGS": "--no-sandbox --ignore-gpu-blocklist --force-renderer-accessibility",
        })
        self.env.pop("QT_QPA_PLATFORM", None)  # a real window on the X display
        self.services = []
        self.process = None
        self.log = open(os.path.join(self.root, "studio.log"), "wb")

    # ---------------------------------------------------------------- stand-ins and settings
    def start_store(self):
        store_root = os.path.join(self.root, "store")
        os.makedirs(store_root)
        port = self.serve("download_store/download_store.py", "--root", store_root)
        self.store_root = store_root
        return f"http://127.0.0.1:{port}"

    def serve(self, script, *args, seconds=30):
        """Starts the stand-in `script` (relative to tools/) on a port it picks itself and returns that
        port once the stand-in has written it: it is listening by then, and no other program can have
        taken the port between a look and the bind."""
        name = os.path.splitext(os.path.basename(script))[0]
        port_file = os.path.join(self.root, name + ".port")
        process = self._spawn(["python3", os.path.join(SOURCE_DIR, "tools", script), *args,
                               "--port", "0", "--port-file", port_file], name)
        end = time.time() + scaled(seconds)
        while not os.path.exists(port_file):
            if process.poll() is not None:
                raise RuntimeError(f"{script} ended (exit {process.returncode}) before it listened")
            if time.time() > end:
                raise RuntimeError(f"{script} did not listen within {scaled(seconds):.0f} s")
            time.sleep(0.05)
        with open(port_file, encoding="utf-8") as f:
            port = int(f.read().strip())
        self.ports[name] = port
        return port

    def _service(self, command, port, name):
        """A service started on a port chosen beforehand; `serve` is the race-free way."""
        self._spawn(command, name)
        wait_for_port(port)

    def _spawn(self, command, name):
        log = open(os.path.join(self.root, name + ".log"), "wb")
        with log:  # the service keeps its own copy of the descriptor
            process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=self.env,
                                       preexec_fn=_end_with_the_test)
        self.services.append(process)
        return process

    def settings_path(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "vux", "zorv_studio", "settings.json")

    def write_settings(self, values):
        path = self.settings_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        settings = {}
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                settings = json.load(f)
        settings.update(values)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(settings, f)

    # ---------------------------------------------------------------- the program
    def start(self):
        program = os.path.join(BINARY_DIR, "bin", "zorv_studio")
        self.process = subprocess.Popen([program], stdout=self.log, stderr=subprocess.STDOUT, env=self.env,
                                        start_new_session=True, preexec_fn=_end_with_the_test)
        return self

    def restart(self):
        """Quits the studio the way the system asks a program to end, then starts it again."""
        os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(scaled(15))
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        return self.start()

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def exit_code(self):
        return None if self.process is None else self.process.poll()

    def app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                candidate = desktop.getChildAtIndex(i)
                if candidate is not None and candidate.name == "zorv_studio":
                    return candidate
            except Exception:
                continue
        return None

    def texts(self):
        app = self.app()
        return [] if app is None else [text_of(n) for n in walk(app) if text_of(n)]

    def find(self, text, role=None, seconds=30, placed=False):
        """The first accessible whose text is `text` (and role, when given); waits for it. With
        `placed`, only one that has a place on screen: a closed dialog's hidden controls of the same
        name are passed over."""
        end = time.time() + scaled(seconds)
        while time.time() < end:
            if not self.alive():
                raise AssertionError(f"the studio ended (exit {self.exit_code()}) while waiting for {text!r}:\n"
                                     f"{self.studio_log()[-3000:]}{self.display_state()}")
            app = self.app()
            if app is not None:
                for node in walk(app):
                    if text_of(node) == text and (role is None or node.getRoleName() == role):
                        if placed and not has_place(node):
                            continue
                        return node
            time.sleep(0.3)
        raise AssertionError(f"no {text!r} on screen within {seconds} s; shown: {self.texts()[:40]}")

    def unnamed_controls(self):
        """The controls placed on screen that a screen reader cannot name, each as "role 'name': why".
        The web page's own tree is its page's business and is passed over."""
        app = self.app()
        found = []
        for node in walk(app, skip=_not_walked) if app is not None else []:
            role = role_of(node)
            if role not in NAMED_ROLES or not has_place(node):
                continue
            fault = reader_name_fault(role, text_of(node), shown_value(node) if role == "combo box" else "")
            if fault:
                described = _description(node)
                found.append(f"{role} {text_of(node)!r}{f' described {described!r}' if described else ''}: {fault}")
        return found

    def control_names(self):
        """The names of the controls placed on screen, outside web pages."""
        app = self.app()
        return {text_of(n) for n in (walk(app, skip=_not_walked) if app is not None else [])
                if role_of(n) in NAMED_ROLES and has_place(n)}

    def missing_controls(self, names, seconds=20):
        """Those of `names` that no control placed on screen is called, once `seconds` have passed
        without all of them showing: drawn controls a reader never meets."""
        end = time.time() + scaled(seconds)
        while True:
            named = self.control_names()
            missing = [name for name in names if name not in named]
            if not missing or time.time() > end:
                return missing
            time.sleep(0.5)

    def open_queue_panel(self, seconds=20):
        """Clicks the app bar's queue chip, which the reader knows by what it opens: its name follows
        the running job."""
        end = time.time() + scaled(seconds)
        while True:
            app = self.app()
            chips = [n for n in (walk(app, skip=_not_walked) if app is not None else [])
                     if role_of(n) == "push button" and _description(n) == "Modeling queue" and has_place(n)]
            if chips or time.time() > end:
                break
            time.sleep(0.3)
        if not chips:
            raise AssertionError(f"no queue chip on screen within {seconds} s; shown: {self.texts()[:40]}")
        x, y = self.settled_centre(chips[0])
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True, env=self.env)

    def popups(self):
        """The menus and panels placed over the screen."""
        app = self.app()
        return [n for n in (walk(app) if app is not None else [])
                if role_of(n) in ("popup menu", "dialog") and has_place(n)]

    def wait_for_text(self, text, seconds=60):
        return self.find(text, seconds=seconds)

    def wait_until_gone(self, text, seconds=30):
        end = time.time() + scaled(seconds)
        while time.time() < end:
            if not self.alive():
                raise AssertionError(f"the studio ended (exit {self.exit_code()}) while {text!r} was shown:\n{self.studio_log()[-3000:]}")
            shown = self.texts()
            if shown and text not in shown:
                return
            time.sleep(0.3)
        raise AssertionError(f"{text!r} still on screen after {seconds} s; shown: {self.texts()[:40]}\n"
                             f"{self.studio_log()[-3000:]}")

    def click(self, text, role=None, seconds=30):
        """Clicks the centre of the control showing `text` with the pointer, as a person would."""
        node = self.find(text, role, seconds, placed=True)
        target = node
        # A label inside a button: click the button's area (the label may be smaller than it).
        try:
            if node.getRoleName() == "label" and node.parent is not None and node.parent.getRoleName() == "push button":
                target = node.parent
        except Exception:
            pass
        x, y = self.settled_centre(target)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True, env=self.env)
        return node

    def settled_centre(self, node, seconds=10):
        """The centre of `node` once it stays put. A control that has just appeared reports where it
        is made before its layout places it, and the window lays it out with its next frame, which
        on a busy machine can take a while; a person clicks what has stopped moving."""
        end = time.time() + scaled(seconds)
        last = None
        while True:
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            now = (box.x, box.y, box.width, box.height)
            if now == last or time.time() >= end:
                return box.x + box.width // 2, box.y + box.height // 2
            last = now
            time.sleep(0.25)

    def start_engine_installation(self):
        """Clicks "Install engine" on the first screen until the installation has begun. The page is
        made beneath the splash look and takes its place with the frame that first shows it; on a
        busy machine that frame can come a second later, and the accessibility bus gives the
        button's place before it, 21 pixels off, where a click is lost. A person, who clicks what is
        drawn, clicks again when nothing began."""
        attempts = 4
        for attempt in range(attempts):
            self.click("Install engine", seconds=60 if attempt == 0 else 10)
            try:
                self.wait_until_gone("Ready to install.", seconds=10)
                return
            except AssertionError:
                if attempt == attempts - 1 or not self.alive():
                    raise

    def install_engine(self):
        """The first screen: installs the engine from the store and goes on."""
        self.start_engine_installation()
        self.click("Continue", seconds=120)
        self.wait_until_gone("Continue", seconds=30)
        # Without a saved session the start route ends on the login form; a person waits for it to
        # be shown, and for the splash screen to have gone (the form is prepared, unseen, beneath it).
        self.wait_for_role("password text", seconds=60, placed=True)
        self.wait_until_gone("Please wait…", seconds=30)

    def sign_in(self, email, password):
        """Types the address and password into the login form and sends it with Return. Keys typed
        while a busy machine is still settling the form can be lost; a person who still sees the
        form after a while types again (over what is there)."""
        for attempt in range(2):
            self.click_role("text")
            subprocess.run(["xdotool", "key", "ctrl+a"], check=True, env=self.env)
            self.type_text(email)
            self.click_role("password text")
            subprocess.run(["xdotool", "key", "ctrl+a"], check=True, env=self.env)
            self.type_text(password)
            subprocess.run(["xdotool", "key", "Return"], check=True, env=self.env)
            if attempt == 0 and self.form_stays("password text", seconds=40):
                continue
            return

    def click_until(self, text, shown, role=None, shown_role=None, attempts=3, seconds=15):
        """Clicks `text` until `shown` appears: on a busy machine a click that lands while the
        screen is still settling is lost, and a person clicks again."""
        for attempt in range(attempts):
            if attempt == 0:
                self.click(text, role=role, seconds=60)
            else:
                try:
                    self.click(text, role=role, seconds=5)
                except AssertionError:
                    pass  # the first click did its work after all; wait on for what it shows
            try:
                return self.find(shown, role=shown_role, seconds=seconds, placed=True)
            except AssertionError:
                if attempt == attempts - 1:
                    raise

    def close_announcement(self, seconds=20):
        """The stand-in's announcement opens over the main screen a while after sign-in; a person
        closes it before going on. Its card slides and grows into place over 0.6 s, and a click
        aimed at where the button was a moment before lands beside it, on the veil that takes every
        click: so the button is clicked once it has stopped moving, and the announcement counts as
        closed once its button has gone. Returns whether there was one; a click that did not close
        it fails."""
        if not self._announcement_to_come():
            return False
        box = self._settled_close_button(seconds)
        if box is None:
            self._raise_if_ended("the announcement")
            return False
        x, y, width, height = box
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"],
                       check=True, env=self.env)
        end = time.time() + scaled(20)
        while time.time() < end:
            if self._close_button_box() is None:
                self._raise_if_ended("the announcement to close")
                return True
            time.sleep(0.3)
        raise AssertionError(f"the announcement stayed open after a click on its settled Close button at {box}; "
                             f"shown: {self.texts()[:40]}")

    def _announcement_to_come(self):
        """Whether the studio may be shown an announcement: only the account stand-in started here
        gives one, and by default it has none. Waiting the full time for one that cannot come cost
        every driven test the better part of a minute."""
        port = self.ports.get("account_api")
        if port is None:
            return False
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(f"http://127.0.0.1:{port}/__control/state", timeout=scaled(10)) as reply:
            return bool(json.load(reply).get("announcements"))

    def _settled_close_button(self, seconds, still=1.0):
        """The place of the shown Close push button once it has kept it for `still` seconds (longer
        than the card's entry); None when none settles within `seconds` or the studio ended."""
        end = time.time() + scaled(seconds)
        last, since = None, time.time()
        while time.time() < end and self.alive():
            box = self._close_button_box()
            now = time.time()
            if box != last:
                last, since = box, now
            elif box is not None and now - since >= still:
                return box
            time.sleep(0.2)
        return None

    def _raise_if_ended(self, what):
        """A studio that ended is a failure of its own, never "nothing was shown"."""
        if not self.alive():
            raise AssertionError(f"the studio ended (exit {self.exit_code()}) while waiting for {what}:\n"
                                 f"{self.studio_log()[-3000:]}{self.display_state()}")

    def _close_button_box(self):
        """(x, y, width, height) of the first Close push button that has a place on screen, or None."""
        app = self.app()
        for node in walk(app) if app is not None else []:
            if text_of(node) != "Close" or role_of(node) != "push button":
                continue
            try:
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            except Exception:
                continue
            if box.width > 0 and box.height > 0:
                return (box.x, box.y, box.width, box.height)
        return None

    def new_project(self, name, named=None, placed=False):
        """Makes a standard project called `name` from the library, as a person does: New project,
        the name, Create, then OK on the confirmation over its empty work screen. `named` runs once
        the name is typed (a screenshot of the form, say). Returns once the work screen's Start
        button is there."""
        self.open_my_projects("New project")
        self.click_until("New project", "Create", shown_role="push button")
        self.type_text(name)
        if named:
            named()
        self.click_until("Create", "OK", role="push button", shown_role="push button", seconds=30)
        self.click("OK", role="push button", seconds=60)
        self.find("Start", role="push button", seconds=30, placed=placed)

    def project_folder(self, folder):
        """The path of the project folder called `folder` below the studio's home."""
        return next(base for base, _, _ in os.walk(self.home) if os.path.basename(base) == folder)

    def open_my_projects(self, shown, seconds=60):
        """Goes to the library tab until `shown` is on screen. The announcement may open late,
        over the tab a click was meant for: a person closes it and clicks the tab again."""
        self.close_announcement()
        end = time.time() + scaled(seconds)
        while True:
            self.click("My projects", seconds=30)
            try:
                return self.find(shown, seconds=15, placed=True)
            except AssertionError:
                if time.time() > end:
                    raise
                self.close_announcement(seconds=1)

    def form_stays(self, role, seconds):
        """Whether a control of `role` is still placed on screen after `seconds`."""
        end = time.time() + scaled(seconds)
        while time.time() < end:
            app = self.app()
            if not any(role_of(n) == role and has_place(n) for n in (walk(app) if app is not None else [])):
                return False
            time.sleep(0.5)
        return True

    def wait_for_role(self, role, seconds=30, placed=False):
        """The first accessible of `role`; with `placed`, only one that has a place on screen."""
        end = time.time() + scaled(seconds)
        while time.time() < end:
            if not self.alive():
                raise AssertionError(f"the studio ended (exit {self.exit_code()}) while waiting for a {role}:\n{self.studio_log()[-3000:]}")
            app = self.app()
            for node in walk(app) if app is not None else []:
                try:
                    if node.getRoleName() == role and (not placed or has_place(node)):
                        return node
                except Exception:
                    continue
            time.sleep(0.3)
        raise AssertionError(f"no {role} on screen within {seconds} s; shown: {self.texts()[:40]}")

    def click_role(self, role, seconds=30):
        end = time.time() + scaled(seconds)
        while time.time() < end:
            app = self.app()
            for node in walk(app) if app is not None else []:
                try:
                    if node.getRoleName() == role and node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width > 0:
                        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                        subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 2),
                                        str(extents.y + extents.height // 2), "click", "1"], check=True, env=self.env)
                        return node
                except Exception:
                    continue
            time.sleep(0.3)
        raise AssertionError(f"no {role} on screen within {seconds} s")

    def type_text(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", "--", text], check=True, env=self.env)

    def type_into(self, field, text, seconds=10):
        """Clicks the text field `field`, types `text` over what it holds and returns once the field
        holds it. Keys typed while a busy machine settles the field can be lost; a person who does
        not see the name typed types it again."""
        for attempt in range(2):
            x, y = self.settled_centre(field)
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True, env=self.env)
            subprocess.run(["xdotool", "key", "ctrl+a"], check=True, env=self.env)
            self.type_text(text)
            end = time.time() + scaled(seconds)
            while time.time() < end:
                if field_text(field) == text:
                    return
                time.sleep(0.2)
        raise AssertionError(f"the field holds {field_text(field)!r} after typing {text!r} into it")

    def file_dialog_shows(self, folder, skip=None):
        """Whether the open file dialog shows the folder called `folder`: its path bar, which has a
        button for each folder of the path, ends in one of that name (the list's rows are not
        push buttons)."""
        app = self.app()
        return any(text_of(n) == folder and role_of(n) == "push button" and has_place(n)
                   for n in (walk(app, skip=skip) if app is not None else []))

    def enter_folder(self, folder, skip=None, seconds=30):
        """In the open file dialog, enters the folder listed as `folder` with a double click on its
        row, and returns once the dialog shows it (file_dialog_shows). Its rows come in while the
        folder is read and move as they do: the row is clicked once it stays put, and a person who
        sees the folder not opened double-clicks its row again. `skip` passes over parts of the
        window (a web page's own tree)."""
        end = time.time() + scaled(seconds)
        while not self.file_dialog_shows(folder, skip):
            if time.time() > end:
                raise AssertionError(f"the file dialog did not open {folder!r} within {seconds} s; "
                                     f"shown: {self.texts()[:60]}")
            self._raise_if_ended(f"the folder {folder!r} to open")
            app = self.app()
            row = next((n for n in (walk(app, skip=skip) if app is not None else [])
                        if text_of(n) == folder and role_of(n) != "push button" and has_place(n)), None)
            if row is None:  # not listed yet, or the folder opened meanwhile
                time.sleep(0.3)
                continue
            x, y = self.settled_centre(row)
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1"],
                           check=True, env=self.env)
            opened_by = min(end, time.time() + scaled(10))
            while time.time() < opened_by and not self.file_dialog_shows(folder, skip):
                time.sleep(0.3)

    def choose_menu(self, menu, item):
        # A click on the menu bar can be lost while the window is still settling (focus moving to a
        # new page); a person who sees no menu open clicks the title again.
        for attempt in range(3):
            self.click(menu, seconds=20)
            try:
                self.find(item, seconds=5 if attempt < 2 else 10)
                break
            except AssertionError:
                if attempt == 2:
                    raise
                subprocess.run(["xdotool", "key", "Escape"], check=True, env=self.env)
                time.sleep(0.5)
        self.click(item, seconds=10)

    def look(self):
        """The display's picture now, as raw pixels."""
        return subprocess.run(["import", "-window", "root", "rgb:-"], capture_output=True, env=self.env).stdout

    def settle_display(self, seconds=5):
        """Waits until two looks at the display, one after the other, show the same picture: what a
        person waits for before reading the screen (a transition over, a list filled in). False when
        it keeps changing for `seconds`, scaled: a turning busy indicator, a playing video."""
        end = time.time() + scaled(seconds)
        last = self.look()
        while time.time() < end:
            time.sleep(0.1)
            now = self.look()
            if now and now == last:
                return True
            last = now
        return False

    def screenshot(self, name):
        folder = os.environ.get("ZORV_SCREENSHOT_DIR")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(folder, name + ".png")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)

    def display_state(self):
        """What the display says now, for a studio that could not use it."""
        probe = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, env=self.env)
        text = f"\ndisplay {self.env.get('DISPLAY')}: xdotool says {probe.returncode} {probe.stdout.strip()} {probe.stderr.strip()}"
        log = os.environ.get("ZORV_XVFB_LOG")
        if log and os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as f:
                text += "\nXvfb log:\n" + f.read()[-2000:]
        sockets = sorted(os.listdir("/tmp/.X11-unix")) if os.path.isdir("/tmp/.X11-unix") else []
        return text + f"\nX sockets: {sockets}"

    def grab(self, path):
        """A screenshot of the whole display to `path` (PNG)."""
        subprocess.run(["import", "-window", "root", path], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=self.env)
        return path

    def stop(self):
        if self.alive():
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(scaled(15))
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        for service in self.services:
            service.terminate()
            try:
                service.wait(scaled(10))
            except subprocess.TimeoutExpired:
                service.kill()
        self.log.close()

    def studio_log(self):
        with open(os.path.join(self.root, "studio.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class StudioTestCase(unittest.TestCase):
    """A test with a studio of its own, pointed at a download store of its own."""

    def setUp(self):
        self.studio = Studio()
        self.settings = {"download_store_root": self.studio.start_store()}
        self.unread = {}  # by screen: the controls a screen reader could not name there

    def start(self):
        self.studio.write_settings(self.settings)
        return self.studio.start()

    def tearDown(self):
        self.studio.stop()
        self.studio.cleanup()

    def read_screen(self, screen, drawn=()):
        """Walks the screen as a screen reader does: every control placed on it must have a name that
        says what it is for, and each of `drawn` must be met as a control. What fails is kept by
        screen for assert_all_read, so that one run names every screen's faults."""
        studio = self.studio
        faults = studio.unnamed_controls()
        faults += [f"{name!r} is drawn but a reader does not meet it" for name in studio.missing_controls(drawn)]
        print(f"screen reader on {screen}: {faults or 'every control named'}", file=sys.stderr)
        if faults:
            self.unread[screen] = faults

    def read_popup(self, screen):
        """Reads the menu or panel just opened over the screen once it is there, then closes it with
        Escape, as a person does."""
        studio = self.studio
        end = time.time() + scaled(10)
        while not studio.popups() and time.time() < end:
            time.sleep(0.3)
        self.assertTrue(studio.popups(), f"the {screen} did not open")
        studio.settled_centre(studio.popups()[0])  # past the opening transition: it stays put
        self.read_screen(screen)
        subprocess.run(["xdotool", "key", "Escape"], check=True, env=studio.env)
        end = time.time() + scaled(10)
        while studio.popups() and time.time() < end:
            time.sleep(0.3)

    def assert_all_read(self):
        self.maxDiff = None
        self.assertEqual(self.unread, {}, "controls a screen reader cannot name, by screen")


def content_share(path, box, tolerance=32):
    """The share of the pixels inside `box` (x, y, width, height) of the PNG at `path` that differ from
    the box's own background: its most common colour, compared channel by channel with `tolerance`.
    A blank page or an empty panel gives almost nothing; a drawn model, a large part."""
    import cv2  # Debian's python3-opencv, as the stand-ins use
    import numpy

    image = cv2.imread(path, cv2.IMREAD_COLOR)
    if image is None:
        raise AssertionError(f"no readable screenshot at {path}")
    x, y, w, h = box
    area = image[max(0, y):y + h, max(0, x):x + w].reshape(-1, 3).astype(numpy.int32)
    if area.size == 0:
        raise AssertionError(f"the box {box} lies outside the screenshot")
    # The most common colour, counted at a coarse step so that dithering does not split it.
    keys = (area // 8) @ numpy.array([1024, 32, 1])
    values, counts = numpy.unique(keys, return_counts=True)
    background = area[keys == values[counts.argmax()]].mean(axis=0)
    differs = numpy.abs(area - background).max(axis=1) > tolerance
    return float(differs.mean())

