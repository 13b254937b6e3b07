"""What the test server checks in the agent's requests.

Every check returns a list of problem texts; an empty list means the input
is well-formed. "Shape" problems are the ones a production server would
refuse; "form" problems are stricter details of the agent's own wire rules
(compact, key-sorted JSON; minimal fraction digits) that a server would
tolerate but a test wants to see.
"""

import base64
import binascii
import json
import re
import struct
import uuid
from datetime import datetime, timezone

DEVICE_ID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
UTC_INSTANT = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?Z$")
DURATION = re.compile(r"^(\d+\.)?\d{2}:[0-5]\d:[0-5]\d\.\d{7}$")
BASE64 = re.compile(r"^[A-Za-z0-9+/]{43}=$")

MAX_JPEG_BYTES = 1_400_000
FRAME_HEADER_BYTES = 48
APPLICATION_TYPES = ("Unknown", "Application", "Game")
GAME_CONFIDENCES = (0, 75, 80, 95)

HEARTBEAT_KEYS = {
    "activeProcessName", "activeWindowTitle", "agentVersion", "applicationType",
    "computerName", "currentUser", "deviceId", "foregroundDuration",
    "foregroundSinceUtc", "friendlyApplicationName", "gameConfidence",
    "protocolVersion", "screen", "timestampUtc",
}
SCREEN_KEYS = {"activeMonitor", "height", "isPrimaryMonitor", "width"}


def is_int(value):
    # bool is an int subclass in Python, but true is not a JSON number.
    return type(value) is int


def parse_json_text(data):
    """Returns (value, None) or (None, problem) for a UTF-8 JSON body."""
    try:
        return json.loads(data.decode("utf-8")), None
    except (UnicodeDecodeError, ValueError) as error:
        return None, f"body is not UTF-8 JSON: {error}"


def wire_form_problems(text, value):
    canonical = json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
    if text != canonical:
        return ["JSON is not compact with members in byte order"]
    return []


def media_type(header_value):
    return (header_value or "").split(";", 1)[0].strip().lower()


def credential_problems(authorization):
    """The registration credential: "DeviceCredential " + Base64 of 32 bytes."""
    prefix = "DeviceCredential "
    if authorization is None:
        return ["no Authorization header"]
    if not authorization.startswith(prefix):
        return ["Authorization is not a DeviceCredential"]
    text = authorization[len(prefix):]
    if not BASE64.match(text):
        return ["credential is not 44 characters of padded standard Base64"]
    try:
        raw = base64.b64decode(text, validate=True)
    except binascii.Error:
        return ["credential is not Base64"]
    if len(raw) != 32 or base64.b64encode(raw).decode() != text:
        return ["credential is not a canonical Base64 of 32 bytes"]
    return []


def bearer_token(authorization):
    prefix = "Bearer "
    if authorization is None or not authorization.startswith(prefix):
        return None
    token = authorization[len(prefix):]
    return token or None


def device_id_problems(value, where):
    if not isinstance(value, str) or not DEVICE_ID.match(value):
        return [f"{where} is not a lower-case hyphenated device identifier"]
    return []


def exact_members_problems(value, expected, where):
    if not isinstance(value, dict):
        return [f"{where} is not a JSON object"]
    problems = []
    missing = sorted(set(expected) - set(value))
    extra = sorted(set(value) - set(expected))
    if missing:
        problems.append(f"{where} lacks {', '.join(missing)}")
    if extra:
        problems.append(f"{where} has unexpected {', '.join(extra)}")
    return problems


def device_request_problems(value):
    """Body of registration and pairing requests."""
    problems = exact_members_problems(value, {"deviceId", "protocolVersion"}, "body")
    if problems:
        return problems
    problems += device_id_problems(value["deviceId"], "deviceId")
    if not is_int(value["protocolVersion"]) or value["protocolVersion"] != 1:
        problems.append("protocolVersion is not the number 1")
    return problems


def fraction_form_problems(text, where):
    match = UTC_INSTANT.match(text)
    digits = (match.group(2) or "") if match else ""
    # Whole milliseconds take 3 digits, whole microseconds 6, whole seconds none.
    if digits.endswith("000"):
        return [f"{where} has more fraction digits than needed"]
    return []


def utc_instant_problems(value, where):
    if not isinstance(value, str) or not UTC_INSTANT.match(value):
        return [f"{where} is not an RFC 3339 UTC instant with Z"]
    try:
        datetime.strptime(value[:19], "%Y-%m-%dT%H:%M:%S")
    except ValueError:
        return [f"{where} is not a valid date and time"]
    return []


def text_problems(value, where, limit, allow_empty=True):
    if not isinstance(value, str):
        return [f"{where} is not a string"]
    if len(value) > limit:
        return [f"{where} is longer than {limit} characters"]
    if not allow_empty and not value:
        return [f"{where} is empty"]
    return []


def heartbeat_status_problems(status, device_id):
    """Returns (shape problems, form problems) of a heartbeat payload."""
    shape = exact_members_problems(status, HEARTBEAT_KEYS, "status")
    if shape:
        return shape, []
    form = []
    shape += device_id_problems(status["deviceId"], "status.deviceId")
    if device_id is not None and status["deviceId"] != device_id:
        shape.append("status.deviceId is not the session's device")
    if not is_int(status["protocolVersion"]) or status["protocolVersion"] != 1:
        shape.append("status.protocolVersion is not the number 1")
    for key in ("computerName", "currentUser"):
        shape += text_problems(status[key], f"status.{key}", 1 << 16)
    shape += text_problems(status["agentVersion"], "status.agentVersion", 64, allow_empty=False)
    shape += text_problems(status["activeProcessName"], "status.activeProcessName", 512)
    shape += text_problems(status["activeWindowTitle"], "status.activeWindowTitle", 2048)
    shape += text_problems(status["friendlyApplicationName"],
                           "status.friendlyApplicationName", 512, allow_empty=False)
    if status["applicationType"] not in APPLICATION_TYPES:
        shape.append("status.applicationType is not Unknown, Application or Game")
    confidence = status["gameConfidence"]
    if not is_int(confidence) or confidence < 0:
        shape.append("status.gameConfidence is not a non-negative integer")
    elif confidence not in GAME_CONFIDENCES:
        form.append("status.gameConfidence is not 0, 75, 80 or 95")
    for key in ("timestampUtc", "foregroundSinceUtc"):
        problems = utc_instant_problems(status[key], f"status.{key}")
        shape += problems
        if not problems:
            form += fraction_form_problems(status[key], f"status.{key}")
    duration = status["foregroundDuration"]
    if not isinstance(duration, str) or not DURATION.match(duration):
        shape.append("status.foregroundDuration is not [d.]hh:mm:ss.fffffff")
    shape += screen_problems(status["screen"])
    return shape, form


def screen_problems(screen):
    problems = exact_members_problems(screen, SCREEN_KEYS, "status.screen")
    if problems:
        return problems
    for key in ("width", "height"):
        if not is_int(screen[key]) or screen[key] < 0:
            problems.append(f"status.screen.{key} is not a non-negative integer")
    if not isinstance(screen["activeMonitor"], str):
        problems.append("status.screen.activeMonitor is not a string")
    elif screen["activeMonitor"].startswith("\\\\.\\"):
        problems.append("status.screen.activeMonitor keeps the \\\\.\\ prefix")
    if not isinstance(screen["isPrimaryMonitor"], bool):
        problems.append("status.screen.isPrimaryMonitor is not a boolean")
    return problems


def jpeg_info(data):
    """Returns ({"width", "height", "sof"}, problems) from a JPEG's frame header."""
    if len(data) < 4 or data[:2] != b"\xff\xd8":
        return None, ["JPEG does not start with SOI"]
    if len(data) > MAX_JPEG_BYTES:
        return None, [f"JPEG is larger than {MAX_JPEG_BYTES} bytes"]
    position = 2
    while position + 4 <= len(data):
        if data[position] != 0xFF:
            return None, ["JPEG marker expected"]
        marker = data[position + 1]
        if marker == 0xFF:
            position += 1
            continue
        length = struct.unpack(">H", data[position + 2:position + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            segment = data[position + 4:position + 2 + length]
            if len(segment) < 6:
                return None, ["JPEG frame header is cut short"]
            height, width = struct.unpack(">HH", segment[1:5])
            sof = "baseline" if marker == 0xC0 else f"SOF{marker - 0xC0}"
            return {"width": width, "height": height, "sof": sof}, []
        if marker == 0xDA:
            break
        position += 2 + length
    return None, ["JPEG has no frame header"]


def guid_bytes(device_id):
    return uuid.UUID(device_id).bytes_le


def preview_frame_header(data):
    """Decodes a PCF1 message header; returns (fields or None, problems)."""
    if len(data) < FRAME_HEADER_BYTES:
        return None, ["preview frame is shorter than its 48-byte header"]
    magic, first, second, guid, sequence, sent_ms, width, height = struct.unpack(
        ">4sHH16sQqII", data[:FRAME_HEADER_BYTES])
    fields = {
        "magic": magic.decode("latin-1"), "version": [first, second],
        "deviceId": str(uuid.UUID(bytes_le=guid)), "sequence": sequence,
        "sentAtMs": sent_ms, "width": width, "height": height,
        "jpegLength": len(data) - FRAME_HEADER_BYTES,
    }
    problems = []
    if magic != b"PCF1":
        problems.append("preview frame does not start with PCF1")
    if (first, second) != (1, 1):
        problems.append("preview frame header fields 4 and 6 are not 1 and 1")
    now_ms = int(datetime.now(timezone.utc).timestamp() * 1000)
    if abs(now_ms - sent_ms) > 60_000:
        problems.append("preview frame send time is more than a minute off")
    return fields, problems
