#!/usr/bin/python3
"""The fake cloud: a real HTTP/1.1 server for the unit's transfers.

It answers the unit's JSON posts with scripted replies, serves package files
(HEAD, GET with Range) and injects one fault per request when the script asks.
Every request is recorded before it is answered, and every reply's body bytes
are counted once the reply has ended. See README.md beside this file.
"""

import argparse
import hashlib
import json
import os
import select
import signal
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cloud_reply  # noqa: E402

CHUNK = 64 * 1024


class State:
    """The state folder: script in, records out."""

    def __init__(self, folder):
        self.folder = folder
        self.requests = os.path.join(folder, "requests")
        os.makedirs(self.requests, exist_ok=True)
        self.lock = threading.Lock()
        self.seq = 0
        self.script_digest = None
        self.rules = []
        self.files = {}
        self.used = []

    def next_seq(self):
        with self.lock:
            self.seq += 1
            return self.seq

    def _load_script(self):
        path = os.path.join(self.folder, "script.json")
        try:
            with open(path, "rb") as f:
                raw = f.read()
        except FileNotFoundError:
            raw = b"{}"
        digest = hashlib.sha256(raw).hexdigest()
        if digest == self.script_digest:
            return
        script = json.loads(raw.decode("utf-8") or "{}")
        self.script_digest = digest
        self.rules = script.get("rules", [])
        self.files = script.get("files", {})
        self.used = [0] * len(self.rules)

    def pick(self, method, path):
        """The first rule for this request that has uses left (counts one use)."""
        with self.lock:
            self._load_script()
            for i, rule in enumerate(self.rules):
                if rule.get("method", "*") not in ("*", method):
                    continue
                if rule.get("path", "*") not in ("*", path):
                    continue
                times = rule.get("times", -1)
                if times >= 0 and self.used[i] >= times:
                    continue
                self.used[i] += 1
                return rule
            if path in self.files and method in ("GET", "HEAD"):
                return {"serve": self.files[path]}
            return None

    def record_request(self, seq, head, body):
        base = os.path.join(self.requests, "%06d" % seq)
        _write_atomic(base + ".body", body)
        # The head last: a reader that sees it finds the body too.
        _write_atomic(base + ".head", head)

    def record_served(self, seq, method, path, status, sent, complete):
        line = "%d %s %s %d %d %d\n" % (seq, method, path, status, sent, 1 if complete else 0)
        with self.lock:
            with open(os.path.join(self.folder, "served"), "a") as f:
                f.write(line)


def _write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class ClientGone(Exception):
    pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeCloud/1"
    sys_version = ""

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        sys.stderr.write("fake_cloud: " + (fmt % args) + "\n")

    # Every method goes through one path; unknown ones are answered 501 by the base.
    def do_GET(self):
        self._serve()

    def do_HEAD(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def _serve(self):
        state = self.server.state
        seq = state.next_seq()
        body = self._read_body()
        head = self.requestline + "\r\n" + "".join(
            "%s: %s\r\n" % (k, v) for k, v in self.headers.items())
        state.record_request(seq, head.encode("latin-1"), body)
        path = urlsplit(self.path).path
        rule = state.pick(self.command, path)
        self.sent = 0
        self.status = 0
        complete = False
        try:
            complete = self._answer(rule or {"status": 404, "body": "no such resource\n"})
        except (ClientGone, BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            state.record_served(seq, self.command, path, self.status, self.sent, complete)

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        n = int(length)
        data = b""
        while len(data) < n:
            part = self.rfile.read(n - len(data))
            if not part:
                break
            data += part
        return data

    # -- replies ---------------------------------------------------------

    def _answer(self, rule):
        fault = rule.get("fault", "")
        if fault == "redirect":
            return self._send_whole(rule, 302, b"moved\n",
                                    [("Location", rule.get("location", ""))])
        if "serve" in rule:
            return self._answer_file(rule, fault)
        status = rule.get("status", 200)
        if "reply" in rule:
            # The cloud's LumoP reply, keyed now with the unit's store.
            body = cloud_reply.reply_of(rule["reply"], rule.get("device", "/dev/hd0")).encode()
        elif "body_file" in rule:
            with open(rule["body_file"], "rb") as f:
                body = f.read()
        else:
            body = rule.get("body", "").encode("utf-8")
        return self._send_whole(rule, status, body, [])

    def _answer_file(self, rule, fault):
        path = rule["serve"]
        size = os.path.getsize(path)
        status = rule.get("status", 0)
        start, end = 0, size - 1
        extra = []
        asked = self.headers.get("Range")
        if status:
            pass  # a scripted status wins over the file
        elif asked and fault != "ignore_range":
            rng = _parse_range(asked, size)
            if rng is None:
                status = 416
                extra.append(("Content-Range", "bytes */%d" % size))
            else:
                start, end = rng
                status = 206
                extra.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
        else:
            status = 200
        if status not in (200, 206):
            return self._send_whole(rule, status, rule.get("body", "error %d\n" % status).encode(),
                                    extra)
        extra.append(("Accept-Ranges", "bytes"))
        length = end - start + 1
        self._headers(status, length, rule, fault, extra)
        if self.command == "HEAD":
            return True
        with open(path, "rb") as f:
            if not fault:
                return self._sendfile(f, start, length)
            f.seek(start)
            return self._body_from(f, length, rule, fault)

    def _sendfile(self, f, start, length):
        """The plain road of a package: the kernel copies, counted per piece."""
        while self.sent < length:
            n = self.connection.sendfile(f, start + self.sent, min(length - self.sent, 1 << 20))
            if n == 0:
                return False
            self.sent += n
        return True

    def _send_whole(self, rule, status, body, extra):
        fault = rule.get("fault", "")
        self._headers(status, len(body), rule, fault, extra)
        if self.command == "HEAD":
            return True
        return self._body_from(_Bytes(body), len(body), rule, fault)

    def _headers(self, status, length, rule, fault, extra):
        self.status = status
        self.send_response(status)
        for k, v in extra + [tuple(h) for h in rule.get("headers", [])]:
            self.send_header(k, v)
        if fault == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif fault == "no_length":
            self.close_connection = True
        elif fault == "length_delta":
            self.send_header("Content-Length", str(length + int(rule.get("delta", 0))))
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()

    def _body_from(self, src, length, rule, fault):
        """Sends `length` bytes of src as the fault asks; True when all were sent."""
        if fault == "stall":
            self._hold(float(rule.get("seconds", 30)))
            self.close_connection = True
            return False
        after = int(rule.get("after", length // 2))
        rate = int(rule.get("rate", 0))
        if fault == "drip":
            rate = rate or 1
        left = length
        while left > 0:
            if fault in ("reset", "hold") and self.sent >= after:
                if fault == "reset":
                    self._reset()
                    return False
                self._hold(float(rule.get("seconds", 30)))
                fault = ""
            n = min(left, CHUNK)
            if fault in ("reset", "hold"):
                n = min(n, after - self.sent)
            if rate:
                n = min(n, max(1, rate // 10))
            data = src.read(n)
            if not data:
                break
            self._write(data, fault == "chunked")
            left -= len(data)
            if rate:
                time.sleep(len(data) / rate)
        if fault == "chunked":
            self.wfile.write(b"0\r\n\r\n")
        return left == 0

    def _write(self, data, chunked):
        if chunked:
            self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
        else:
            self.wfile.write(data)
        self.sent += len(data)

    def _hold(self, seconds):
        """Sends nothing for `seconds`, or until the client has gone."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.connection], [], [], min(left, 0.2))
            if ready and not self.connection.recv(1, socket.MSG_PEEK):
                raise ClientGone()

    def _reset(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        self.connection.close()


class _Bytes:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def read(self, n):
        out = self.data[self.pos:self.pos + n]
        self.pos += len(out)
        return out


def _parse_range(value, size):
    """(start, end) of a single "bytes=a-[b]" range within size, or None."""
    if not value.startswith("bytes=") or "," in value:
        return None
    first, _, last = value[len("bytes="):].partition("-")
    try:
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start >= size or end < start:
        return None
    return start, min(end, size - 1)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Many transfers of one test may arrive at once.
    request_queue_size = 64

    def handle_error(self, request, client_address):
        sys.stderr.write("fake_cloud: request from %s failed: %s\n" %
                         (client_address, sys.exc_info()[1]))


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--state", required=True, help="state folder (script in, records out)")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="0: any free port")
    args = p.parse_args()
    state = State(args.state)
    server = Server((args.host, args.port), Handler)
    server.state = state
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    _write_atomic(os.path.join(args.state, "port"), b"%d\n" % server.server_address[1])
    server.serve_forever(poll_interval=0.1)
    server.server_close()


if __name__ == "__main__":
    main()
