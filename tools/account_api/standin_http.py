"""Shared pieces of the loopback stand-ins: a threaded HTTP server bound to 127.0.0.1, request
recording, and scripted answers (failures, delays, dropped connections) set through
"/__control/*" so that tests can drive every failure path.

Control endpoints (all JSON):
  POST /__control/reset            forget recorded requests and scripted answers
  POST /__control/script           {"method": "GET", "path": "/account/session/status",
                                    "times": 1, "delay": 0.5, "http": 500, "body": {...} | "raw": "text",
                                    "drop": false}
                                   the next `times` matching requests get this answer instead of
                                   the normal one (a rule with only "delay" delays the normal one)
  GET  /__control/requests         every request seen, oldest first
"""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs


class StandInState:
    def __init__(self):
        self.lock = threading.RLock()
        self.requests = []
        self.rules = []

    def reset(self):
        with self.lock:
            self.requests = []
            self.rules = []

    def take_rule(self, method, path):
        with self.lock:
            for rule in self.rules:
                if rule.get("method", method).upper() != method:
                    continue
                if rule.get("path") not in (None, path):
                    continue
                rule["times"] = rule.get("times", 1) - 1
                if rule["times"] <= 0:
                    self.rules.remove(rule)
                return dict(rule)
        return None


class StandInHandler(BaseHTTPRequestHandler):
    """Subclasses set `state` and implement `route(method, path, query, body_bytes, json_body)`,
    returning (http_status, body) where body is a dict/list (sent as JSON), bytes or str; or
    (status, body, headers)."""

    protocol_version = "HTTP/1.1"
    state = None
    prefix = ""

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status, body, headers=None):
        headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            data = json.dumps(body, ensure_ascii=False).encode("utf-8")
            headers.setdefault("Content-Type", "application/json; charset=utf-8")
        elif isinstance(body, str):
            data = body.encode("utf-8")
            headers.setdefault("Content-Type", "text/plain; charset=utf-8")
        else:
            data = body or b""
        self.send_response(status)
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def _handle(self):
        parts = urlsplit(self.path)
        path = parts.path
        query = {k: v[-1] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
        raw = self._read_body()
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            body = None
        method = self.command.upper()

        if path.startswith("/__control/"):
            return self._control(method, path[len("/__control/"):], body)

        if self.prefix and path.startswith(self.prefix):
            path = path[len(self.prefix):] or "/"
        with self.state.lock:
            self.state.requests.append({
                "method": method, "path": path, "query": query, "raw_query": parts.query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body, "raw": raw.decode("utf-8", "replace"),
            })
        rule = self.state.take_rule(method, path)
        if rule:
            if rule.get("delay"):
                time.sleep(float(rule["delay"]))
            if rule.get("drop"):
                self.close_connection = True
                try:
                    self.connection.shutdown(2)
                except OSError:
                    pass
                return
            if "http" in rule or "body" in rule or "raw" in rule:
                body_out = rule.get("raw") if "raw" in rule else rule.get("body", {})
                return self._send(int(rule.get("http", 200)), body_out)
        result = self.route(method, path, query, raw, body)
        if result is None:
            return self._send(404, {"status": 404, "message": "NOT_FOUND"})
        self._send(*result)

    def _control(self, method, name, body):
        if name == "reset":
            self.state.reset()
            self.on_reset()
            return self._send(200, {"ok": True})
        if name == "script" and method == "POST":
            rules = body if isinstance(body, list) else [body]
            with self.state.lock:
                self.state.rules.extend(r for r in rules if isinstance(r, dict))
            return self._send(200, {"ok": True})
        if name == "requests":
            with self.state.lock:
                return self._send(200, list(self.state.requests))
        result = self.control(method, name, body or {})
        if result is None:
            return self._send(404, {"ok": False})
        self._send(*result)

    def on_reset(self):
        pass

    def control(self, method, name, body):
        return None

    def route(self, method, path, query, raw, body):
        return None

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _handle


def serve(handler_class, argv, description):
    import argparse
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0, help="0: a free port")
    parser.add_argument("--port-file", help="write the chosen port here")
    args, extra = parser.parse_known_args(argv)
    if hasattr(handler_class, "configure"):
        handler_class.configure(extra)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), handler_class)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(port))
        import os
        os.replace(args.port_file + ".tmp", args.port_file)
    print(f"PORT {port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0
