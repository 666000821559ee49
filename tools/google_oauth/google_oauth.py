#!/usr/bin/env python3
"""Loopback stand-in of Google's OAuth 2.0 endpoints for the studio's desktop sign-in:
  GET  /o/oauth2/v2/auth      the consent step: answers 302 to the redirect URI with a code and
                              the state (or "error=access_denied" when the next user is denied)
  POST /token                 code exchange; checks the client, the redirect URI and PKCE (S256)
  GET  /oauth2/v2/userinfo    the profile for the Google access token
A test plays the browser: it fetches the consent URL and follows the redirect to the studio's
loopback listener.

Control (besides the shared "/__control/*", see ../account_api/standin_http.py):
  POST /__control/next_user   {"id", "email", "name"?, "picture"?, "deny"?: true}
  POST /__control/client      {"client_id", "client_secret"}
Id tokens are unsigned "header.payload.sig" with a JSON payload {"sub", "email", "name"}; the
account API stand-in reads them.
Usage: google_oauth.py [--port N] [--port-file FILE] [--client-id ID] [--client-secret S]
"""

import base64
import hashlib
import json
import os
import secrets
import sys
from urllib.parse import urlencode, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "account_api"))
from standin_http import StandInHandler, StandInState, serve  # noqa: E402

DEFAULT_USER = {"id": "109876543210987654321", "email": "google.user@example.com",
                "name": "Google User", "picture": "https://lh3.example.com/photo.jpg"}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


class GoogleState(StandInState):
    def __init__(self):
        super().__init__()
        self.client_id = "000000000000-zorvstudiodesktop000000000000000.apps.googleusercontent.com"
        self.client_secret = "GOCSPX-zorvStandInSecret00000000000"
        self.seed()

    def seed(self):
        self.next_user = dict(DEFAULT_USER)
        self.deny_next = False
        self.codes = {}
        self.tokens = {}

    def reset(self):
        super().reset()
        self.seed()


STATE = GoogleState()


class GoogleHandler(StandInHandler):
    state = STATE

    @classmethod
    def configure(cls, extra):
        for i, arg in enumerate(extra):
            if arg == "--client-id" and i + 1 < len(extra):
                STATE.client_id = extra[i + 1]
            if arg == "--client-secret" and i + 1 < len(extra):
                STATE.client_secret = extra[i + 1]

    def control(self, method, name, body):
        with STATE.lock:
            if name == "next_user" and method == "POST":
                STATE.deny_next = bool(body.pop("deny", False))
                if body:
                    STATE.next_user = {**DEFAULT_USER, **body}
                return 200, {"ok": True}
            if name == "client" and method == "POST":
                STATE.client_id = body.get("client_id", STATE.client_id)
                STATE.client_secret = body.get("client_secret", STATE.client_secret)
                return 200, {"ok": True}
        return None

    def route(self, method, path, query, raw, body):
        with STATE.lock:
            if (method, path) == ("GET", "/o/oauth2/v2/auth"):
                return self.consent(query)
            if (method, path) == ("POST", "/token"):
                from urllib.parse import parse_qs
                form = {k: v[-1] for k, v in parse_qs(raw.decode("utf-8"), keep_blank_values=True).items()}
                return self.exchange(form)
            if (method, path) == ("GET", "/oauth2/v2/userinfo"):
                auth = self.headers.get("Authorization", "")
                user = STATE.tokens.get(auth[7:] if auth.startswith("Bearer ") else "")
                if not user:
                    return 401, {"error": "invalid_token"}
                return 200, user
            if path == "/generate_204":
                return 204, b""
        return None

    def consent(self, query):
        redirect = query.get("redirect_uri", "")
        parts = urlsplit(redirect)
        if query.get("client_id") != STATE.client_id:
            return 400, "invalid client_id"
        if parts.scheme != "http" or parts.hostname != "127.0.0.1" or parts.path != "/auth/callback":
            return 400, "redirect_uri must be a loopback address"
        if query.get("code_challenge_method") != "S256" or not query.get("code_challenge"):
            return 400, "PKCE required"
        if STATE.deny_next:
            STATE.deny_next = False
            params = {"error": "access_denied", "state": query.get("state", "")}
        else:
            code = "4/" + secrets.token_urlsafe(24)
            STATE.codes[code] = {"challenge": query["code_challenge"], "redirect_uri": redirect,
                                 "user": dict(STATE.next_user)}
            params = {"code": code, "state": query.get("state", "")}
        return 302, b"", {"Location": redirect + "?" + urlencode(params)}

    def exchange(self, form):
        if form.get("client_id") != STATE.client_id or form.get("client_secret") != STATE.client_secret:
            return 401, {"error": "invalid_client"}
        if form.get("grant_type") != "authorization_code":
            return 400, {"error": "unsupported_grant_type"}
        grant = STATE.codes.pop(form.get("code", ""), None)
        if not grant or grant["redirect_uri"] != form.get("redirect_uri"):
            return 400, {"error": "invalid_grant"}
        verifier = form.get("code_verifier", "")
        if b64url(hashlib.sha256(verifier.encode("utf-8")).digest()) != grant["challenge"]:
            return 400, {"error": "invalid_grant", "error_description": "code_verifier mismatch"}
        user = grant["user"]
        access = "ya29." + secrets.token_urlsafe(24)
        STATE.tokens[access] = user
        header = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
        payload = b64url(json.dumps({"sub": user["id"], "email": user["email"],
                                     "name": user.get("name", "")}).encode())
        return 200, {"access_token": access, "expires_in": 3599, "token_type": "Bearer",
                     "scope": "openid email profile", "id_token": f"{header}.{payload}.stand-in"}


if __name__ == "__main__":
    sys.exit(serve(GoogleHandler, sys.argv[1:], "Google OAuth stand-in"))
