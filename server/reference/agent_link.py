"""The agent's WebSocket at /ws/agent: authentication with the session token, pings, stored
heartbeats, "preview.state" while a parent watches, and preview frames passed on to the
watching pages."""

import asyncio
import json

from aiohttp import WSMsgType, web

import checks

from . import security
from .agent_api import store_heartbeat
from .context import LOG, context_of
from .live import AgentLink

AUTHENTICATE_KEYS = {"deviceId", "protocolVersion", "role", "sessionToken", "type"}
FIRST_MESSAGE_SECONDS = 10
SESSION_CHECK_SECONDS = 1.0
LARGEST_MESSAGE = checks.FRAME_HEADER_BYTES + checks.MAX_JPEG_BYTES


def message(kind, **members):
    return json.dumps(dict(members, protocolVersion=1, type=kind), separators=(",", ":"), sort_keys=True)


def authenticated_session(ctx, text):
    """The session named by a well-formed "authenticate" message, or None."""
    value, problem = checks.parse_json_text(text.encode("utf-8"))
    if problem or checks.exact_members_problems(value, AUTHENTICATE_KEYS, "authenticate"):
        return None
    if value["type"] != "authenticate" or value["role"] != "agent" or not isinstance(value["sessionToken"], str):
        return None
    session = ctx.storage.agent_session(security.token_hash(value["sessionToken"]), ctx.clock.now())
    if session is None or session.device_id != value["deviceId"]:
        return None
    return session


async def refuse_link(ws, reason):
    await ws.send_str(message("error", message=reason))
    await ws.close(code=1008)


async def keep_alive(ctx, link):
    """Pings on a fixed cadence and ends the link once its session is over."""
    loop = asyncio.get_running_loop()
    last_ping = loop.time()
    try:
        while not link.ws.closed:
            await asyncio.sleep(SESSION_CHECK_SECONDS)
            if ctx.storage.agent_session(link.session_hash, ctx.clock.now()) is None:
                await refuse_link(link.ws, "session expired")
                return
            if loop.time() - last_ping >= ctx.settings.ping_seconds:
                last_ping = loop.time()
                await link.ws.send_str(message("ping"))
    except (ConnectionError, RuntimeError):
        pass  # the link went away meanwhile; its reader cleans up


def on_text(ctx, link, text):
    value, problem = checks.parse_json_text(text.encode("utf-8"))
    if problem or not isinstance(value, dict):
        return
    if value.get("type") == "heartbeat" and isinstance(value.get("status"), dict):
        if not store_heartbeat(ctx, link.device_id, value["status"], "WSS"):
            LOG.info("device %s: malformed heartbeat on the link", link.device_id)


def on_frame(ctx, link, data):
    header, _ = checks.preview_frame_header(data)
    if header is None or header["magic"] != "PCF1" or header["deviceId"] != link.device_id:
        return
    if not ctx.hub.request_of(link.device_id)[0]:
        return
    info, problems = checks.jpeg_info(data[checks.FRAME_HEADER_BYTES:])
    if problems:
        return
    meta = {"sequence": header["sequence"], "sentAtMs": header["sentAtMs"],
            "receivedAtMs": int(ctx.clock.now().timestamp() * 1000),
            "width": info["width"], "height": info["height"]}
    ctx.hub.relay(link.device_id, meta, data[checks.FRAME_HEADER_BYTES:])


async def agent_link(request):
    ctx = context_of(request)
    ws = web.WebSocketResponse(autoping=True, heartbeat=None, compress=False, max_msg_size=LARGEST_MESSAGE)
    if not ws.can_prepare(request).ok:
        return web.json_response({"error": "WebSocket upgrade expected"}, status=400)
    await ws.prepare(request)
    try:
        first = await ws.receive(timeout=FIRST_MESSAGE_SECONDS)
    except asyncio.TimeoutError:
        await ws.close(code=1008)
        return ws
    session = authenticated_session(ctx, first.data) if first.type == WSMsgType.TEXT else None
    if session is None:
        await refuse_link(ws, "authentication refused")
        return ws
    await ws.send_str(message("authenticated"))
    link = AgentLink(device_id=session.device_id, ws=ws,
                     session_hash=security.token_hash(json.loads(first.data)["sessionToken"]))
    await ctx.hub.attach_link(link)
    keeper = asyncio.ensure_future(keep_alive(ctx, link))
    try:
        async for msg in ws:
            if msg.type == WSMsgType.TEXT:
                on_text(ctx, link, msg.data)
            elif msg.type == WSMsgType.BINARY:
                on_frame(ctx, link, msg.data)
    finally:
        keeper.cancel()
        ctx.hub.detach_link(link)
    return ws


def add_routes(app):
    app.router.add_get("/ws/agent", agent_link)
