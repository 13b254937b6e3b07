"""The agent's WebSocket endpoint: authentication, keep-alive pings,
heartbeats, pongs and binary preview frames, all recorded."""

import asyncio
import base64
import hashlib
import json

from aiohttp import WSMsgType, web

import checks
from agent_api import drop_connection, record_http, respond

AUTHENTICATE_KEYS = {"deviceId", "protocolVersion", "role", "sessionToken", "type"}
FIRST_MESSAGE_SECONDS = 10
KEEPALIVE_TICK = 0.1


class FrameSniffer:
    """Sits in front of aiohttp's frame parser and reports client frames
    without a mask, which RFC 6455 forbids but aiohttp accepts silently."""

    def __init__(self, parser, on_unmasked):
        self.parser, self.on_unmasked = parser, on_unmasked
        self.pending, self.skip = b"", 0

    def __getattr__(self, name):
        return getattr(self.parser, name)

    def feed_data(self, data):
        self.inspect(data)
        return self.parser.feed_data(data)

    def inspect(self, data):
        while data:
            if self.skip:
                taken = min(self.skip, len(data))
                self.skip, data = self.skip - taken, data[taken:]
                continue
            self.pending, data = self.pending + data, b""
            if len(self.pending) < 2:
                return
            masked, length = self.pending[1] & 0x80, self.pending[1] & 0x7F
            extended = {126: 2, 127: 8}.get(length, 0)
            header = 2 + extended + (4 if masked else 0)
            if len(self.pending) < header:
                return
            if extended:
                length = int.from_bytes(self.pending[2:2 + extended], "big")
            if not masked:
                self.on_unmasked()
            self.skip, data, self.pending = length, self.pending[header:], b""


class CheckedWebSocketResponse(web.WebSocketResponse):
    on_unmasked = None

    def _post_start(self, request, protocol, writer):
        # Frames that came with the handshake are fed to the parser inside
        # super()._post_start, so they are inspected first.
        sniffer = FrameSniffer(None, lambda: self.on_unmasked and self.on_unmasked())
        sniffer.inspect(getattr(request.protocol, "_message_tail", b"") or b"")
        super()._post_start(request, protocol, writer)
        parser = getattr(request.protocol, "_payload_parser", None)
        if parser is not None:
            sniffer.parser = parser
            request.protocol._payload_parser = sniffer


def message(kind, **members):
    return dict(members, protocolVersion=1, type=kind)


def record_ws(scenario, link, direction, kind, **fields):
    return scenario.record(dict(fields, kind="ws", link=link.id, direction=direction, type=kind))


async def send_text(scenario, link, text):
    """Sends one text message; False when the link is already gone."""
    entry = record_ws(scenario, link, "out", "text", text=text)
    try:
        value = json.loads(text)
        entry["messageType"] = value.get("type") if isinstance(value, dict) else None
    except ValueError:
        entry["messageType"] = None
    try:
        await link.ws.send_str(text)
        return True
    except (ConnectionError, RuntimeError) as error:
        entry["problems"].append(f"not sent: {error}")
        return False


async def send_json(scenario, link, value):
    return await send_text(scenario, link,
                           json.dumps(value, separators=(",", ":"), sort_keys=True))


async def send_binary(scenario, link, data):
    record_ws(scenario, link, "out", "binary", **scenario.binary_fields(data))
    try:
        await link.ws.send_bytes(data)
        return True
    except (ConnectionError, RuntimeError):
        return False


def server_frame(opcode, payload, fin=True):
    """One unmasked frame as a server writes it (RFC 6455 section 5.2)."""
    length = len(payload)
    if length < 126:
        size = bytes([length])
    elif length < 65536:
        size = bytes([126]) + length.to_bytes(2, "big")
    else:
        size = bytes([127]) + length.to_bytes(8, "big")
    return bytes([(0x80 if fin else 0) | opcode]) + size + payload


def fragmented_text(text, size, pings):
    """A text message cut into frames of `size` bytes (also inside UTF-8
    sequences), optionally with an empty ping frame after every piece but
    the last. aiohttp never fragments, so the frames are written by hand."""
    data = text.encode("utf-8")
    pieces = [data[i:i + size] for i in range(0, len(data), size)] or [b""]
    frames = []
    for index, piece in enumerate(pieces):
        last = index == len(pieces) - 1
        frames.append(server_frame(0x1 if index == 0 else 0x0, piece, fin=last))
        if pings and not last:
            frames.append(server_frame(0x9, b""))
    return b"".join(frames), len(pieces)


async def send_fragmented(scenario, link, text, size, pings):
    data, count = fragmented_text(text, size, pings)
    entry = record_ws(scenario, link, "out", "text", text=text, fragments=count,
                      pingFrames=count - 1 if pings else 0)
    transport = link.request.transport
    if transport is None or transport.is_closing() or link.ws.closed:
        entry["problems"].append("not sent: link closed")
        return False
    # One write, so nothing aiohttp sends meanwhile can land between the frames.
    transport.write(data)
    return True


async def flood_fragments(scenario, link, interval):
    """Opens a text message with an empty, unfinished frame and then never finishes it: an
    empty continuation frame every `interval` seconds until the link closes or the flood
    is stopped. Bytes keep coming while no message ever completes."""
    record_ws(scenario, link, "out", "flood", interval=interval)
    transport = link.request.transport
    frame = server_frame(0x1, b"", fin=False)
    try:
        while transport is not None and not transport.is_closing() and not link.ws.closed:
            transport.write(frame)
            frame = server_frame(0x0, b"", fin=False)
            await asyncio.sleep(interval)
    except asyncio.CancelledError:
        pass


def start_flood(scenario, link, interval):
    stop_flood(link)
    link.flood = asyncio.ensure_future(flood_fragments(scenario, link, interval))


def stop_flood(link):
    if link.flood is not None:
        link.flood.cancel()
        link.flood = None


def accept_key(request):
    key = request.headers.get("Sec-WebSocket-Key", "")
    digest = hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode("ascii")).digest()
    return base64.b64encode(digest).decode("ascii")


async def send_ping_frame(scenario, link, data=b""):
    record_ws(scenario, link, "out", "ping")
    try:
        await link.ws.ping(data)
        return True
    except (ConnectionError, RuntimeError):
        return False


async def close_link(scenario, link, abrupt=False, code=1000):
    record_ws(scenario, link, "out", "drop" if abrupt else "close", code=None if abrupt else code)
    try:
        if abrupt:
            drop_connection(link.request, reset=False)
        else:
            await link.ws.close(code=code)
    finally:
        link.closed_by_server.set()


async def push_preview_state(scenario):
    value = message("preview.state", enabled=scenario.preview_requested,
                    profile=scenario.preview_profile)
    sent = 0
    for link in scenario.authenticated_links():
        sent += await send_json(scenario, link, value)
    return sent


async def keepalive(scenario, link):
    """Pings on the configured cadence and reports a session that ended."""
    loop = asyncio.get_running_loop()
    last_ping = loop.time()
    while not link.ws.closed:
        await asyncio.sleep(KEEPALIVE_TICK)
        if link.session is not None and not link.session.valid():
            await send_json(scenario, link, message("error", message="session expired"))
            await close_link(scenario, link, code=1008)
            return
        interval = scenario.ws_ping_seconds
        if interval and interval > 0 and loop.time() - last_ping >= interval:
            last_ping = loop.time()
            await send_json(scenario, link, message("ping"))


def authenticate_problems(scenario, value):
    """Returns (session or None, problems) for the first message."""
    problems = checks.exact_members_problems(value, AUTHENTICATE_KEYS, "authenticate")
    if problems:
        return None, problems
    if value["type"] != "authenticate":
        return None, [f"first message is {value['type']!r}, not authenticate"]
    problems += checks.device_id_problems(value["deviceId"], "authenticate.deviceId")
    if not checks.is_int(value["protocolVersion"]) or value["protocolVersion"] != 1:
        problems.append("authenticate.protocolVersion is not the number 1")
    if value["role"] != "agent":
        problems.append("authenticate.role is not agent")
    token = value["sessionToken"]
    session = scenario.session_for(token) if isinstance(token, str) else None
    if session is None:
        problems.append("authenticate.sessionToken unknown, expired or revoked")
    elif session.device_id != value["deviceId"]:
        problems.append("authenticate.deviceId is not the session's device")
        session = None
    return session, problems


def says_authenticated(text):
    try:
        value = json.loads(text)
    except ValueError:
        return False
    return isinstance(value, dict) and value.get("type") == "authenticated"


async def answer_authenticate(scenario, link, session, problems):
    """Replies to "authenticate" as scripted, or as a real server would."""
    answer = scenario.take_answer("ws-authenticate")
    if answer is None or answer.get("default"):
        reply = "error" if problems else "authenticated"
        answer = dict(answer or {}, reply=reply)
    if answer.get("delay"):
        await asyncio.sleep(answer["delay"])
    reply = answer.get("reply", "authenticated")
    if reply == "authenticated":
        link.authenticated, link.session = True, session
        await send_json(scenario, link, message("authenticated"))
        if "followUp" in answer:
            await send_text(scenario, link, answer["followUp"])
        if scenario.preview_requested:
            await send_json(scenario, link, message(
                "preview.state", enabled=True, profile=scenario.preview_profile))
        link.keepalive = asyncio.create_task(keepalive(scenario, link))
    elif reply == "error":
        reason = problems[0] if problems else "authentication refused"
        await send_json(scenario, link, message("error", message=reason))
        await close_link(scenario, link, code=1008)
    elif reply == "text":
        text = answer.get("text", "")
        if session is not None and says_authenticated(text):
            # An "authenticated" written out by the test opens the link as the default does.
            link.authenticated, link.session = True, session
            link.keepalive = asyncio.create_task(keepalive(scenario, link))
        await send_text(scenario, link, text)
    elif reply == "close":
        await close_link(scenario, link)
    elif reply == "drop":
        await close_link(scenario, link, abrupt=True)


def text_message_problems(scenario, link, value):
    if not isinstance(value, dict):
        return ["text message is not a JSON object"]
    if not link.authenticated:
        return ["message before authentication"]
    kind = value.get("type")
    if kind == "pong":
        return checks.exact_members_problems(value, {"protocolVersion", "type"}, "pong")
    if kind == "heartbeat":
        problems = checks.exact_members_problems(
            value, {"protocolVersion", "status", "type"}, "heartbeat")
        if problems:
            return problems
        if not checks.is_int(value["protocolVersion"]) or value["protocolVersion"] != 1:
            problems.append("heartbeat.protocolVersion is not the number 1")
        device_id = link.session.device_id if link.session else None
        shape, form = checks.heartbeat_status_problems(value["status"], device_id)
        return problems + shape + form
    return [f"unexpected message type {kind!r}"]


def on_text(scenario, link, text, first):
    entry = record_ws(scenario, link, "in", "text", text=text)
    value, problem = checks.parse_json_text(text.encode("utf-8"))
    if problem:
        entry["problems"].append(problem)
        return entry, None
    entry["messageType"] = value.get("type") if isinstance(value, dict) else None
    entry["problems"] += checks.wire_form_problems(text, value)
    if not first:
        entry["problems"] += text_message_problems(scenario, link, value)
    return entry, value


def on_binary(scenario, link, data):
    entry = record_ws(scenario, link, "in", "binary", **scenario.binary_fields(data))
    header, problems = checks.preview_frame_header(data)
    if header is None:
        entry["problems"] += problems
        return
    entry["frame"] = header
    jpeg, jpeg_problems = checks.jpeg_info(data[checks.FRAME_HEADER_BYTES:])
    problems += jpeg_problems
    if jpeg:
        entry["jpeg"] = jpeg
        if (jpeg["width"], jpeg["height"]) != (header["width"], header["height"]):
            problems.append("frame header size differs from the JPEG's")
    session = link.session
    if not link.authenticated or session is None:
        problems.append("preview frame on a link without a session")
    else:
        if header["deviceId"] != session.device_id:
            problems.append("frame header device is not the session's device")
        if header["sequence"] <= session.last_frame_sequence:
            problems.append("frame sequence number did not grow")
        session.last_frame_sequence = header["sequence"]
    entry["problems"] += problems
    if not problems:
        scenario.last_frame = data[checks.FRAME_HEADER_BYTES:]


def report_unmasked(scenario, link):
    """Records the first unmasked frame and closes the link as a real server would."""
    if link.unmasked_seen:
        return
    link.unmasked_seen = True
    record_ws(scenario, link, "in", "frame", problems=["client frame is not masked"])
    link.closer = asyncio.ensure_future(close_link(scenario, link, code=1002))


def make_handler(scenario):
    async def handle(request):
        entry = record_http(scenario, request, "ws", await request.read())
        for name in ("Sec-WebSocket-Protocol", "Sec-WebSocket-Extensions"):
            if name in request.headers:
                entry["problems"].append(f"handshake asks for {name}")
        answer = scenario.take_answer("ws")
        if answer is not None and not answer.get("default"):
            entry["answer"] = "scripted"
            if answer.get("status") == 101:
                # A real upgrade answer, however slowly it is written.
                answer = dict(answer, headers=dict({"Upgrade": "websocket", "Connection": "Upgrade",
                                                    "Sec-WebSocket-Accept": accept_key(request)},
                                                   **answer.get("headers", {})))
            return await respond(request, entry, answer)
        entry["answer"] = "default"
        largest_frame = checks.FRAME_HEADER_BYTES + checks.MAX_JPEG_BYTES
        ws = CheckedWebSocketResponse(autoping=False, compress=False, heartbeat=None,
                                      max_msg_size=largest_frame)
        if not ws.can_prepare(request).ok:
            entry["problems"].append("not a WebSocket upgrade")
            return await respond(request, entry, {"status": 400,
                                                  "json": {"error": "WebSocket upgrade expected"}})
        if answer is not None and answer.get("delay"):
            await asyncio.sleep(answer["delay"])
        entry["status"] = 101
        link = scenario.new_link(ws, request)
        ws.on_unmasked = lambda: report_unmasked(scenario, link)
        try:
            await ws.prepare(request)
            record_ws(scenario, link, "event", "open")
            await serve_link(scenario, link)
        finally:
            if link.keepalive is not None:
                link.keepalive.cancel()
            stop_flood(link)
            scenario.links.pop(link.id, None)
            record_ws(scenario, link, "event", "closed", code=ws.close_code)
        return ws

    return handle


async def serve_link(scenario, link):
    ws = link.ws
    first = True
    while True:
        timeout = FIRST_MESSAGE_SECONDS if first else None
        try:
            msg = await ws.receive(timeout=timeout)
        except asyncio.TimeoutError:
            record_ws(scenario, link, "event", "timeout",
                      problems=["no authenticate message in time"])
            await close_link(scenario, link, code=1008)
            return
        if msg.type == WSMsgType.TEXT:
            entry, value = on_text(scenario, link, msg.data, first)
            if first:
                first = False
                session, problems = authenticate_problems(scenario, value)
                entry["problems"] += problems
                await answer_authenticate(scenario, link, session, problems)
        elif msg.type == WSMsgType.BINARY:
            on_binary(scenario, link, msg.data)
        elif msg.type == WSMsgType.PING:
            record_ws(scenario, link, "in", "ping")
            await ws.pong(msg.data)
        elif msg.type == WSMsgType.PONG:
            record_ws(scenario, link, "in", "pong")
        elif msg.type == WSMsgType.CLOSING:
            # Another task is closing the link: returning now would make
            # aiohttp send its own close frame with code 1000 first.
            await link.closed_by_server.wait()
            return
        else:
            if msg.type == WSMsgType.ERROR:
                record_ws(scenario, link, "in", "error", problems=[str(ws.exception())])
            elif msg.type == WSMsgType.CLOSE:
                record_ws(scenario, link, "in", "close", code=msg.data)
            return
