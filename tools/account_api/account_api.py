#!/usr/bin/python3
"""Loopback stand-in of the studio's account and studio web API (root "/v1"): users, sessions
with expiry and renewal, the reason codes and statuses the studio reads, what's-new,
announcements, surveys, the version check and cloud projects (POST "/studio/projects" refuses an
empty name with 400/40001 and a type other than "360" or "DEFAULT" with 400/40002). Answers use the envelope
{"status", "message", "result"}.

Seeded accounts: demo@zorv.local / ZorvDemo2024! (the onboarding survey answered) and
newcomer@zorv.local / ZorvDemo2024! (not answered yet: signing in leads to the survey). E-mail verification and password-reset codes are always "123456".

Besides the shared "/__control/*" endpoints (see standin_http.py):
  POST /__control/users      {"email", "password", "first_name"?, "last_name"?, "survey_completed"?}
  POST /__control/config     {"access_ttl": seconds, "refresh_ttl": seconds}
  POST /__control/expire     {"access_token"?: text}  expire one or every access token
  POST /__control/revoke     {"refresh_token"?: text} make one or every refresh token unusable
  GET  /__control/state      users, sessions, survey answers and the announcements it gives
  POST /__control/updates    {"version"?: result, "announcements"?: [...], "survey_questions"?: [...],
                              "user_survey_questions"?: [...], "user_survey_status"?: [...]}
                             what the update check, announcements and surveys answer (see below)
Usage: account_api.py [--port N] [--port-file FILE]
"""

import base64
import json
import os
import secrets
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_http import StandInHandler, StandInState, serve  # noqa: E402

DEMO_EMAIL = "demo@zorv.local"
DEMO_PASSWORD = "ZorvDemo2024!"
NEWCOMER_EMAIL = "newcomer@zorv.local"
CODE = "123456"


def now_iso():
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime())


def envelope(result=None, status=200, message="OK", http=200):
    body = {"status": status, "message": message}
    if result is not None:
        body["result"] = result
    return http, body


# ---- Update check, announcements and surveys -------------------------------------------------
# Answers in the shapes the studio reads. By default: no update, no announcement (so that screens
# are not covered by a dialog), a two-question onboarding survey and a three-question coded survey.
# POST /__control/updates replaces any of them; "reset" restores these defaults.

DEFAULT_SURVEY_QUESTIONS = [
    {"question_code": "capture", "question_text": "What do you capture?", "question_type": "multiple",
     "display_order": 2,
     "options": [{"option_code": "objects", "option_text": "Objects", "display_order": 1},
                 {"option_code": "places", "option_text": "Places", "display_order": 2},
                 {"option_code": "other", "option_text": "Other", "display_order": 3}]},
    {"question_code": "role", "question_text": "What is your role?", "question_type": "single",
     "display_order": 1,
     "options": [{"option_code": "artist", "option_text": "Artist", "display_order": 1},
                 {"option_code": "engineer", "option_text": "Engineer", "display_order": 2}]},
]

DEFAULT_USER_SURVEY_QUESTIONS = [
    {"survey_code": "user_survey_1", "question_code": "score", "question_text": "How likely are you to recommend us?",
     "question_type": "slider", "is_required": 1, "display_order": 1, "slider_min": 0, "slider_max": 10},
    {"survey_code": "user_survey_1", "question_code": "why", "question_text": "What could be better?",
     "question_type": "text", "is_required": 0, "display_order": 2, "condition_question_code": "score",
     "condition_min": 0, "condition_max": 6},
    {"survey_code": "user_survey_1", "question_code": "use", "question_text": "What do you use it for?",
     "question_type": "multiple", "is_required": 1, "display_order": 3,
     "options": [{"option_code": "work", "option_text": "Work", "display_order": 1},
                 {"option_code": "other", "option_text": "Other", "display_order": 2}]},
]


def seed_updates(state):
    state.updates = {
        "version": None,  # None: the default answer below
        "announcements": [],
        "survey_questions": json.loads(json.dumps(DEFAULT_SURVEY_QUESTIONS)),
        "user_survey_questions": json.loads(json.dumps(DEFAULT_USER_SURVEY_QUESTIONS)),
        "user_survey_status": None,  # None: from the coded survey answers seen
        "user_survey_done": set(),
    }


def updates_control(method, name, body):
    if name != "updates" or method != "POST":
        return None
    with STATE.lock:
        for key in ("version", "announcements", "survey_questions", "user_survey_questions", "user_survey_status"):
            if key in body:
                STATE.updates[key] = body[key]
    return 200, {"ok": True}


def updates_route(handler, method, path, query, body):
    key = (method, path)
    if key == ("GET", "/version/check"):
        with STATE.lock:
            answer = STATE.updates["version"]
        if answer is None:
            answer = {"version": {"platform": query.get("platform"), "latest_version": query.get("ver") or "",
                                  "minimum_version": "1.0.0", "download_url": "https://zorv.studio/download",
                                  "release_notes": "", "updated_at": now_iso()},
                      "current_version": query.get("ver") or "", "forceUpdate": False, "updateAvailable": False}
        return envelope(answer)
    served = {("GET", "/notification"), ("GET", "/survey"), ("POST", "/survey"), ("GET", "/user-survey/status")}
    coded = path.startswith("/user-survey/") and (path.endswith("/questions") or path.endswith("/submit"))
    if key not in served and not coded:
        return None
    entry, failure = handler.session_user()
    if failure:
        return failure
    user = entry["user"]
    with STATE.lock:
        updates = STATE.updates
        if key == ("GET", "/notification"):
            return envelope(list(updates["announcements"]))
        if key == ("GET", "/survey"):
            return envelope(updates["survey_questions"])
        if key == ("POST", "/survey"):
            STATE.survey_answers.append(body)
            user["survey_completed"] = 1
            return envelope({"saved": True})
        if key == ("GET", "/user-survey/status"):
            if updates["user_survey_status"] is not None:
                return envelope(updates["user_survey_status"])
            return envelope([{"survey_code": "user_survey_1", "title": "Studio survey", "category": "product",
                              "is_completed": user["user_id"] in updates["user_survey_done"], "display_order": 1,
                              "started_at": None, "ended_at": None}])
        code = path.split("/")[2]
        if method == "GET" and path.endswith("/questions"):
            return envelope([q for q in updates["user_survey_questions"] if q.get("survey_code") == code])
        if method == "POST" and path.endswith("/submit"):
            STATE.survey_answers.append(body)
            updates["user_survey_done"].add(user["user_id"])
            return 200, {"status": 201, "message": "CREATED"}
    return None


class AccountState(StandInState):
    def __init__(self):
        super().__init__()
        self.access_ttl = 86400
        self.refresh_ttl = 30 * 86400
        self.seed()

    def seed(self):
        self.users = {}
        self.access = {}    # token -> {user_id, expires}
        self.refresh = {}   # token -> {user_id, device_id, expires, used}
        self.requests_by_id = {}
        self.projects = {}  # user_id -> [project]
        self.survey_answers = []
        self.add_user(DEMO_EMAIL, DEMO_PASSWORD, "Demo", "User", 1)
        self.add_user(NEWCOMER_EMAIL, DEMO_PASSWORD, "New", "Comer", 0)
        seed_updates(self)

    def reset(self):
        super().reset()
        CLOUD["page_script"], CLOUD["page_results"] = [], []
        HOME.reset()
        self.access_ttl = 86400
        self.refresh_ttl = 30 * 86400
        self.seed()

    def add_user(self, email, password, first="", last="", survey_completed=0, google_sub=None):
        user_id = "usr_" + uuid.uuid4().hex[:16]
        user = {
            "user_id": user_id, "email": email, "profile_image": None,
            "username": (first + " " + last).strip() or email.split("@")[0],
            "first_name": first, "last_name": last, "device_id": None, "platform": "windows",
            "survey_completed": survey_completed, "signup_at": now_iso(), "login_at": None,
            "logout_at": None,
        }
        self.users[email.lower()] = {"user": user, "password": password, "google_sub": google_sub}
        self.projects[user_id] = []
        return user

    def open_session(self, entry, device_id):
        user = entry["user"]
        user["login_at"] = now_iso()
        user["device_id"] = device_id
        access = "at_" + secrets.token_urlsafe(32)
        refresh = "rt_" + secrets.token_urlsafe(32)
        self.access[access] = {"user_id": user["user_id"], "expires": time.time() + self.access_ttl}
        self.refresh[refresh] = {"user_id": user["user_id"], "device_id": device_id,
                                 "expires": time.time() + self.refresh_ttl, "used": False}
        return access, refresh

    def user_by_id(self, user_id):
        for entry in self.users.values():
            if entry["user"]["user_id"] == user_id:
                return entry
        return None


STATE = AccountState()


def bearer(headers):
    value = headers.get("Authorization", "")
    return value[7:] if value.startswith("Bearer ") else None


# ==== Account forms and cloud =================================================================
# Sign-up, password reset and profile answers beyond the ones above, the cloud projects of a user
# with their thumbnails, model downloads, and the stand-in cloud web page. The page calls the
# studio's script bridge (window.studioBridge.callHandler) with the calls a test scripted and
# posts every reply back here.
#   POST /__control/cloud_projects {"email", "projects": [{"name", "type"?, "created_at"?,
#                                  "updated_at"?, "thumbnail"?: true}]}  seeds projects (ids back)
#   POST /__control/page_script    [{"handler", "args": [...]}, ...]  what the page calls on load
#   GET  /__control/page_results   the replies the page received, oldest first
#   GET  /media/thumbs/<id>.png, /media/avatar.png   small generated pictures
#   GET  /media/models/<name>.ply  a small splat PLY (HTTP 404 for a name starting "missing")
#   GET  /projects, /projects/<id> the cloud page; GET /account/profile the signed-in user

import struct  # noqa: E402
import zlib  # noqa: E402

CLOUD = {"page_script": [], "page_results": []}


def png_bytes(seed):
    width, height = 64, 48
    r, g, b = (seed * 53) % 256, (seed * 97 + 80) % 256, (seed * 29 + 140) % 256
    rows = b"".join(b"\x00" + bytes((r, g, b)) * width for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def splat_ply_bytes(count=64):
    fields = ["x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2",
              "rot_0", "rot_1", "rot_2", "rot_3"]
    header = "ply\nformat binary_little_endian 1.0\nelement vertex %d\n" % count
    header += "".join("property float %s\n" % f for f in fields) + "end_header\n"
    body = b""
    for i in range(count):
        x, y = (i % 8) / 8.0 - 0.5, (i // 8) / 8.0 - 0.5
        body += struct.pack("<14f", x, y, 0.0, 1.0, 0.2, 0.2, 3.0, -3.5, -3.5, -3.5, 1.0, 0.0, 0.0, 0.0)
    return header.encode("ascii") + body


CLOUD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Cloud projects</title></head>
<body style="background:#161616;color:#fdfdfd;font-family:sans-serif">
<h1 id="title">Cloud project</h1>
<script>
  window.__handleBackRequest = function () { return false; };
  async function runScript() {
    const calls = await (await fetch('/__control/page_script')).json();
    for (const c of calls) {
      let reply;
      if (!window.studioBridge) reply = {ok: false, error: 'no_bridge'};
      else reply = await window.studioBridge.callHandler(c.handler, ...(c.args || []));
      await fetch('/__control/page_results', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                              body: JSON.stringify({handler: c.handler, reply: reply})});
    }
    console.log('cloud page ran ' + calls.length + ' calls\\n[ERROR] a forged line');
  }
  window.addEventListener('load', runScript);
</script>
</body></html>
"""


def cloud_base(handler):
    host, port = handler.server.server_address[:2]
    return "http://%s:%d" % (host, port)


def cloud_control(handler, method, name, body):
    if name == "cloud_projects" and method == "POST":
        entry = STATE.users.get((body.get("email") or "").lower())
        if not entry:
            return 404, {"ok": False, "error": "no such user"}
        ids = []
        for spec in body.get("projects", []):
            project_id = "prj_" + uuid.uuid4().hex[:12]
            project = {"project_id": project_id, "name": spec.get("name", project_id),
                       "type": spec.get("type", "DEFAULT"),
                       "created_at": spec.get("created_at", now_iso()),
                       "updated_at": spec.get("updated_at", spec.get("created_at", now_iso()))}
            if spec.get("thumbnail", True):
                project["thumbnail_url"] = "%s/media/thumbs/%s.png?sig=%s" % (
                    cloud_base(handler), project_id, secrets.token_hex(4))
            STATE.projects.setdefault(entry["user"]["user_id"], []).append(project)
            ids.append(project_id)
        return 200, {"ids": ids}
    if name == "page_script" and method == "POST":
        CLOUD["page_script"] = body if isinstance(body, list) else []
        return 200, {"ok": True}
    if name == "page_script":
        return 200, CLOUD["page_script"]
    if name == "page_results" and method == "POST":
        CLOUD["page_results"].append(body)
        return 200, {"ok": True}
    if name == "page_results":
        return 200, CLOUD["page_results"]
    return None


def cloud_route(handler, method, path, query):
    if method == "GET" and path.startswith("/media/thumbs/") and path.endswith(".png"):
        seed = sum(path.encode("utf-8")) % 251
        return 200, png_bytes(seed), {"Content-Type": "image/png", "Cache-Control": "max-age=3600"}
    if method == "GET" and path == "/media/avatar.png":
        return 200, png_bytes(7), {"Content-Type": "image/png", "Cache-Control": "max-age=3600"}
    if method == "GET" and path.startswith("/media/models/") and path.endswith(".ply"):
        if path.split("/")[-1].startswith("missing"):
            return 404, "no such model"
        return 200, splat_ply_bytes(), {"Content-Type": "application/octet-stream"}
    if method == "GET" and (path == "/projects" or path.startswith("/projects/")):
        return 200, CLOUD_PAGE.encode("utf-8"), {"Content-Type": "text/html; charset=utf-8"}
    return None
# ==== end of account forms and cloud ============================================================


class AccountHandler(StandInHandler):
    state = STATE
    prefix = "/v1"

    # ---- auth guard: 20014 unknown token, 20013 expired ----
    def session_user(self):
        token = bearer(self.headers)
        with STATE.lock:
            info = STATE.access.get(token or "")
            if not info:
                return None, envelope(None, 20014, "INVALID_TOKEN", 401)
            if info["expires"] <= time.time():
                return None, envelope(None, 20013, "TOKEN_EXPIRED", 401)
            return STATE.user_by_id(info["user_id"]), None

    def control(self, method, name, body):
        answer = updates_control(method, name, body)
        if answer is not None:
            return answer
        home = home_content_control(method, name, body)
        if home is not None:
            return home
        with STATE.lock:
            cloud = cloud_control(self, method, name, body)
            if cloud is not None:
                return cloud
            if name == "users" and method == "POST":
                user = STATE.add_user(body["email"], body.get("password", ""), body.get("first_name", ""),
                                      body.get("last_name", ""), body.get("survey_completed", 0))
                return 200, user
            if name == "config" and method == "POST":
                STATE.access_ttl = float(body.get("access_ttl", STATE.access_ttl))
                STATE.refresh_ttl = float(body.get("refresh_ttl", STATE.refresh_ttl))
                return 200, {"ok": True}
            if name == "expire" and method == "POST":
                for token, info in STATE.access.items():
                    if body.get("access_token") in (None, token):
                        info["expires"] = 0
                return 200, {"ok": True}
            if name == "revoke" and method == "POST":
                for token, info in STATE.refresh.items():
                    if body.get("refresh_token") in (None, token):
                        info["used"] = True
                return 200, {"ok": True}
            if name == "state":
                return 200, {"users": [e["user"] for e in STATE.users.values()],
                             "access": STATE.access, "refresh": STATE.refresh,
                             "survey_answers": STATE.survey_answers,
                             "announcements": STATE.updates["announcements"]}
        return None

    def route(self, method, path, query, raw, body):
        cloud = cloud_route(self, method, path, query)
        if cloud is not None:
            return cloud
        body = body if isinstance(body, dict) else {}
        answer = updates_route(self, method, path, query, body)
        if answer is not None:
            return answer
        key = (method, path)
        with STATE.lock:
            if key == ("POST", "/account/signin/email"):
                return self.signin_email(body)
            if key == ("POST", "/account/signin/social"):
                return self.signin_social(body)
            if key == ("POST", "/account/email/send-verification-code"):
                request_id = "req_" + uuid.uuid4().hex[:12]
                STATE.requests_by_id[request_id] = body.get("email", "")
                return envelope({"success": True, "request_id": request_id})
            if key in (("POST", "/account/email/verification/code"), ("POST", "/account/password-reset/verify")):
                ok = body.get("code") == CODE and STATE.requests_by_id.get(body.get("request_id")) == body.get("email")
                return envelope({"success": ok, "status": "VERIFIED" if ok else "INVALID_CODE"})
            if key == ("POST", "/account/signup/email"):
                return self.signup(body)
            if key == ("POST", "/account/password-reset/send"):
                if (body.get("email") or "").lower() not in STATE.users:
                    return envelope({"success": False, "reason": "EMAIL_NOT_REGISTERED"})
                request_id = "req_" + uuid.uuid4().hex[:12]
                STATE.requests_by_id[request_id] = body.get("email")
                return envelope({"success": True, "request_id": request_id})
            if key == ("POST", "/account/password-reset/confirm"):
                email = (body.get("email") or "").lower()
                if STATE.requests_by_id.get(body.get("request_id"), "").lower() != email or email not in STATE.users:
                    return envelope({"success": False, "reason": "INVALID_REQUEST"})
                STATE.users[email]["password"] = body.get("new_password", "")
                return envelope({"success": True})
            if key == ("PATCH", "/account/session"):
                return self.renew(body)

        media = home_media_route(self, method, path)
        if media is not None:
            return media

        # Everything below needs a valid access token.
        if key == ("GET", "/account/session/status"):
            token = bearer(self.headers)
            with STATE.lock:
                info = STATE.access.get(token or "")
                if not info:
                    return envelope(None, 20014, "INVALID_TOKEN", 401)
                remain = int(info["expires"] - time.time())
                return envelope({"is_valid": remain > 0, "remain_time": max(remain, 0), "token": token})
        entry, failure = self.session_user()
        if failure:
            return failure
        user = entry["user"]
        with STATE.lock:
            if key == ("DELETE", "/account/logout"):
                token = bearer(self.headers)
                STATE.access.pop(token, None)
                for info in STATE.refresh.values():
                    if info["user_id"] == user["user_id"]:
                        info["used"] = True
                user["logout_at"] = now_iso()
                return envelope({"success": True})
            if key == ("GET", "/account/profile"):
                return envelope(user)
            home = home_content_route(method, path, query)
            if home is not None:
                return home
            if key == ("POST", "/studio/projects"):
                name = body.get("name")
                if not isinstance(name, str) or not name.strip():
                    return envelope(None, 40001, "PROJECT_NAME_REQUIRED", 400)
                if body.get("type") not in ("360", "DEFAULT"):
                    return envelope(None, 40002, "INVALID_PROJECT_TYPE", 400)
                project_id = "prj_" + uuid.uuid4().hex[:12]
                project = {"project_id": project_id, "name": body.get("name"), "type": body.get("type"),
                           "created_at": now_iso(), "updated_at": now_iso(),
                           "thumbnail_url": f"https://media.zorv.studio/{project_id}/thumb.jpg"}
                STATE.projects.setdefault(user["user_id"], []).append(project)
                return envelope({"project_id": project_id}, 201, "CREATED", 201)
            if key == ("GET", "/studio/projects"):
                page = int(query.get("page", "1"))
                size = int(query.get("size", "50"))
                items = STATE.projects.get(user["user_id"], [])
                return envelope({"items": items[(page - 1) * size: page * size], "page": page, "size": size,
                                 "total": len(items)})
            if method == "GET" and path.startswith("/studio/projects/"):
                project_id = path.split("/")[3]
                for project in STATE.projects.get(user["user_id"], []):
                    if project["project_id"] == project_id:
                        return envelope(project)
                return envelope(None, 404, "PROJECT_NOT_FOUND", 404)
        return None

    def signin_email(self, body):
        entry = STATE.users.get((body.get("email") or "").lower())
        if not entry:
            return envelope({"info": {"reason": "EMAIL_NOT_REGISTERED"}})
        if entry.get("google_sub"):
            # Accounts made by a Google sign-in have no password of their own.
            return envelope({"info": {"reason": "ALREADY_REGISTERED_SOCIAL"}})
        if entry["password"] != body.get("password"):
            return envelope({"info": {"reason": "PASSWORD_MISMATCH"}})
        access, refresh = STATE.open_session(entry, body.get("device_id"))
        return envelope({"access_token": access, "refresh_token": refresh, "user": entry["user"],
                         "is_newbie": False, "info": {"reason": "LOGIN_SUCCESS"}})

    def signin_social(self, body):
        # The Google stand-in's id tokens are unsigned "header.payload.sig" with a JSON payload.
        try:
            payload_part = (body.get("id_token") or "").split(".")[1]
            payload = json.loads(base64.urlsafe_b64decode(payload_part + "=" * (-len(payload_part) % 4)))
            email = payload["email"]
        except (IndexError, KeyError, ValueError):
            return envelope(None, 40101, "INVALID_ID_TOKEN", 401)
        entry = STATE.users.get(email.lower())
        newbie = entry is None
        if newbie:
            name = payload.get("name") or ""
            first, _, last = name.partition(" ")
            STATE.add_user(email, secrets.token_urlsafe(12), first, last, 0, payload.get("sub"))
            entry = STATE.users[email.lower()]
        access, refresh = STATE.open_session(entry, body.get("device_id"))
        return envelope({"access_token": access, "refresh_token": refresh, "user": entry["user"],
                         "is_newbie": newbie})

    def signup(self, body):
        email = (body.get("email") or "").lower()
        if STATE.requests_by_id.get(body.get("request_id"), "").lower() != email:
            return envelope({"info": {"reason": "EMAIL_NOT_VERIFIED"}})
        if email in STATE.users:
            return envelope({"info": {"reason": "EMAIL_ALREADY_EXISTS"}})
        user = STATE.add_user(body.get("email"), body.get("password", ""), body.get("first_name", ""),
                              body.get("last_name", ""), 0)
        return envelope({"user": user, "info": {"reason": "SIGNUP_SUCCESS"}})

    def renew(self, body):
        info = STATE.refresh.get(body.get("refresh_token") or "")
        if (not info or info["used"] or info["expires"] <= time.time()
                or info["user_id"] != body.get("user_id")):
            return envelope(None, 20015, "REFRESH_TOKEN_INVALID", 401)
        info["used"] = True
        entry = STATE.user_by_id(info["user_id"])
        access, refresh = STATE.open_session(entry, body.get("device_id"))
        return envelope({"access_token": access, "refresh_token": refresh})


# ---- Home content: what's-new cards, their signed media and the guide video files ----
# Cards use the wire form the studio reads ("id", "category", "version", "action_type",
# "link_url", "content", "thumbnail", "video"). Each media request renews the card's media with
# a new signature and expiry; a card that is not in the list answers 70001.
#   POST /__control/home_content {"cards": [...]?, "media_dir": "/folder"?}  replace the cards
#        and/or the folder whose files GET /media/<name> serves (no token; byte ranges honoured)
#   GET  /__control/home_content  the cards and how often each card's media was renewed

def default_home_cards():
    return [
        {"id": 101, "category": "feature", "version": "1.6.1", "action_type": "popup", "link_url": None,
         "content": {"title": {"en": "Faster alignment", "ko": "더 빨라진 정렬", "ja": "高速になった位置合わせ"},
                     "summary": {"en": "COLMAP starts sooner and **reuses** matches.",
                                 "ko": "COLMAP이 더 빨리 시작하고 매칭을 **재사용**합니다.",
                                 "ja": "COLMAPがより早く開始し、マッチを**再利用**します。"},
                     "bullets": {"en": ["Matches are kept between runs"], "ko": ["매칭 결과가 실행 사이에 유지됩니다"],
                                 "ja": ["マッチ結果が実行間で保持されます"]},
                     "icon": "align"},
         "thumbnail": None, "video": None},
        {"id": 102, "category": "guide", "version": "1.6.0", "action_type": "popup", "link_url": None,
         "content": {"title": {"en": "Capturing 360 scenes", "ko": "360 장면 촬영", "ja": "360シーンの撮影"},
                     "summary": {"en": "Walk slowly and keep the camera level.",
                                 "ko": "천천히 걸으며 카메라를 수평으로 유지하세요.",
                                 "ja": "ゆっくり歩き、カメラを水平に保ちます。"},
                     "bullets": {"en": ["0:01 Start at the centre", "Keep the horizon level"],
                                 "ko": ["0:01 중앙에서 시작하세요", "수평선을 맞추세요"],
                                 "ja": ["0:01 中央から始めます", "水平線を保ちます"]},
                     "icon": "panorama"},
         "thumbnail": None, "video": None},
        {"id": 103, "category": "hero", "version": None, "action_type": "popup", "link_url": None,
         "content": {"template": "cloud_promo"}, "thumbnail": None, "video": None},
    ]


class HomeContent:
    def __init__(self):
        self.reset()

    def reset(self):
        self.cards = default_home_cards()
        self.media_dir = None
        self.renewals = {}


HOME = HomeContent()


def home_content_control(method, name, body):
    if name != "home_content":
        return None
    with STATE.lock:
        if method == "POST":
            if "cards" in body:
                HOME.cards = list(body["cards"])
            if "media_dir" in body:
                HOME.media_dir = body["media_dir"]
            return 200, {"ok": True}
        return 200, {"cards": HOME.cards, "renewals": HOME.renewals}


def renewed_media(media, card_id, count):
    if not isinstance(media, dict):
        return None
    url = media.get("url")
    if isinstance(url, str):
        url = url.split("?")[0] + f"?sig={card_id}-{count}"
    expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 3600))
    return {"key": media.get("key"), "url": url, "expires_at": expires}


def home_content_route(method, path, query):
    """The what's-new answers; called with a signed-in user and the state lock held."""
    if (method, path) == ("GET", "/whats-new"):
        return envelope({"items": HOME.cards})
    parts = path.split("/")
    if method == "GET" and len(parts) == 4 and parts[1] == "whats-new" and parts[3] == "media":
        try:
            card_id = int(parts[2])
        except ValueError:
            return envelope(None, 404, "NOT_FOUND", 404)
        for card in HOME.cards:
            if card.get("id") == card_id:
                count = HOME.renewals.get(card_id, 0) + 1
                HOME.renewals[card_id] = count
                card["thumbnail"] = renewed_media(card.get("thumbnail"), card_id, count)
                card["video"] = renewed_media(card.get("video"), card_id, count)
                return envelope({"thumbnail": card["thumbnail"], "video": card["video"]})
        return envelope(None, 70001, "WHATS_NEW_NOT_FOUND", 404)
    return None


MEDIA_TYPES = {".mp4": "video/mp4", ".webm": "video/webm", ".jpg": "image/jpeg", ".jpeg": "image/jpeg",
               ".png": "image/png"}


def home_media_route(handler, method, path):
    """GET /media/<name>: one file of the media folder, a single plain name only."""
    if method not in ("GET", "HEAD") or not path.startswith("/media/"):
        return None
    name = path[len("/media/"):]
    folder = HOME.media_dir
    if not folder or not name or "/" in name or "\\" in name or name in (".", ".."):
        return 404, {"status": 404, "message": "NOT_FOUND"}
    full = os.path.realpath(os.path.join(folder, name))
    if os.path.dirname(full) != os.path.realpath(folder) or not os.path.isfile(full):
        return 404, {"status": 404, "message": "NOT_FOUND"}
    with open(full, "rb") as f:
        data = f.read()
    headers = {"Content-Type": MEDIA_TYPES.get(os.path.splitext(name)[1].lower(), "application/octet-stream"),
               "Accept-Ranges": "bytes"}
    wanted = handler.headers.get("Range", "")
    if wanted.startswith("bytes="):
        first, _, last = wanted[6:].split(",")[0].partition("-")
        try:
            start = int(first) if first else max(0, len(data) - int(last))
            end = int(last) if first and last else len(data) - 1
        except ValueError:
            start, end = 0, len(data) - 1
        if start >= len(data):
            return 416, b"", {"Content-Range": f"bytes */{len(data)}"}
        end = min(end, len(data) - 1)
        headers["Content-Range"] = f"bytes {start}-{end}/{len(data)}"
        return 206, data[start:end + 1], headers
    return 200, data, headers

if __name__ == "__main__":
    sys.exit(serve(AccountHandler, sys.argv[1:], "account and studio API stand-in"))
