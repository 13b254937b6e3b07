"""The agent's HTTPS endpoints with the server's real rules: enrolment by a one-time token,
the device credential checked on every registration, session tokens that expire, heartbeats
stored, pairing codes issued, frames relayed only while a parent watches."""

import json
import re
from datetime import timedelta

from aiohttp import web

import checks

from . import security
from .clock import format_utc
from .context import LOG, context_of
from .storage import Heartbeat

MAX_JSON_BYTES = 64 * 1024
DURATION = re.compile(r"^(?:(\d+)\.)?(\d{2}):(\d{2}):(\d{2})\.(\d{7})$")


def answer(status, value):
    """Every answer, refusals included, is compact JSON."""
    return web.json_response(value, status=status,
                             dumps=lambda v: json.dumps(v, separators=(",", ":"), sort_keys=True))


class Refused(Exception):
    """Ends a request with a JSON refusal."""

    def __init__(self, status, message):
        super().__init__(message)
        self.response = answer(status, {"error": message})


def endpoint(handler):
    async def handle(request):
        try:
            return await handler(context_of(request), request)
        except Refused as refusal:
            return refusal.response
    return handle


async def json_body(request):
    if checks.media_type(request.headers.get("Content-Type")) != "application/json":
        raise Refused(415, "Content-Type must be application/json")
    if request.content_length is not None and request.content_length > MAX_JSON_BYTES:
        raise Refused(413, "body too large")
    data = await request.read()
    value, problem = checks.parse_json_text(data)
    if problem or len(data) > MAX_JSON_BYTES:
        raise Refused(400, "body is not JSON within 64 KiB")
    return value


async def device_request(request):
    """The body of registration and pairing requests."""
    value = await json_body(request)
    if checks.device_request_problems(value):
        raise Refused(400, "body must hold deviceId and protocolVersion 1")
    return value


def session_of(ctx, request):
    """The agent session of the Bearer token; 401 for a missing, unknown or expired one."""
    token = security.bearer_token(request.headers.get("Authorization"))
    if token is None:
        raise Refused(401, "a Bearer session token is required")
    session = ctx.storage.agent_session(security.token_hash(token), ctx.clock.now())
    if session is None:
        raise Refused(401, "session token unknown or expired")
    return session


def check_query_device(request, session):
    values = request.query.getall("deviceId", [])
    if len(values) != 1 or checks.device_id_problems(values[0], "deviceId"):
        raise Refused(400, "exactly one deviceId is required")
    if values[0] != session.device_id:
        raise Refused(403, "deviceId is not the session's device")


def foreground_seconds(text):
    match = DURATION.match(text)
    days, hours, minutes, seconds, fraction = match.groups()
    return (int(days or 0) * 86400 + int(hours) * 3600 + int(minutes) * 60 + int(seconds)
            + int(fraction) / 10_000_000)


def store_heartbeat(ctx, device_id, status, transport):
    """Stores a well-formed heartbeat of the device; False when its shape is wrong."""
    shape, _ = checks.heartbeat_status_problems(status, device_id)
    if shape:
        return False
    ctx.storage.add_heartbeat(Heartbeat(
        device_id=device_id, received_at=ctx.clock.now(), transport=transport,
        computer_name=status["computerName"], user_name=status["currentUser"],
        process_name=status["activeProcessName"], window_title=status["activeWindowTitle"],
        application_name=status["friendlyApplicationName"], application_type=status["applicationType"],
        game_confidence=status["gameConfidence"], foreground_seconds=foreground_seconds(status["foregroundDuration"])))
    return True


@endpoint
async def register(ctx, request):
    credential = security.parse_device_credential(request.headers.get("Authorization"))
    if credential is None:
        raise Refused(401, "a DeviceCredential is required")
    device_id, now = (await device_request(request))["deviceId"], ctx.clock.now()
    device = ctx.storage.device(device_id)
    if device is None:
        # The enrolment token counts only over TLS; the agent sends it nowhere else.
        token = request.headers.get("X-Agent-Bootstrap-Token", "").strip() if request.secure else ""
        if not token:
            raise Refused(403, "device not enrolled")
        parent_id = ctx.storage.enrol_device(device_id, security.credential_hash(credential),
                                             security.token_hash(token), now)
        if parent_id is None:
            raise Refused(403, "enrolment token unknown, used or expired")
        LOG.info("device %s enrolled", device_id)
    elif not security.credential_matches(credential, device.credential_hash):
        LOG.info("device %s refused: wrong credential", device_id)
        raise Refused(403, "credential does not match the enrolled device")
    token = security.new_token()
    expires_at = now + timedelta(seconds=ctx.settings.session_seconds)
    ctx.storage.open_agent_session(security.token_hash(token), device_id, now, expires_at)
    return answer(200, {"sessionExpiresAtUtc": format_utc(expires_at), "sessionToken": token})


@endpoint
async def heartbeat(ctx, request):
    session = session_of(ctx, request)
    value = await json_body(request)
    if checks.exact_members_problems(value, {"status"}, "body"):
        raise Refused(400, "body must hold status only")
    if not store_heartbeat(ctx, session.device_id, value["status"], "HTTPS"):
        raise Refused(400, "status is not a heartbeat of this device")
    return answer(200, {})


@endpoint
async def preview_state(ctx, request):
    session = session_of(ctx, request)
    check_query_device(request, session)
    requested, profile = ctx.hub.request_of(session.device_id)
    return answer(200, {"isRequested": requested, "profile": profile})


@endpoint
async def pairing_code(ctx, request):
    session = session_of(ctx, request)
    if (await device_request(request))["deviceId"] != session.device_id:
        raise Refused(403, "deviceId is not the session's device")
    now = ctx.clock.now()
    expires_at = now + timedelta(seconds=ctx.settings.pairing_seconds)
    for _ in range(8):
        code = security.new_pairing_code()
        if ctx.storage.add_pairing_code(security.token_hash(code), session.device_id, now, expires_at):
            return answer(200, {"expiresAtUtc": format_utc(expires_at), "pairingCode": code})
    raise Refused(503, "no pairing code available, try again")


@endpoint
async def preview_frame(ctx, request):
    session = session_of(ctx, request)
    check_query_device(request, session)
    if checks.media_type(request.headers.get("Content-Type")) != "image/jpeg":
        raise Refused(415, "Content-Type must be image/jpeg")
    jpeg = await request.read()
    info, problems = checks.jpeg_info(jpeg)
    if problems:
        raise Refused(400, "not a JPEG frame within the size limit")
    if not ctx.hub.request_of(session.device_id)[0]:
        raise Refused(409, "preview not requested")
    received_ms = int(ctx.clock.now().timestamp() * 1000)
    ctx.hub.relay(session.device_id, {"sequence": None, "sentAtMs": None, "receivedAtMs": received_ms,
                                      "width": info["width"], "height": info["height"]}, jpeg)
    return answer(200, {})


ROUTES = (
    ("POST", "/api/agent/register", register),
    ("POST", "/api/agent/heartbeat", heartbeat),
    ("GET", "/api/agent/preview-state", preview_state),
    ("POST", "/api/agent/pairing-code", pairing_code),
    ("POST", "/api/agent/preview-frame", preview_frame),
)


def add_routes(app):
    for method, path, handler in ROUTES:
        app.router.add_route(method, path, handler)
