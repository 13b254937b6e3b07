"""Endpoints under /__control with which a test scripts and inspects the
server. The agent never calls anything under this prefix.

    GET  /health                  ready check
    GET  /state                   devices, sessions, links, pairing codes, queued scripts,
                                  the next recording sequence number
    POST /reset                   back to the start-up state (live links stay open)
    POST /script                  {"endpoint", "answers": [...], "replace"?}
    GET  /recording?since=&kind=&endpoint=&direction=
    POST /preview                 {"requested", "profile"?, "push"?}: pushes preview.state
    POST /ws/send                 {"json" | "text" | "binaryBase64" | "pingFrame" | "fragmented", "link"?}
                                  fragmented: {"text", "size", "pings"?}: the text in frames of
                                  size bytes, with ping frames between them when pings is true
    POST /ws/close                {"abrupt"?, "code"?, "link"?}
    POST /ws/settings             {"pingSeconds"}: 0 makes the server silent
    POST /ws/flood                {"interval", "link"?} or {"stop": true, "link"?}: an endless
                                  unfinished message, one empty fragment every interval seconds
    POST /sessions/revoke         every session token stops working
    GET  /last-frame              the last accepted JPEG
"""

import base64
import binascii
import json

from aiohttp import web

import ws_api
from scenario import SCRIPTABLE, answer_problems

PREFIX = "/__control"


def reply(value, status=200):
    return web.json_response(value, status=status)


def refuse(message):
    return reply({"error": message}, status=400)


async def read_object(request):
    """The control request's JSON object, or None for an empty body."""
    body = await request.read()
    if not body:
        return {}
    try:
        value = json.loads(body)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def target_links(scenario, request_value):
    link_id = request_value.get("link")
    if link_id is None:
        return scenario.authenticated_links()
    link = scenario.links.get(link_id)
    return [link] if link is not None and not link.ws.closed else []


def make_routes(scenario):
    routes = web.RouteTableDef()

    @routes.get(PREFIX + "/health")
    async def health(request):
        return reply({"ok": True})

    @routes.get(PREFIX + "/state")
    async def state(request):
        return reply(scenario.state())

    @routes.post(PREFIX + "/reset")
    async def reset(request):
        scenario.reset()
        return reply({"ok": True})

    @routes.post(PREFIX + "/script")
    async def script(request):
        value = await read_object(request)
        if value is None:
            return refuse("expected a JSON object")
        endpoint, answers = value.get("endpoint"), value.get("answers")
        if endpoint not in SCRIPTABLE:
            return refuse(f"endpoint must be one of {', '.join(SCRIPTABLE)}")
        if not isinstance(answers, list):
            return refuse("answers must be a list")
        problems = [p for answer in answers for p in answer_problems(endpoint, answer)]
        if problems:
            return reply({"error": "; ".join(problems)}, status=400)
        if value.get("replace"):
            scenario.scripts[endpoint].clear()
        scenario.add_script(endpoint, answers)
        return reply({"queued": len(scenario.scripts[endpoint])})

    @routes.get(PREFIX + "/recording")
    async def recording(request):
        try:
            since = int(request.query.get("since", "0"))
        except ValueError:
            return refuse("since must be a number")
        filters = {key: request.query[key] for key in ("kind", "endpoint", "direction")
                   if key in request.query}
        entries = [entry for entry in scenario.recording if entry["seq"] >= since
                   and all(entry.get(key) == wanted for key, wanted in filters.items())]
        return reply({"entries": entries, "next": scenario.next_record})

    @routes.post(PREFIX + "/preview")
    async def preview(request):
        value = await read_object(request)
        if value is None or not isinstance(value.get("requested"), bool):
            return refuse("expected {\"requested\": true|false, \"profile\": text}")
        profile = value.get("profile", scenario.preview_profile)
        if not isinstance(profile, str):
            return refuse("profile must be a text")
        scenario.preview_requested, scenario.preview_profile = value["requested"], profile
        pushed = await ws_api.push_preview_state(scenario) if value.get("push", True) else 0
        return reply({"pushed": pushed})

    @routes.post(PREFIX + "/ws/send")
    async def ws_send(request):
        value = await read_object(request)
        kinds = [key for key in ("json", "text", "binaryBase64", "pingFrame", "fragmented")
                 if key in (value or {})]
        if value is None or len(kinds) != 1:
            return refuse("give exactly one of json, text, binaryBase64, pingFrame, fragmented")
        if kinds[0] == "fragmented":
            fragmented = value["fragmented"]
            if (not isinstance(fragmented, dict) or not isinstance(fragmented.get("text"), str)
                    or type(fragmented.get("size")) is not int or fragmented["size"] < 1):
                return refuse("fragmented is {\"text\": text, \"size\": positive number, "
                              "\"pings\": true|false}")
        links = target_links(scenario, value)
        if not links:
            return reply({"error": "no connected link"}, status=409)
        if kinds[0] == "binaryBase64":
            try:
                data = base64.b64decode(value["binaryBase64"], validate=True)
            except (binascii.Error, TypeError):
                return refuse("binaryBase64 is not Base64")
        sent = 0
        for link in links:
            if kinds[0] == "json":
                sent += await ws_api.send_json(scenario, link, value["json"])
            elif kinds[0] == "text":
                sent += await ws_api.send_text(scenario, link, str(value["text"]))
            elif kinds[0] == "binaryBase64":
                sent += await ws_api.send_binary(scenario, link, data)
            elif kinds[0] == "fragmented":
                sent += await ws_api.send_fragmented(scenario, link, fragmented["text"],
                                                     fragmented["size"],
                                                     bool(fragmented.get("pings")))
            else:
                sent += await ws_api.send_ping_frame(scenario, link)
        return reply({"sent": sent})

    @routes.post(PREFIX + "/ws/close")
    async def ws_close(request):
        value = await read_object(request)
        if value is None:
            return refuse("expected a JSON object")
        code = value.get("code", 1000)
        if type(code) is not int:
            return refuse("code must be a number")
        links = target_links(scenario, value)
        for link in links:
            await ws_api.close_link(scenario, link, abrupt=bool(value.get("abrupt")), code=code)
        return reply({"closed": len(links)})

    @routes.post(PREFIX + "/ws/settings")
    async def ws_settings(request):
        value = await read_object(request)
        seconds = (value or {}).get("pingSeconds")
        if type(seconds) not in (int, float) or seconds < 0:
            return refuse("pingSeconds must be a non-negative number (0: never ping)")
        scenario.ws_ping_seconds = seconds
        return reply({"pingSeconds": seconds})

    @routes.post(PREFIX + "/ws/flood")
    async def ws_flood(request):
        value = await read_object(request)
        if value is None:
            return refuse("expected a JSON object")
        interval = value.get("interval")
        stopping = bool(value.get("stop"))
        if not stopping and (type(interval) not in (int, float) or interval <= 0):
            return refuse("interval must be a positive number of seconds")
        links = target_links(scenario, value)
        for link in links:
            if stopping:
                ws_api.stop_flood(link)
            else:
                ws_api.start_flood(scenario, link, interval)
        return reply({"links": len(links)})

    @routes.post(PREFIX + "/sessions/revoke")
    async def revoke(request):
        for session in scenario.sessions.values():
            session.revoked = True
        return reply({"revoked": len(scenario.sessions)})

    @routes.get(PREFIX + "/last-frame")
    async def last_frame(request):
        if scenario.last_frame is None:
            return reply({"error": "no frame received"}, status=404)
        return web.Response(body=scenario.last_frame, content_type="image/jpeg")

    return routes
