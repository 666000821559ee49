#!/usr/bin/env python3
"""Loopback capture server for the studio's analytics: records what the studio sends and answers
like the real services.
  POST /2/httpapi    Amplitude HTTP API v2: {"code": 200, "events_ingested": n, ...}
  POST /mp/collect   GA4 Measurement Protocol: 204
  POST /ip/lookup    IP geolocation: {"ip", "location": {...}} (Seoul, South Korea)
Recorded requests: GET /__control/requests (shared control, see ../account_api/standin_http.py);
POST /__control/location {...} replaces the location answer.
Usage: analytics_capture.py [--port N] [--port-file FILE]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "account_api"))
from standin_http import StandInHandler, StandInState, serve  # noqa: E402

DEFAULT_LOCATION = {
    "ip": "203.0.113.7",
    "location": {"is_eu_member": False, "calling_code": "+82", "currency_code": "KRW", "continent": "Asia",
                 "country": "South Korea", "country_code": "KR", "state": "Seoul", "city": "Seoul",
                 "latitude": 37.5665, "longitude": 126.978, "zip": "04524", "timezone": "Asia/Seoul",
                 "local_time": "2026-12-14 23:00:00", "local_time_unix": 1797000000, "is_dst": False},
}


class CaptureState(StandInState):
    def __init__(self):
        super().__init__()
        self.location = dict(DEFAULT_LOCATION)

    def reset(self):
        super().reset()
        self.location = dict(DEFAULT_LOCATION)


STATE = CaptureState()


class CaptureHandler(StandInHandler):
    state = STATE

    def control(self, method, name, body):
        if name == "location" and method == "POST":
            STATE.location = body
            return 200, {"ok": True}
        return None

    def route(self, method, path, query, raw, body):
        if (method, path) == ("POST", "/2/httpapi"):
            if not isinstance(body, dict) or not body.get("api_key") or not isinstance(body.get("events"), list):
                return 400, {"code": 400, "error": "invalid request"}
            return 200, {"code": 200, "events_ingested": len(body["events"]), "payload_size_bytes": len(raw)}
        if (method, path) == ("POST", "/mp/collect"):
            return 204, b""
        if (method, path) == ("POST", "/ip/lookup"):
            if not isinstance(body, dict) or not body.get("key"):
                return 401, {"message": "missing key"}
            return 200, STATE.location
        return None


if __name__ == "__main__":
    sys.exit(serve(CaptureHandler, sys.argv[1:], "analytics capture stand-in"))
