"""The test supervision server, driven the way the agent and the tests drive it."""

import asyncio
import base64
import os
import ssl
import subprocess
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from pathlib import Path

import aiohttp
import pytest

import control
from agent_requests import (Agent, Device, heartbeat_status, jpeg_header_only, new_device,
                            next_json, preview_frame, raw_link, text_frame, wire)

MAKE_TEST_CA = Path(__file__).resolve().parents[2] / "server" / "make_test_ca.sh"


def run(scenario):
    """Runs an async scenario against the server with one client session."""
    async def main():
        async with aiohttp.ClientSession() as http:
            return await scenario(http)
    return asyncio.run(main())


def utc(text):
    return datetime.fromisoformat(text.replace("Z", "+00:00"))


def problems_of(server, endpoint):
    return [p for entry in server.requests(endpoint) for p in entry["problems"]]


# Friendly defaults ----------------------------------------------------------


def test_session_from_registration_serves_every_endpoint(server):
    frame = jpeg_header_only(1600, 900)

    async def scenario(http):
        agent = Agent(http, server.base_url)
        status, grant = await agent.register()
        assert status == 200
        expires = utc(grant["sessionExpiresAtUtc"]) - datetime.now(timezone.utc)
        assert timedelta(minutes=29) < expires <= timedelta(minutes=30)
        assert await agent.heartbeat() == (200, {})
        assert await agent.poll() == (200, {"isRequested": False, "profile": "Default"})
        status, pairing = await agent.pairing_code()
        assert status == 200 and pairing["pairingCode"]
        assert utc(pairing["expiresAtUtc"]) > datetime.now(timezone.utc)
        assert (await agent.upload(frame))[0] == 409
        server.set_preview(True, "FullScreen")
        assert await agent.poll() == (200, {"isRequested": True, "profile": "FullScreen"})
        assert (await agent.upload(frame))[0] == 200
        return agent, pairing

    agent, pairing = run(scenario)
    assert server.problems() == []
    assert server.last_frame() == frame
    upload = server.requests("preview-frame")[-1]
    assert upload["jpeg"] == {"width": 1600, "height": 900, "sof": "baseline"}
    assert upload["query"] == {"deviceId": [agent.device.device_id]}
    assert base64.b64decode(upload["bodyBase64"]) == frame
    state = server.state()
    assert state["devices"] == [agent.device.device_id]
    assert [c["pairingCode"] for c in state["pairingCodes"]] == [pairing["pairingCode"]]


def test_preview_on_option_requests_preview_from_the_start():
    with control.start_server("--preview-on", "--preview-profile", "FullScreen") as server:
        async def scenario(http):
            agent = Agent(http, server.base_url)
            await agent.register()
            polled = await agent.poll()
            ws = await agent.open_link()
            first, second = await next_json(ws), await next_json(ws)
            await ws.close()
            return polled, first, second

        polled, first, second = run(scenario)
    assert polled == (200, {"isRequested": True, "profile": "FullScreen"})
    assert first["type"] == "authenticated"
    assert second == {"enabled": True, "profile": "FullScreen", "protocolVersion": 1,
                      "type": "preview.state"}


# What the server checks -----------------------------------------------------


@dataclass
class RegistrationCase:
    name: str
    status: int
    problem: str
    authorization: str = None        # None: the device's own credential
    content_type: str = "application/json"
    body: str = None                 # None: the well-formed body
    headers: dict = field(default_factory=dict)


REGISTRATION_CASES = [
    RegistrationCase("no credential", 401, "no Authorization header", authorization=""),
    RegistrationCase("bearer instead of credential", 401, "not a DeviceCredential",
                     authorization="Bearer abc"),
    RegistrationCase("credential of 31 bytes", 401, "44 characters",
                     authorization="DeviceCredential " + base64.b64encode(bytes(31)).decode()),
    RegistrationCase("credential in URL-safe Base64", 401, "44 characters",
                     authorization="DeviceCredential " + "-" * 43 + "="),
    RegistrationCase("credential with stray padding bits", 401, "canonical",
                     authorization="DeviceCredential " + "A" * 42 + "B="),
    RegistrationCase("wrong content type", 415, "Content-Type", content_type="text/plain"),
    RegistrationCase("not JSON", 400, "not UTF-8 JSON", body="{deviceId"),
    RegistrationCase("extra member", 400, "unexpected extra",
                     body='{"deviceId":"%s","extra":1,"protocolVersion":1}'),
    RegistrationCase("protocol version as text", 400, "protocolVersion",
                     body='{"deviceId":"%s","protocolVersion":"1"}'),
    RegistrationCase("protocol version true", 400, "protocolVersion",
                     body='{"deviceId":"%s","protocolVersion":true}'),
    RegistrationCase("upper-case device id", 400, "device identifier",
                     body='{"deviceId":"A1B2C3D4-E5F6-A7B8-C9D0-E1F2A3B4C5D6",'
                          '"protocolVersion":1}'),
]


@pytest.mark.parametrize("case", REGISTRATION_CASES, ids=lambda case: case.name)
def test_registration_refuses_malformed_requests(server, case):
    device = new_device()
    authorization = (f"DeviceCredential {device.credential}" if case.authorization is None
                     else case.authorization)
    body = (case.body or '{"deviceId":"%s","protocolVersion":1}').replace("%s", device.device_id)
    headers = {"Content-Type": case.content_type}
    if authorization:
        headers["Authorization"] = authorization

    async def scenario(http):
        async with http.post(server.base_url + "/api/agent/register", data=body.encode(),
                             headers=headers) as answer:
            return answer.status, await answer.json(content_type=None)

    status, value = run(scenario)
    assert status == case.status
    assert case.problem in value["error"]
    assert any(case.problem in p for p in problems_of(server, "register"))


def test_enrolled_device_with_another_credential_is_refused(server):
    device = new_device()

    impostor = Device(device.device_id, new_device().credential)

    async def scenario(http):
        return [(await Agent(http, server.base_url, who).register())[0]
                for who in (device, impostor, device)]

    assert run(scenario) == [200, 403, 200]


@dataclass
class SessionCase:
    name: str
    status: int
    problem: str
    token: str = "own"               # "own", "none", "unknown" or "revoked"
    device: str = "own"              # "own" or "other": the device named in query or body
    request: str = "heartbeat"       # or "poll", "pairing", "upload"
    upload: bytes = jpeg_header_only(800, 450)
    content_type: str = "image/jpeg"
    heartbeat: dict = field(default_factory=dict)  # changes to a well-formed status; None drops


SESSION_CASES = [
    SessionCase("heartbeat without token", 401, "no Bearer", token="none"),
    SessionCase("heartbeat with unknown token", 401, "unknown, expired or revoked",
                token="unknown"),
    SessionCase("heartbeat after revocation", 401, "unknown, expired or revoked", token="revoked"),
    SessionCase("poll for another device", 403, "not the session's device", device="other",
                request="poll"),
    SessionCase("pairing code for another device", 403, "not the session's device",
                device="other", request="pairing"),
    SessionCase("upload for another device", 403, "not the session's device", device="other",
                request="upload"),
    SessionCase("upload as octet stream", 415, "not image/jpeg", request="upload",
                content_type="application/octet-stream"),
    SessionCase("upload of a PNG", 400, "does not start with SOI", request="upload",
                upload=b"\x89PNG\r\n\x1a\n" + bytes(64)),
    SessionCase("upload of a header-less JPEG", 400, "no frame header", request="upload",
                upload=b"\xff\xd8\xff\xd9"),
    SessionCase("heartbeat of another device", 400, "not the session's device", device="other"),
    SessionCase("heartbeat without screen", 400, "status lacks screen", heartbeat={"screen": None}),
    SessionCase("heartbeat with boolean confidence", 400, "gameConfidence",
                heartbeat={"gameConfidence": True}),
    SessionCase("heartbeat with offset timestamp", 400, "timestampUtc",
                heartbeat={"timestampUtc": "2025-03-14T10:26:53+01:00"}),
    SessionCase("heartbeat with short duration", 400, "foregroundDuration",
                heartbeat={"foregroundDuration": "1:02:03"}),
    SessionCase("heartbeat with empty friendly name", 400, "friendlyApplicationName is empty",
                heartbeat={"friendlyApplicationName": ""}),
    SessionCase("heartbeat with unknown application type", 400, "applicationType",
                heartbeat={"applicationType": "Browser"}),
]


@pytest.mark.parametrize("case", SESSION_CASES, ids=lambda case: case.name)
def test_session_requests_are_checked(server, case):
    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        if case.token == "revoked":
            server.revoke_sessions()
        agent.token = {"none": None, "unknown": "x" * 43}.get(case.token, agent.token)
        if case.device == "other":
            agent.device = new_device()
        if case.request == "poll":
            return await agent.poll()
        if case.request == "pairing":
            return await agent.pairing_code()
        if case.request == "upload":
            return await agent.call("POST", "/api/agent/preview-frame", raw=case.upload,
                                    headers={"Content-Type": case.content_type})
        status = heartbeat_status(agent.device.device_id, **case.heartbeat)
        return await agent.heartbeat({k: v for k, v in status.items() if v is not None})

    status, value = run(scenario)
    assert status == case.status
    assert case.problem in value["error"]


def test_wire_form_details_are_noted_but_answered(server):
    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        status = heartbeat_status(agent.device.device_id,
                                  timestampUtc="2025-03-14T09:26:53.589000000Z")
        spaced = ('{"status": %s}' % wire(status)).encode()
        return await agent.call("POST", "/api/agent/heartbeat", raw=spaced,
                                headers={"Content-Type": "application/json"}, query=False)

    assert run(scenario) == (200, {})
    assert problems_of(server, "heartbeat") == [
        "JSON is not compact with members in byte order",
        "status.timestampUtc has more fraction digits than needed"]


# Scripted answers -----------------------------------------------------------


def test_scripted_sequence_then_friendly_default(server):
    server.script("register", {"status": 500, "times": 2},
                  {"status": 302, "headers": {"Location": "https://elsewhere.example/"}},
                  {"body": "not json"}, {"json": ["an", "array"]}, {"default": True})

    async def scenario(http):
        agent = Agent(http, server.base_url)
        credential = f"DeviceCredential {agent.device.credential}"
        answers = []
        for _ in range(7):
            async with http.post(server.base_url + "/api/agent/register",
                                 data=wire({"deviceId": agent.device.device_id,
                                            "protocolVersion": 1}),
                                 headers={"Authorization": credential,
                                          "Content-Type": "application/json"},
                                 allow_redirects=False) as answer:
                answers.append((answer.status, answer.headers.get("Location"), await answer.read()))
        return answers

    answers = run(scenario)
    assert [a[0] for a in answers] == [500, 500, 302, 200, 200, 200, 200]
    assert answers[2][1] == "https://elsewhere.example/"
    assert answers[3][2] == b"not json"
    assert answers[4][2] == b'["an","array"]'
    assert b"sessionToken" in answers[5][2] and b"sessionToken" in answers[6][2]
    assert [e["answer"] for e in server.requests("register")] == ["scripted"] * 5 + ["default"] * 2


def test_scripted_session_token_is_honoured(server):
    long_token = "t" * 4095
    server.script("register", {"json": {"sessionToken": long_token,
                                        "sessionExpiresAtUtc": "2099-01-01T02:00:00+02:00"}})

    async def scenario(http):
        agent = Agent(http, server.base_url)
        status, grant = await agent.register()
        assert grant == {"sessionToken": long_token,
                         "sessionExpiresAtUtc": "2099-01-01T02:00:00+02:00"}
        return await agent.heartbeat()

    assert run(scenario) == (200, {})
    assert server.state()["sessions"][0]["expiresAtUtc"] == "2099-01-01T00:00:00Z"


@dataclass
class DropCase:
    drop: str
    error: type


DROP_CASES = [
    DropCase("close", aiohttp.ServerDisconnectedError),
    DropCase("reset", aiohttp.ClientOSError),
    DropCase("mid-body", aiohttp.ClientPayloadError),
]


@pytest.mark.parametrize("case", DROP_CASES, ids=lambda case: case.drop)
def test_dropped_connection(server, case):
    server.script("heartbeat", {"drop": case.drop, "json": {"sessionToken": "x" * 100}})

    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        with pytest.raises(case.error):
            await agent.heartbeat()
        return await agent.heartbeat()

    assert run(scenario) == (200, {})
    dropped, answered = server.requests("heartbeat")
    assert dropped["dropped"] == case.drop
    assert dropped["status"] == (200 if case.drop == "mid-body" else None)
    assert answered["dropped"] is None


def test_delayed_answer_outlasts_a_short_client_timeout(server):
    server.script("preview-state", {"default": True, "delay": 2})

    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(agent.poll(), 0.3)
        return await agent.poll()

    assert run(scenario) == (200, {"isRequested": False, "profile": "Default"})


def test_trickled_answer_comes_one_byte_at_a_time(server):
    server.script("heartbeat", {"status": 503, "json": {"busy": True}, "trickle": 0.02})

    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        reader, writer = await asyncio.open_connection("127.0.0.1", server.port)
        body = b"{}"
        writer.write(b"POST /api/agent/heartbeat HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                     b"Authorization: Bearer " + agent.token.encode() + b"\r\nContent-Length: 2\r\n\r\n" + body)
        started = asyncio.get_running_loop().time()
        first = await reader.read(64)
        data = first + await reader.read()
        return first, data, asyncio.get_running_loop().time() - started

    first, data, took = run(scenario)
    assert len(first) == 1
    head, _, body = data.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 503 ")
    assert b"Content-Length: 13" in head
    assert body == b'{"busy":true}'
    assert took >= 0.02 * (len(data) - 2)
    assert server.requests("heartbeat")[-1]["trickled"] == len(data)


def test_trickled_upgrade_is_a_real_101_head(server):
    server.script("ws", {"status": 101, "trickle": 0.001})

    async def scenario(http):
        reader, writer = await asyncio.open_connection("127.0.0.1", server.port)
        writer.write(b"GET /ws/agent HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        return await reader.read()

    head = run(scenario).decode("latin-1")
    assert head.startswith("HTTP/1.1 101 Switching Protocols\r\n")
    assert "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" in head
    assert head.endswith("\r\n\r\n")


def test_follow_up_after_authenticated_and_a_fragment_flood(server):
    server.script("ws-authenticate", {"followUp": wire({"type": "error"})})

    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        ws = await agent.open_link()
        first, second = await next_json(ws), await next_json(ws)
        await ws.close()
        await agent.register()
        ws = await agent.open_link()
        assert (await next_json(ws))["type"] == "authenticated"
        assert server.ws_flood(0.01) == 1
        # An endless message: aiohttp's reader never hands out anything from it.
        with pytest.raises(asyncio.TimeoutError):
            await ws.receive(timeout=0.3)
        assert server.ws_flood(stop=True) == 1
        return first, second

    first, second = run(scenario)
    assert (first["type"], second["type"]) == ("authenticated", "error")
    assert [m["interval"] for m in server.recording(kind="ws") if m["type"] == "flood"] == [0.01]


@pytest.mark.parametrize("answer", [{"stauts": 500}, {"status": "500"}, {"drop": "sometimes"},
                                    {"times": 0}, {"json": {}, "body": ""}, {"trickle": -1}])
def test_control_refuses_malformed_script(server, answer):
    with pytest.raises(control.ServerError):
        server.script("heartbeat", answer)
    assert server.state()["scripted"] == {}


def test_control_refuses_unknown_endpoint(server):
    with pytest.raises(control.ServerError, match="endpoint"):
        server.script("heartbeats", {"status": 500})


# WebSocket ------------------------------------------------------------------


def test_websocket_session(server):
    server.ws_ping_interval(0.2)

    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        ws = await agent.open_link()
        assert await next_json(ws) == {"protocolVersion": 1, "type": "authenticated"}
        await ws.send_str(wire({"protocolVersion": 1, "type": "heartbeat",
                                "status": heartbeat_status(agent.device.device_id)}))
        assert await next_json(ws) == {"protocolVersion": 1, "type": "ping"}
        await ws.send_str(wire({"protocolVersion": 1, "type": "pong"}))
        server.ws_ping_interval(0)
        assert server.set_preview(True, "FullScreen") == 1
        # A second ping may have left before the interval was changed.
        assert await next_json(ws, skip=("ping",)) == {
            "enabled": True, "profile": "FullScreen", "protocolVersion": 1,
            "type": "preview.state"}
        for sequence in (1, 2):
            await ws.send_bytes(preview_frame(agent.device.device_id, sequence, 1600, 900))
        assert server.ws_send(text="not json") == 1
        assert (await ws.receive(timeout=3)).data == "not json"
        assert server.ws_send(json={"type": "error"}) == 1
        assert await next_json(ws) == {"type": "error"}
        assert server.ws_send(ping_frame=True) == 1
        assert (await ws.receive(timeout=3)).type == aiohttp.WSMsgType.PING
        server.ws_close(code=4000)
        closing = await ws.receive(timeout=3)
        return agent, closing

    agent, closing = run(scenario)
    assert (closing.type, closing.data) == (aiohttp.WSMsgType.CLOSE, 4000)
    assert server.problems() == []
    incoming = server.ws_messages("in")
    assert [m.get("messageType") for m in incoming] == [
        "authenticate", "heartbeat", "pong", None, None]
    frames = [m["frame"] for m in incoming if m["type"] == "binary"]
    assert [(f["sequence"], f["width"], f["height"], f["deviceId"]) for f in frames] == [
        (1, 1600, 900, agent.device.device_id), (2, 1600, 900, agent.device.device_id)]
    assert [m["type"] for m in server.recording(kind="ws", direction="event")] == ["open", "closed"]


def test_fragmented_message_with_pings_between(server):
    text = wire({"profile": "FullScreen", "type": "preview.state", "enabled": True,
                 "note": "\u0141\u00f3d\u017a"})

    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        ws = await agent.open_link()
        assert await next_json(ws) == {"protocolVersion": 1, "type": "authenticated"}
        assert server.ws_send(fragmented=(text, 5, True)) == 1
        kinds = []
        while True:
            msg = await ws.receive(timeout=3)
            kinds.append(msg.type)
            if msg.type == aiohttp.WSMsgType.TEXT:
                return kinds, msg.data

    kinds, received = run(scenario)
    pieces = -(-len(text.encode("utf-8")) // 5)
    assert received == text
    assert kinds == [aiohttp.WSMsgType.PING] * (pieces - 1) + [aiohttp.WSMsgType.TEXT]
    sent = [m for m in server.ws_messages("out") if m.get("fragments")]
    assert [(m["fragments"], m["pingFrames"], m["text"]) for m in sent] == [
        (pieces, pieces - 1, text)]


def test_fragment_frames_are_laid_out_by_hand():
    from ws_api import fragmented_text
    data, count = fragmented_text("abcdefg", 3, pings=True)
    assert count == 3
    assert data == (b"\x01\x03abc" + b"\x89\x00" + b"\x00\x03def" + b"\x89\x00"
                    + b"\x80\x01g")
    long_data, _ = fragmented_text("x" * 70000, 70000, pings=False)
    assert long_data[:10] == b"\x81\x7f" + (70000).to_bytes(8, "big")
    assert fragmented_text("", 4, pings=True) == (b"\x81\x00", 1)


def test_websocket_frame_faults_are_noted(server):
    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        ws = await agent.open_link()
        await next_json(ws)
        device_id = agent.device.device_id
        await ws.send_bytes(preview_frame(device_id, 1, 800, 450))
        await ws.send_bytes(preview_frame(device_id, 1, 800, 450))
        await ws.send_bytes(preview_frame(device_id, 2, 800, 450, jpeg_header_only(640, 360)))
        await ws.send_bytes(preview_frame(new_device().device_id, 3, 800, 450))
        await ws.send_bytes(preview_frame(device_id, 4, 800, 450, magic=b"PCF2"))
        await ws.send_str('{"type": "pong", "protocolVersion": 1}')
        await ws.send_str(wire({"type": "hello"}))
        await ws.close()

    run(scenario)
    server.wait_for(kind="ws", direction="event", predicate=lambda e: e["type"] == "closed")
    problems = [m["problems"] for m in server.ws_messages("in")[1:]]
    assert problems == [
        [], ["frame sequence number did not grow"],
        ["frame header size differs from the JPEG's"],
        ["frame header device is not the session's device"],
        ["preview frame does not start with PCF1"],
        ["JSON is not compact with members in byte order"],
        ["unexpected message type 'hello'"]]


@dataclass
class AuthenticationCase:
    name: str
    answer: dict
    first: object                    # the first message the agent gets, or "close" / "nothing"


AUTHENTICATION_CASES = [
    AuthenticationCase("error", {"reply": "error"}, {"message": "authentication refused",
                                                     "protocolVersion": 1, "type": "error"}),
    AuthenticationCase("non-JSON text", {"reply": "text", "text": "<html>"}, "<html>"),
    AuthenticationCase("close", {"reply": "close"}, "close"),
    AuthenticationCase("no answer", {"reply": "none"}, "nothing"),
    AuthenticationCase("late answer", {"reply": "authenticated", "delay": 1}, "nothing"),
]


@pytest.mark.parametrize("case", AUTHENTICATION_CASES, ids=lambda case: case.name)
def test_scripted_authenticate_reply(server, case):
    server.script("ws-authenticate", case.answer)

    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        ws = await agent.open_link()
        try:
            msg = await ws.receive(timeout=0.5)
        except asyncio.TimeoutError:
            return "nothing"
        finally:
            await ws.close()
        if msg.type == aiohttp.WSMsgType.CLOSE:
            return "close"
        return msg.data if case.answer.get("reply") == "text" else msg.json()

    assert run(scenario) == case.first
    assert server.state()["scripted"] == {}


def test_scripted_authenticated_text_opens_the_link(server):
    reply = wire({"extra": {"a": 1}, "protocolVersion": 1, "type": "authenticated"})
    server.script("ws-authenticate", {"reply": "text", "text": reply})

    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        ws = await agent.open_link()
        assert (await ws.receive(timeout=3)).data == reply
        await ws.send_str(wire({"protocolVersion": 1, "type": "heartbeat",
                                "status": heartbeat_status(agent.device.device_id)}))
        server.wait_for(lambda e: e.get("messageType") == "heartbeat", kind="ws")
        links = server.state()["links"]
        await ws.close()
        return agent, links

    agent, links = run(scenario)
    assert [(link["authenticated"], link["deviceId"]) for link in links] == [
        (True, agent.device.device_id)]
    assert server.problems() == []


def test_bad_session_token_gets_error_and_close(server):
    async def scenario(http):
        agent = Agent(http, server.base_url)
        agent.token = "never-issued"
        ws = await agent.open_link()
        first = await next_json(ws)
        closing = await ws.receive(timeout=3)
        return first, closing

    first, closing = run(scenario)
    assert first["type"] == "error"
    assert (closing.type, closing.data) == (aiohttp.WSMsgType.CLOSE, 1008)
    authenticate = server.ws_messages("in")[0]
    assert "authenticate.sessionToken unknown, expired or revoked" in authenticate["problems"]


def test_revoked_session_ends_the_link_with_error(server):
    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        ws = await agent.open_link()
        await next_json(ws)
        server.revoke_sessions()
        return await next_json(ws), (await ws.receive(timeout=3)).type

    error, closing = run(scenario)
    assert error == {"message": "session expired", "protocolVersion": 1, "type": "error"}
    assert closing == aiohttp.WSMsgType.CLOSE


@pytest.mark.parametrize("answer,status", [({"status": 503}, 503), ({"status": 401}, 401)])
def test_refused_upgrade(server, answer, status):
    server.script("ws", answer)

    async def scenario(http):
        with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
            await Agent(http, server.base_url).open_link(authenticate=False)
        return refused.value.status

    assert run(scenario) == status
    assert server.requests("ws")[0]["status"] == status
    assert server.recording(kind="ws") == []


def test_abrupt_close_sends_no_close_frame(server):
    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        ws = await agent.open_link()
        await next_json(ws)
        assert server.ws_close(abrupt=True) == 1
        return (await ws.receive(timeout=3)).type

    assert run(scenario) in (aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR)
    assert server.recording(kind="ws", direction="out")[-1]["type"] == "drop"


def test_silent_server_sends_nothing(server):
    server.ws_ping_interval(0)

    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        ws = await agent.open_link()
        await next_json(ws)
        with pytest.raises(asyncio.TimeoutError):
            await ws.receive(timeout=1)
        await ws.close()

    run(scenario)


@pytest.mark.parametrize("masked", [True, False], ids=["masked", "unmasked"])
def test_client_frames_must_be_masked(server, masked):
    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        reader, writer = await raw_link(server.port)
        authenticate = wire({"deviceId": agent.device.device_id, "protocolVersion": 1,
                             "role": "agent", "sessionToken": agent.token, "type": "authenticate"})
        writer.write(text_frame(authenticate, mask=os.urandom(4) if masked else None))
        await reader.read(1)
        writer.close()

    run(scenario)
    server.wait_for(kind="ws", direction="event", predicate=lambda e: e["type"] == "closed")
    problems = [p for e in server.recording(kind="ws") for p in e["problems"]]
    closes = [e["code"] for e in server.recording(kind="ws", direction="out")
              if e["type"] == "close"]
    assert problems == ([] if masked else ["client frame is not masked"])
    assert closes == ([] if masked else [1002])


def test_push_without_link_is_refused(server):
    with pytest.raises(control.ServerError, match="409"):
        server.ws_send(json={"type": "ping"})


# Recording ------------------------------------------------------------------


def test_recording_keeps_request_details_in_order_and_reset_clears_it(server):
    async def scenario(http):
        agent = Agent(http, server.base_url)
        await agent.register()
        await agent.heartbeat()
        return agent

    agent = run(scenario)
    register, heartbeat = server.requests()
    assert (register["method"], register["path"], register["queryString"]) == (
        "POST", "/api/agent/register", "")
    credential = f"DeviceCredential {agent.device.credential}"
    assert control.header(register, "authorization") == credential
    assert register["body"] == wire({"deviceId": agent.device.device_id, "protocolVersion": 1})
    assert control.header(heartbeat, "Authorization") == f"Bearer {agent.token}"
    assert "\u0141\u00f3d\u017a" in heartbeat["body"]
    assert register["seq"] < heartbeat["seq"] and register["time"] <= heartbeat["time"]
    assert server.recording(since=heartbeat["seq"]) == [heartbeat]

    server.script("heartbeat", {"status": 500})
    server.reset()
    assert server.recording() == []
    assert server.state()["scripted"] == {} and server.state()["sessions"] == []


def test_large_binary_body_is_recorded_in_part():
    jpeg = jpeg_header_only(1600, 900) + bytes(5000)
    with control.start_server("--preview-on", "--record-binary-limit", "1024") as server:
        async def scenario(http):
            agent = Agent(http, server.base_url)
            await agent.register()
            return await agent.upload(jpeg)

        assert run(scenario)[0] == 200
        upload = server.requests("preview-frame")[0]
        assert upload["bodyLength"] == len(jpeg) and upload["bodyTruncated"]
        assert control.body_bytes(upload) == jpeg[:1024]
        assert server.last_frame() == jpeg


# Enrolment token and TLS ----------------------------------------------------


@pytest.fixture(scope="module")
def test_ca(tmp_path_factory):
    directory = tmp_path_factory.mktemp("ca")
    subprocess.run([str(MAKE_TEST_CA), str(directory)], check=True, capture_output=True)
    return directory


def test_tls_server_with_test_ca(test_ca):
    with control.start_server("--bootstrap-token", "enrol-1", tls_cert=test_ca / "server.pem",
                              tls_key=test_ca / "server.key", ca_file=test_ca / "ca.pem") as server:
        trusted = ssl.create_default_context(cafile=str(test_ca / "ca.pem"))

        async def scenario(http):
            answers = []
            for base in (server.base_url, f"https://127.0.0.1:{server.port}"):
                agent = Agent(http, base)
                answers.append((await agent.register())[0])
                answers.append((await agent.register({"X-Agent-Bootstrap-Token": "enrol-1"}))[0])
            ws = await agent.open_link()
            answers.append((await next_json(ws))["type"])
            await ws.close()
            return answers

        async def untrusted(http):
            with pytest.raises(aiohttp.ClientConnectorCertificateError):
                await Agent(http, server.base_url).register()

        async def with_trust(inner):
            async with aiohttp.ClientSession(connector=aiohttp.TCPConnector(ssl=trusted)) as http:
                return await inner(http)

        assert server.base_url.startswith("https://localhost:")
        assert asyncio.run(with_trust(scenario)) == [403, 200, 403, 200, "authenticated"]
        run(untrusted)
        assert server.problems() == ["1 register: enrolment token missing or wrong",
                                     "3 register: enrolment token missing or wrong"]
        assert all(entry["secure"] for entry in server.requests())


def test_bootstrap_token_over_plain_http_is_noted():
    with control.start_server("--bootstrap-token", "enrol-1") as server:
        async def scenario(http):
            agent = Agent(http, server.base_url)
            return (await agent.register({"X-Agent-Bootstrap-Token": "enrol-1"}))[0]

        assert run(scenario) == 200
        assert server.problems() == ["1 register: bootstrap token sent over plain http"]
