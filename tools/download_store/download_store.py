#!/usr/bin/python3
"""Loopback stand-in for the studio's download store.

Serves the files of one folder over HTTP on 127.0.0.1 only: GET and HEAD with Content-Length,
single byte ranges ("bytes=a-b", "bytes=a-", "bytes=-n") answered with 206 and Content-Range,
416 for a range past the end. Before serving, it places the engine package under
"zorv_windows_install/" in that folder (built from tools/engine), so the studio's engine installer
finds it where it looks, and the segmentation runtime and detector packages (built from
tools/segmentation) beside it. Sample projects can be dropped into the same folder and are served
the same way.

  download_store.py --root DIR [--port N] [--port-file FILE] [--no-engine-package] [--no-sam-packages]

--port 0 (the default) takes a free port; the port in use is printed as "listening on
http://127.0.0.1:<port>" and written to --port-file when given. Test controls (environment):
  ZORV_STORE_FAIL_PATHS   comma-separated request paths answered with 404
  ZORV_STORE_CUT_AFTER    bytes after which every GET body is cut off (the connection is closed)
"""

import argparse
import http.server
import os
import posixpath
import re
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import build_engine_package  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "segmentation"))
import build_sam_package  # noqa: E402

CHUNK = 256 * 1024
RANGE_PATTERN = re.compile(r"^bytes=(\d*)-(\d*)$")


def place_engine_package(root):
    target = os.path.join(root, "zorv_windows_install", build_engine_package.ARCHIVE_NAME)
    data = build_engine_package.build_package()
    try:
        with open(target, "rb") as handle:
            if handle.read() == data:
                return target
    except OSError:
        pass
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target + ".tmp", "wb") as handle:
        handle.write(data)
    os.replace(target + ".tmp", target)
    return target


class StoreHandler(http.server.BaseHTTPRequestHandler):
    root = "."
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("store: " + (fmt % args) + "\n")

    def _resolve(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if "\x00" in path or "\\" in path:
            return None, path
        parts = [p for p in posixpath.normpath(path).split("/") if p not in ("", ".")]
        if any(p == ".." for p in parts):
            return None, path
        full = os.path.realpath(os.path.join(self.root, *parts))
        root = os.path.realpath(self.root)
        if full != root and not full.startswith(root + os.sep):
            return None, path
        return full, path

    def _send_error(self, code):
        body = ("%d\n" % code).encode("ascii")
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _serve(self, with_body):
        full, request_path = self._resolve()
        failing = [p for p in os.environ.get("ZORV_STORE_FAIL_PATHS", "").split(",") if p]
        if full is None or request_path in failing or not os.path.isfile(full):
            return self._send_error(404)
        size = os.path.getsize(full)
        start, end = 0, size - 1
        status = 200
        header = self.headers.get("Range")
        if header:
            match = RANGE_PATTERN.match(header.strip())
            if not match or (not match.group(1) and not match.group(2)):
                return self._send_error(416)
            if match.group(1):
                start = int(match.group(1))
                end = min(int(match.group(2)), size - 1) if match.group(2) else size - 1
            else:
                start = max(0, size - int(match.group(2)))
            if start >= size or start > end:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        length = end - start + 1 if size else 0
        self.send_response(status)
        self.send_header("Content-Type", "application/zip" if full.endswith(".zip") else "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if not with_body:
            return
        cut_after = os.environ.get("ZORV_STORE_CUT_AFTER", "").strip()
        budget = int(cut_after) if cut_after.isdigit() else None
        with open(full, "rb") as handle:
            handle.seek(start)
            remaining = length
            while remaining > 0:
                piece = handle.read(min(CHUNK, remaining if budget is None else min(remaining, budget)))
                if not piece:
                    break
                self.wfile.write(piece)
                remaining -= len(piece)
                if budget is not None:
                    budget -= len(piece)
                    if budget <= 0:
                        self.close_connection = True
                        return

    def do_GET(self):
        self._serve(with_body=True)

    def do_HEAD(self):
        self._serve(with_body=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--no-engine-package", action="store_true")
    parser.add_argument("--no-sam-packages", action="store_true")
    args = parser.parse_args()

    os.makedirs(args.root, exist_ok=True)
    if not args.no_engine_package:
        place_engine_package(args.root)
    if not args.no_sam_packages:
        build_sam_package.place_packages(args.root)
    StoreHandler.root = os.path.abspath(args.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), StoreHandler)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w", encoding="ascii") as handle:
            handle.write("%d\n" % port)
        os.replace(args.port_file + ".tmp", args.port_file)
    print("listening on http://127.0.0.1:%d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
