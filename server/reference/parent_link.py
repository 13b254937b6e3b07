"""The preview page's WebSocket at /ws/parent/{device}: a signed-in parent who owns the
device asks for frames ("watch" with a profile) or stops ("stop"); frames come back as binary
messages. The socket closes when the parent signs out or the sign-in ends."""

import asyncio
import json

from aiohttp import WSMsgType, web

from . import security
from .context import context_of
from .live import DEFAULT_PROFILE, FULL_SCREEN, Watcher
from .parent_web import SESSION_COOKIE, foreign_origin, owned_device, web_session

SWEEP_SECONDS = 2.0


async def on_page_message(ctx, watcher, text):
    try:
        value = json.loads(text)
    except ValueError:
        return
    if not isinstance(value, dict):
        return
    if value.get("type") == "watch":
        profile = FULL_SCREEN if value.get("profile") == FULL_SCREEN else DEFAULT_PROFILE
        await ctx.hub.set_profile(watcher, profile)
        reply = {"type": "watching", "profile": profile}
    elif value.get("type") == "stop":
        await ctx.hub.set_profile(watcher, None)
        reply = {"type": "stopped"}
    else:
        return
    try:
        await watcher.ws.send_str(json.dumps(reply))
    except (ConnectionError, RuntimeError):
        pass


async def parent_link(request):
    ctx = context_of(request)
    # Browsers send Origin on every WebSocket; a page of another site must not use our cookie.
    if request.headers.get("Origin") is None or foreign_origin(request):
        return web.json_response({"error": "foreign origin"}, status=403)
    session = web_session(request)
    device = owned_device(ctx, session, request.match_info["device_id"])
    if device is None:
        return web.json_response({"error": "not signed in or not your device"}, status=403)
    ws = web.WebSocketResponse(autoping=True, heartbeat=30, max_msg_size=4096)
    await ws.prepare(request)
    watcher = Watcher(device_id=device.id, parent_id=session.parent_id,
                      web_session_hash=security.token_hash(request.cookies[SESSION_COOKIE]), ws=ws)
    ctx.hub.add_watcher(watcher)
    try:
        while True:
            msg = await ws.receive()
            if msg.type == WSMsgType.CLOSING:
                # Closed by another task with its own code: returning now would let aiohttp
                # send a plain 1000 first.
                await watcher.closed.wait()
                break
            if msg.type in (WSMsgType.CLOSE, WSMsgType.CLOSED, WSMsgType.ERROR):
                break
            if msg.type == WSMsgType.TEXT:
                await on_page_message(ctx, watcher, msg.data)
    finally:
        await ctx.hub.remove_watcher(watcher)
    return ws


async def sweep_watchers(ctx):
    """Closes preview pages whose sign-in has ended or whose device is no longer theirs."""
    while True:
        await asyncio.sleep(SWEEP_SECONDS)
        now = ctx.clock.now()
        for watcher in ctx.hub.all_watchers():
            session = ctx.storage.web_session(watcher.web_session_hash, now)
            if session is None or not ctx.storage.parent_owns_device(session.parent_id, watcher.device_id):
                await ctx.hub.close_watcher(watcher, 4401, b"signed out")


def add_routes(app):
    app.router.add_get("/ws/parent/{device_id}", parent_link)
