"""The test server's whole state: recording, scripted answers, sessions,
devices, preview request and the connected WebSocket links."""

import asyncio
import base64
import collections
import hashlib
import secrets
import sys
import time
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone

HTTP_ENDPOINTS = ("register", "heartbeat", "preview-state", "pairing-code", "preview-frame")
SCRIPTABLE = HTTP_ENDPOINTS + ("ws", "ws-authenticate")

HTTP_ANSWER_KEYS = {"status", "json", "body", "bodyBase64", "headers", "contentType",
                    "delay", "drop", "trickle", "default", "times"}
AUTH_ANSWER_KEYS = {"reply", "text", "followUp", "delay", "default", "times"}
DROPS = ("close", "reset", "mid-body")
AUTH_REPLIES = ("authenticated", "none", "error", "close", "drop", "text")
PAIRING_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"


def utc_now():
    return datetime.now(timezone.utc)


def format_utc(instant):
    return instant.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def parse_utc(text):
    if not isinstance(text, str):
        return None
    try:
        instant = datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        return None
    return instant if instant.tzinfo else None


@dataclass
class Session:
    token: str
    device_id: str
    expires_at: datetime
    revoked: bool = False
    last_frame_sequence: int = 0

    def valid(self):
        return not self.revoked and utc_now() < self.expires_at


@dataclass
class Link:
    id: int
    ws: object
    request: object
    authenticated: bool = False
    session: Session = None
    keepalive: object = None
    unmasked_seen: bool = False
    closer: object = None
    flood: object = None
    closed_by_server: asyncio.Event = field(default_factory=asyncio.Event)


@dataclass
class Options:
    session_seconds: float = 1800
    pairing_seconds: float = 600
    ws_ping_seconds: float = 20
    preview_on: bool = False
    preview_profile: str = "Default"
    bootstrap_token: str = None
    record_binary_limit: int = 65536
    verbose: bool = False
    clock_behind_seconds: float = 0


@dataclass
class Scenario:
    options: Options
    recording: list = field(default_factory=list)
    scripts: dict = field(default_factory=dict)
    sessions: dict = field(default_factory=dict)
    devices: dict = field(default_factory=dict)
    links: dict = field(default_factory=dict)
    pairing_codes: list = field(default_factory=list)
    next_record: int = 1
    next_link: int = 1
    preview_requested: bool = False
    preview_profile: str = "Default"
    ws_ping_seconds: float = 20
    last_frame: bytes = None

    def __post_init__(self):
        self.reset()

    def reset(self):
        """Back to the start-up state; live links stay open but lose their sessions."""
        self.recording.clear()
        self.scripts = {name: collections.deque() for name in SCRIPTABLE}
        self.sessions.clear()
        self.devices.clear()
        self.pairing_codes.clear()
        self.preview_requested = self.options.preview_on
        self.preview_profile = self.options.preview_profile
        self.ws_ping_seconds = self.options.ws_ping_seconds
        self.last_frame = None
        for link in self.links.values():
            link.session = None

    def record(self, entry):
        entry["seq"] = self.next_record
        entry["time"] = time.time()
        entry["monotonic"] = time.monotonic()
        entry.setdefault("problems", [])
        self.next_record += 1
        self.recording.append(entry)
        if self.options.verbose:
            print(f"[{entry['seq']}] {describe(entry)}", flush=True, file=sys.stderr)
        return entry

    def binary_fields(self, data):
        limit = self.options.record_binary_limit
        fields = {"length": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                  "dataBase64": base64.b64encode(data[:limit]).decode("ascii")}
        if len(data) > limit:
            fields["truncated"] = True
        return fields

    def add_script(self, endpoint, answers):
        self.scripts[endpoint].extend(answers)

    def take_answer(self, endpoint):
        queue = self.scripts[endpoint]
        if not queue:
            return None
        answer = queue[0]
        remaining = answer.get("times", 1) - 1
        if remaining > 0:
            queue[0] = dict(answer, times=remaining)
        else:
            queue.popleft()
        return answer

    def open_session(self, device_id, token=None, expires_at=None):
        token = token or secrets.token_urlsafe(32)
        if expires_at is None:
            expires_at = utc_now() + timedelta(seconds=self.options.session_seconds)
        session = Session(token=token, device_id=device_id, expires_at=expires_at)
        self.sessions[token] = session
        return session

    def session_for(self, token):
        session = self.sessions.get(token) if token else None
        return session if session is not None and session.valid() else None

    def written_time(self, instant):
        """An instant as this server writes it: its clock may run behind the agent's."""
        return format_utc(instant - timedelta(seconds=self.options.clock_behind_seconds))

    def issue_pairing_code(self, device_id):
        text = "".join(secrets.choice(PAIRING_ALPHABET) for _ in range(8))
        expires_at = utc_now() + timedelta(seconds=self.options.pairing_seconds)
        code = {"pairingCode": f"{text[:4]}-{text[4:]}", "expiresAtUtc": self.written_time(expires_at),
                "deviceId": device_id}
        self.pairing_codes.append(code)
        return code

    def new_link(self, ws, request):
        link = Link(id=self.next_link, ws=ws, request=request)
        self.next_link += 1
        self.links[link.id] = link
        return link

    def authenticated_links(self):
        return [link for link in self.links.values() if link.authenticated and not link.ws.closed]

    def state(self):
        return {
            "previewRequested": self.preview_requested,
            "previewProfile": self.preview_profile,
            "wsPingSeconds": self.ws_ping_seconds,
            "devices": sorted(self.devices),
            "sessions": [{"deviceId": s.device_id, "expiresAtUtc": format_utc(s.expires_at),
                          "valid": s.valid()} for s in self.sessions.values()],
            "links": [{"id": link.id, "authenticated": link.authenticated,
                       "deviceId": link.session.device_id if link.session else None}
                      for link in self.links.values()],
            "pairingCodes": list(self.pairing_codes),
            "scripted": {name: len(queue) for name, queue in self.scripts.items() if queue},
            "recorded": len(self.recording),
            "nextRecord": self.next_record,
        }


def describe(entry):
    if entry["kind"] == "http":
        return f"{entry['method']} {entry['path']}"
    message_type = entry.get("messageType") or ""
    return f"ws#{entry['link']} {entry['direction']} {entry['type']} {message_type}"


def answer_problems(endpoint, answer):
    """Checks one scripted answer so that a typo in a test fails loudly."""
    if endpoint not in SCRIPTABLE:
        return [f"unknown endpoint {endpoint!r}; use one of {', '.join(SCRIPTABLE)}"]
    if not isinstance(answer, dict):
        return ["an answer is a JSON object"]
    allowed = AUTH_ANSWER_KEYS if endpoint == "ws-authenticate" else HTTP_ANSWER_KEYS
    problems = [f"unknown answer member {key!r}" for key in sorted(set(answer) - allowed)]
    times = answer.get("times", 1)
    if type(times) is not int or times < 1:
        problems.append("times must be a positive integer")
    for key in ("delay", "trickle"):
        seconds = answer.get(key, 0)
        if type(seconds) not in (int, float) or seconds < 0:
            problems.append(f"{key} must be a non-negative number of seconds")
    if "followUp" in answer and not isinstance(answer["followUp"], str):
        problems.append("followUp must be a text")
    if endpoint == "ws-authenticate":
        if answer.get("reply", "authenticated") not in AUTH_REPLIES:
            problems.append(f"reply must be one of {', '.join(AUTH_REPLIES)}")
        return problems
    status = answer.get("status", 200)
    if type(status) is not int or not 100 <= status <= 599:
        problems.append("status must be an HTTP status number")
    if sum(key in answer for key in ("json", "body", "bodyBase64")) > 1:
        problems.append("give at most one of json, body and bodyBase64")
    if answer.get("drop") not in (None,) + DROPS:
        problems.append(f"drop must be one of {', '.join(DROPS)}")
    headers = answer.get("headers", {})
    if not isinstance(headers, dict) or not all(isinstance(v, str) for v in headers.values()):
        problems.append("headers must map names to texts")
    return problems
