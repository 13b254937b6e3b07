"""Test-side client of the Brelmo test server.

    with start_server("--preview-on") as server:
        run_agent(server.base_url)
        server.wait_for(endpoint="register")
        assert not server.problems()

The server runs as a subprocess on a free loopback port; everything else
goes through its /__control endpoints, so this module needs only the
standard library and works from any test process.
"""

import base64
import json
import os
import select
import signal
import ssl
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

PYTHON = "/usr/bin/python3"
SERVER_SCRIPT = Path(__file__).resolve().with_name("brelmo_test_server.py")
_UNSET = object()


class ServerError(Exception):
    """The server did not start, or refused a control request."""


class TestServer:
    def __init__(self, *arguments, tls_cert=None, tls_key=None, ca_file=None):
        self.arguments = list(arguments)
        self.tls = tls_cert is not None
        if self.tls:
            self.arguments += ["--tls-cert", str(tls_cert), "--tls-key", str(tls_key)]
        self.ca_file = ca_file
        self.port = None
        self.fixed_port = None  # set by restart: a restarted server keeps its address
        self.process = None
        self.log_file = None

    # Life cycle -------------------------------------------------------------

    def start(self, timeout=15):
        self.log_file = tempfile.NamedTemporaryFile(prefix="brelmo-server-", suffix=".log",
                                                    delete=False)
        self.process = subprocess.Popen(
            [PYTHON, str(SERVER_SCRIPT), "--port", str(self.fixed_port or 0), *self.arguments],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.log_file,
            cwd=SERVER_SCRIPT.parent)
        try:
            self.port = self._read_port(timeout)
            self._wait_ready(timeout)
        except BaseException:
            self.stop()
            raise
        return self

    def _read_port(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        line = self.process.stdout.readline().decode("utf-8", "replace") if ready else ""
        for word in line.split():
            if word.startswith("port="):
                return int(word[len("port="):])
        raise ServerError(f"test server did not report its port: {line!r}\n{self.log_text()}")

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self._call("GET", "/health")
                return
            except (OSError, ServerError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise ServerError(f"test server not ready\n{self.log_text()}")
                time.sleep(0.05)

    def stop(self, timeout=5):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None and self.process.stdout:
            self.process.stdout.close()
        if self.log_file is not None:
            self.log_file.close()

    def kill(self):
        """Ends the server at once, as a crash would: its sockets close, its state is lost."""
        self.fixed_port = self.port
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process is not None and self.process.stdout:
            self.process.stdout.close()

    def restart(self):
        """Starts a killed server again on the same port, with a fresh state."""
        if self.log_file is not None:
            self.log_file.close()
            os.unlink(self.log_file.name)
        return self.start()

    def __enter__(self):
        return self if self.process else self.start()

    def __exit__(self, *exc):
        self.stop()
        if self.log_file is not None:
            os.unlink(self.log_file.name)
            self.log_file = None

    def log_text(self):
        if self.log_file is None:
            return ""
        return Path(self.log_file.name).read_text(errors="replace")

    # Addresses --------------------------------------------------------------

    @property
    def scheme(self):
        return "https" if self.tls else "http"

    @property
    def base_url(self):
        """What the agent is given: localhost, which the test certificate names."""
        return f"{self.scheme}://localhost:{self.port}"

    @property
    def control_url(self):
        return f"{self.scheme}://127.0.0.1:{self.port}/__control"

    def _ssl_context(self):
        if not self.tls:
            return None
        if self.ca_file:
            context = ssl.create_default_context(cafile=str(self.ca_file))
            context.check_hostname = False  # the control channel uses 127.0.0.1
            return context
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return context

    def _call(self, method, path, value=None, raw=False):
        data = None if value is None else json.dumps(value).encode("utf-8")
        request = urllib.request.Request(self.control_url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=10, context=self._ssl_context()) as answer:
                body = answer.read()
        except urllib.error.HTTPError as error:
            raise ServerError(f"{method} {path}: {error.code} {error.read().decode()}") from None
        return body if raw else json.loads(body)

    # Scripting --------------------------------------------------------------

    def script(self, endpoint, *answers, replace=False):
        """Queues answers for one endpoint: "register", "heartbeat",
        "preview-state", "pairing-code", "preview-frame", "ws" (the upgrade)
        or "ws-authenticate" (the reply to "authenticate"). HTTP answers take
        status, json | body | bodyBase64, headers, contentType, delay,
        drop ("close", "reset", "mid-body"), trickle (seconds per byte: the
        whole raw answer written one byte at a time; a "ws" answer with status
        101 is a real upgrade head), default (true: the friendly answer, with
        its delay or drop) and times (repeat count). "ws-authenticate" answers
        take reply, text, followUp (a text sent right after "authenticated"),
        delay, default and times."""
        return self._call("POST", "/script", {"endpoint": endpoint, "answers": list(answers),
                                              "replace": replace})["queued"]

    def set_preview(self, requested, profile=None, push=True):
        value = {"requested": requested, "push": push}
        if profile is not None:
            value["profile"] = profile
        return self._call("POST", "/preview", value)["pushed"]

    def ws_send(self, json=_UNSET, text=None, binary=None, ping_frame=False, fragmented=None,
                link=None):
        """Sends one message to every authenticated link (or to link);
        returns how many were sent. fragmented=(text, size, pings) sends the
        text in frames of size bytes, with ping frames between them if pings."""
        if fragmented is not None:
            text, size, pings = fragmented
            value = {"fragmented": {"text": text, "size": size, "pings": pings}}
        elif json is not _UNSET:
            value = {"json": json}
        elif text is not None:
            value = {"text": text}
        elif binary is not None:
            value = {"binaryBase64": base64.b64encode(binary).decode("ascii")}
        else:
            value = {"pingFrame": bool(ping_frame)}
        if link is not None:
            value["link"] = link
        return self._call("POST", "/ws/send", value)["sent"]

    def ws_close(self, abrupt=False, code=1000, link=None):
        value = {"abrupt": abrupt, "code": code}
        if link is not None:
            value["link"] = link
        return self._call("POST", "/ws/close", value)["closed"]

    def ws_flood(self, interval=None, stop=False, link=None):
        """Starts (or stops) an endless unfinished message on the links: one empty
        continuation frame every interval seconds; returns how many links."""
        value = {"stop": True} if stop else {"interval": interval}
        if link is not None:
            value["link"] = link
        return self._call("POST", "/ws/flood", value)["links"]

    def ws_ping_interval(self, seconds):
        """JSON "ping" cadence on authenticated links; 0 makes the server silent."""
        self._call("POST", "/ws/settings", {"pingSeconds": seconds})

    def revoke_sessions(self):
        return self._call("POST", "/sessions/revoke", {})["revoked"]

    def reset(self):
        self._call("POST", "/reset", {})

    # Inspection -------------------------------------------------------------

    def state(self):
        return self._call("GET", "/state")

    def recording(self, since=0, **filters):
        """Entries from sequence number since on, optionally filtered by
        kind ("http", "ws"), endpoint or direction ("in", "out", "event")."""
        query = "&".join([f"since={since}"] + [f"{k}={v}" for k, v in filters.items()])
        return self._call("GET", f"/recording?{query}")["entries"]

    def last_seq(self):
        """Sequence number of the newest recorded entry (0 before the first): a mark after
        which a test looks for what its next step causes."""
        return self.state()["nextRecord"] - 1

    def requests(self, endpoint=None):
        filters = {"kind": "http"}
        if endpoint is not None:
            filters["endpoint"] = endpoint
        return self.recording(**filters)

    def ws_messages(self, direction=None):
        entries = self.recording(kind="ws")
        return [e for e in entries if e["type"] in ("text", "binary")
                and (direction is None or e["direction"] == direction)]

    def problems(self):
        """Every problem the server found in the agent's traffic, as
        "seq endpoint-or-link: text" lines."""
        lines = []
        for entry in self.recording():
            where = entry.get("endpoint") or f"ws#{entry.get('link')}"
            lines += [f"{entry['seq']} {where}: {p}" for p in entry["problems"]]
        return lines

    def wait_for(self, predicate=None, timeout=10, since=0, **filters):
        """The first recorded entry (from since on) that matches the filters
        and the predicate; ServerError after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            for entry in self.recording(since=since, **filters):
                if predicate is None or predicate(entry):
                    return entry
            if time.monotonic() > deadline:
                raise ServerError(f"nothing matching {filters} within {timeout} s")
            time.sleep(0.05)

    def last_frame(self):
        return self._call("GET", "/last-frame", raw=True)


def start_server(*arguments, **options):
    """Starts a test server; use it as a context manager to stop it."""
    return TestServer(*arguments, **options).start()


def header(entry, name):
    """First value of a recorded request header, compared case-insensitively."""
    for key, value in entry["headers"]:
        if key.lower() == name.lower():
            return value
    return None


def body_bytes(entry):
    """A recorded body (HTTP) or binary message (WebSocket) as bytes;
    only the recorded part when it was truncated."""
    if "body" in entry:
        return entry["body"].encode("utf-8")
    if "text" in entry:
        return entry["text"].encode("utf-8")
    encoded = entry.get("bodyBase64", entry.get("dataBase64", ""))
    return base64.b64decode(encoded)
