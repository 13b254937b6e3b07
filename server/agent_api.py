"""The HTTP endpoints the agent calls, with the checks a real server makes."""

import asyncio
import base64
import json
import socket
import struct
from dataclasses import dataclass, field

from aiohttp import web

import checks
from scenario import parse_utc


@dataclass
class Verdict:
    """What the server makes of a request before any scripted answer applies."""
    refusal: tuple = None            # (status, message) a real server would answer
    problems: list = field(default_factory=list)
    session: object = None
    value: object = None             # the parsed JSON body
    parsed: bool = False
    credential: str = None
    jpeg: dict = None

    def refuse(self, status, message):
        self.problems.append(message)
        if self.refusal is None:
            self.refusal = (status, message)
        return self


def record_http(scenario, request, endpoint, body):
    entry = {
        "kind": "http", "endpoint": endpoint, "method": request.method,
        "path": request.path, "queryString": request.query_string,
        "query": {key: request.query.getall(key) for key in request.query.keys()},
        "headers": [[name.decode("latin-1"), value.decode("latin-1")]
                    for name, value in request.raw_headers],
        "secure": request.secure, "bodyLength": len(body),
        # Filled in when the answer goes out; None stays when the client left first.
        "status": None, "answer": None, "dropped": None,
    }
    binary = checks.media_type(request.headers.get("Content-Type")) == "image/jpeg"
    try:
        text = None if binary else body.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    if text is not None:
        entry["body"] = text
    else:
        fields = scenario.binary_fields(body)
        entry["bodyBase64"], entry["bodySha256"] = fields["dataBase64"], fields["sha256"]
        entry["bodyTruncated"] = fields.get("truncated", False)
    return scenario.record(entry)


def json_body(verdict, request, body):
    if checks.media_type(request.headers.get("Content-Type")) != "application/json":
        return verdict.refuse(415, "Content-Type is not application/json")
    value, problem = checks.parse_json_text(body)
    if problem:
        return verdict.refuse(400, problem)
    verdict.value = value
    verdict.parsed = True
    verdict.problems += checks.wire_form_problems(body.decode("utf-8"), value)
    return verdict


def bearer_session(scenario, verdict, request):
    token = checks.bearer_token(request.headers.get("Authorization"))
    if token is None:
        return verdict.refuse(401, "no Bearer session token")
    verdict.session = scenario.session_for(token)
    if verdict.session is None:
        return verdict.refuse(401, "session token unknown, expired or revoked")
    return verdict


def query_device(verdict, request):
    values = request.query.getall("deviceId", [])
    if len(values) != 1:
        return verdict.refuse(400, "query must carry exactly one deviceId")
    problems = checks.device_id_problems(values[0], "query deviceId")
    if problems:
        return verdict.refuse(400, problems[0])
    if verdict.session and values[0] != verdict.session.device_id:
        return verdict.refuse(403, "deviceId is not the session's device")
    return verdict


def inspect_register(scenario, request, body):
    verdict = Verdict()
    problems = checks.credential_problems(request.headers.get("Authorization"))
    if problems:
        verdict.refuse(401, problems[0])
    verdict.credential = request.headers.get("Authorization")
    json_body(verdict, request, body)
    if verdict.parsed:
        for problem in checks.device_request_problems(verdict.value):
            verdict.refuse(400, problem)
    bootstrap = request.headers.getall("X-Agent-Bootstrap-Token", [])
    if bootstrap and not request.secure:
        verdict.problems.append("bootstrap token sent over plain http")
    if len(bootstrap) > 1 or any(value != value.strip() or not value for value in bootstrap):
        verdict.problems.append("bootstrap token header is repeated, empty or not trimmed")
    if verdict.refusal:
        return verdict
    device_id = verdict.value["deviceId"]
    known = scenario.devices.get(device_id)
    if known is not None and known != verdict.credential:
        return verdict.refuse(403, "credential differs from the device's enrolled one")
    required = scenario.options.bootstrap_token
    if known is None and required is not None and bootstrap != [required]:
        return verdict.refuse(403, "enrolment token missing or wrong")
    return verdict


def default_register(scenario, verdict):
    device_id = verdict.value["deviceId"]
    scenario.devices[device_id] = verdict.credential
    session = scenario.open_session(device_id)
    return 200, {"sessionExpiresAtUtc": scenario.written_time(session.expires_at),
                 "sessionToken": session.token}


def inspect_heartbeat(scenario, request, body):
    verdict = bearer_session(scenario, Verdict(), request)
    json_body(verdict, request, body)
    if not verdict.parsed:
        return verdict
    problems = checks.exact_members_problems(verdict.value, {"status"}, "body")
    if problems:
        return verdict.refuse(400, problems[0])
    device_id = verdict.session.device_id if verdict.session else None
    shape, form = checks.heartbeat_status_problems(verdict.value["status"], device_id)
    for problem in shape:
        verdict.refuse(400, problem)
    verdict.problems += form
    return verdict


def inspect_preview_state(scenario, request, body):
    verdict = bearer_session(scenario, Verdict(), request)
    query_device(verdict, request)
    if body:
        verdict.problems.append("preview-state poll carries a body")
    return verdict


def inspect_pairing_code(scenario, request, body):
    verdict = bearer_session(scenario, Verdict(), request)
    json_body(verdict, request, body)
    if not verdict.parsed:
        return verdict
    for problem in checks.device_request_problems(verdict.value):
        verdict.refuse(400, problem)
    if (verdict.refusal is None and verdict.session
            and verdict.value["deviceId"] != verdict.session.device_id):
        verdict.refuse(403, "deviceId is not the session's device")
    return verdict


def inspect_preview_frame(scenario, request, body):
    verdict = bearer_session(scenario, Verdict(), request)
    query_device(verdict, request)
    if checks.media_type(request.headers.get("Content-Type")) != "image/jpeg":
        verdict.refuse(415, "Content-Type is not image/jpeg")
    verdict.jpeg, problems = checks.jpeg_info(body)
    for problem in problems:
        verdict.refuse(400, problem)
    return verdict


def default_preview_state(scenario, verdict):
    return 200, {"isRequested": scenario.preview_requested, "profile": scenario.preview_profile}


def default_pairing_code(scenario, verdict):
    code = scenario.issue_pairing_code(verdict.session.device_id)
    return 200, {"expiresAtUtc": code["expiresAtUtc"], "pairingCode": code["pairingCode"]}


def default_preview_frame(scenario, verdict):
    if not scenario.preview_requested:
        return 409, {"error": "preview not requested"}
    return 200, {}


ENDPOINTS = {
    # endpoint: (path, method, inspect, default answer)
    "register": ("/api/agent/register", "POST", inspect_register, default_register),
    "heartbeat": ("/api/agent/heartbeat", "POST", inspect_heartbeat, lambda s, v: (200, {})),
    "preview-state": ("/api/agent/preview-state", "GET", inspect_preview_state,
                      default_preview_state),
    "pairing-code": ("/api/agent/pairing-code", "POST", inspect_pairing_code,
                     default_pairing_code),
    "preview-frame": ("/api/agent/preview-frame", "POST", inspect_preview_frame,
                      default_preview_frame),
}


def adopt_scripted_session(scenario, verdict, answer):
    """A scripted registration that hands out a token makes that token usable."""
    value = answer.get("json")
    status = answer.get("status", 200)
    if (verdict.refusal is None and 200 <= status <= 299 and isinstance(value, dict)
            and isinstance(value.get("sessionToken"), str) and value["sessionToken"]):
        expires_at = parse_utc(value.get("sessionExpiresAtUtc"))
        scenario.devices.setdefault(verdict.value["deviceId"], verdict.credential)
        scenario.open_session(verdict.value["deviceId"], value["sessionToken"], expires_at)


def make_handler(scenario, endpoint):
    path, method, inspect, default = ENDPOINTS[endpoint]

    async def handle(request):
        body = await request.read()
        entry = record_http(scenario, request, endpoint, body)
        if request.method != method:
            verdict = Verdict().refuse(405, f"{request.method} instead of {method}")
        else:
            verdict = inspect(scenario, request, body)
        entry["problems"] = verdict.problems
        if verdict.jpeg:
            entry["jpeg"] = verdict.jpeg
        answer = scenario.take_answer(endpoint)
        if answer is not None and not answer.get("default"):
            entry["answer"] = "scripted"
            if endpoint == "register":
                adopt_scripted_session(scenario, verdict, answer)
            return await respond(request, entry, answer)
        if verdict.refusal:
            status, message = verdict.refusal
            plan = {"status": status, "json": {"error": message}}
        else:
            status, value = default(scenario, verdict)
            plan = {"status": status, "json": value}
            if endpoint == "preview-frame" and status == 200:
                scenario.last_frame = body
        entry["answer"] = "default"
        if answer is not None:
            plan.update({k: answer[k] for k in ("delay", "drop") if k in answer})
        return await respond(request, entry, plan)

    return path, handle


def answer_body(plan):
    if "json" in plan:
        return (json.dumps(plan["json"], separators=(",", ":")).encode("utf-8"),
                "application/json")
    if "bodyBase64" in plan:
        return base64.b64decode(plan["bodyBase64"]), "application/octet-stream"
    if "body" in plan:
        return plan["body"].encode("utf-8"), "application/json"
    return b"", None


def drop_connection(request, reset):
    transport = request.transport
    if transport is None:
        return
    if reset:
        sock = transport.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        transport.abort()
    else:
        transport.close()


def raw_head(status, headers):
    lines = [f"HTTP/1.1 {status} {HTTP_REASONS.get(status, 'Status')}"]
    lines += [f"{name}: {value}" for name, value in headers.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


HTTP_REASONS = {101: "Switching Protocols", 200: "OK", 401: "Unauthorized", 403: "Forbidden",
                409: "Conflict", 500: "Internal Server Error", 503: "Service Unavailable"}


async def trickle(request, entry, data, seconds_per_byte):
    """Writes the raw answer one byte at a time, as a broken proxy might; the client may
    give up on the way. The connection is closed at the end."""
    transport = request.transport
    # Counted as it goes: aiohttp cancels this handler when the client hangs up.
    entry["trickled"] = 0
    for byte in data:
        if transport is None or transport.is_closing():
            break
        transport.write(bytes([byte]))
        entry["trickled"] += 1
        await asyncio.sleep(seconds_per_byte)
    drop_connection(request, reset=False)
    return web.Response()


async def respond(request, entry, plan):
    """Answers as planned: after a delay, and whole, cut off, trickled or not at all."""
    if plan.get("delay"):
        await asyncio.sleep(plan["delay"])
    status = plan.get("status", 200)
    body, content_type = answer_body(plan)
    content_type = plan.get("contentType", content_type)
    drop = plan.get("drop")
    if plan.get("trickle"):
        headers = dict(plan.get("headers", {}))
        if content_type and body:
            headers.setdefault("Content-Type", content_type)
        if status != 101:
            headers["Content-Length"] = str(len(body))
        entry["status"] = status
        return await trickle(request, entry, raw_head(status, headers) + body, plan["trickle"])
    entry["status"] = None if drop in ("close", "reset") else status
    entry["dropped"] = drop
    if drop in ("close", "reset"):
        drop_connection(request, reset=drop == "reset")
        return web.Response()
    headers = dict(plan.get("headers", {}))
    if content_type and body:
        headers.setdefault("Content-Type", content_type)
    if drop == "mid-body":
        response = web.StreamResponse(status=status, headers=headers)
        # Promise more than is sent, so the client sees a cut-off body.
        response.content_length = max(len(body), 1) + 64
        await response.prepare(request)
        await response.write(body[:len(body) // 2])
        drop_connection(request, reset=False)
        return response
    return web.Response(status=status, body=body, headers=headers)
