"""The reference server's rules, driven the way the agent and a parent's browser drive them:
enrolment, credentials, session expiry, preview requests and frames, pairing, and what one
parent may see of another's devices."""

import asyncio
import base64
import json
import logging
import os
import uuid

import aiohttp
import pytest

from agent_requests import Agent, heartbeat_status, jpeg_header_only, new_device, next_json, preview_frame
from reference import tls
from reference.context import Settings
from reference_fixture import CSRF, Browser, client, enrolled_agent, reference_server, signed_in

FRAME = jpeg_header_only(1280, 720) + b"frame-bytes-that-must-never-reach-the-disk"


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    return tls.home_certificate(tmp_path_factory.mktemp("tls"))


def run(tmp_path, certificate, scenario, settings=None):
    async def main():
        async with reference_server(tmp_path / "data", certificate, settings) as running, client() as http:
            return await scenario(running, http)
    return asyncio.run(main())


# Enrolment and registration ------------------------------------------------------


def test_an_enrolment_token_enrols_one_device_for_its_parent(tmp_path, certificate):
    async def scenario(running, http):
        mama = Browser(http, running.base)
        assert (await mama.sign_in("mama"))[0] == 200
        token = await mama.create_token()
        first = Agent(http, running.base)
        assert (await first.register({"X-Agent-Bootstrap-Token": f" {token}\t"}))[0] == 200
        # The agent keeps sending the token while its variable is set: a known device still passes.
        assert (await first.register({"X-Agent-Bootstrap-Token": token}))[0] == 200
        assert (await first.register())[0] == 200
        # The same token never enrols a second device.
        second = Agent(http, running.base)
        assert (await second.register({"X-Agent-Bootstrap-Token": token}))[0] == 403
        assert await mama.device_ids() == [first.device.device_id]
        assert running.ctx.storage.device(second.device.device_id) is None

    run(tmp_path, certificate, scenario)


def test_registrations_the_server_refuses(tmp_path, certificate):
    async def scenario(running, http):
        mama = await signed_in(http, running, "mama")
        enrolled = await enrolled_agent(http, running, mama)
        spare_token = await mama.create_token()
        wrong_key = Agent(http, running.base, new_device())
        wrong_key.device.device_id = enrolled.device.device_id
        cases = [
            # (what, agent, extra headers, base address, expected status)
            ("no credential", Agent(http, running.base), {"Authorization": "Bearer x"}, running.base, 401),
            ("credential of 31 bytes", Agent(http, running.base),
             {"Authorization": "DeviceCredential " + base64.b64encode(os.urandom(31)).decode()}, running.base, 401),
            ("unknown device without a token", Agent(http, running.base), {}, running.base, 403),
            ("unknown device with an unknown token", Agent(http, running.base),
             {"X-Agent-Bootstrap-Token": "not-a-token"}, running.base, 403),
            ("token over plain http", Agent(http, running.plain),
             {"X-Agent-Bootstrap-Token": spare_token}, running.plain, 403),
            ("enrolled device with another credential", wrong_key, {}, running.base, 403),
        ]
        for what, agent, headers, base, expected in cases:
            agent.base = base
            status, _ = await agent.register(headers)
            assert status == expected, what
        # The token refused over http is still unused: over https it enrols.
        assert (await Agent(http, running.base).register({"X-Agent-Bootstrap-Token": spare_token}))[0] == 200
        # A token past its day of validity enrols nothing.
        late = await mama.create_token()
        running.clock.advance(25 * 3600)
        await mama.sign_in("mama")
        assert (await Agent(http, running.base).register({"X-Agent-Bootstrap-Token": late}))[0] == 403

    run(tmp_path, certificate, scenario)


def test_the_credential_is_stored_hashed_only(tmp_path, certificate):
    async def scenario(running, http):
        mama = await signed_in(http, running, "mama")
        agent = await enrolled_agent(http, running, mama)
        stored = running.ctx.storage.device(agent.device.device_id).credential_hash
        raw = base64.b64decode(agent.device.credential)
        assert len(stored) == 32 and stored != raw
        database = (running.data_dir / "brelmo.sqlite3").read_bytes()
        wal = running.data_dir / "brelmo.sqlite3-wal"
        everything = database + (wal.read_bytes() if wal.exists() else b"")
        assert raw not in everything and agent.device.credential.encode() not in everything
        assert agent.token.encode() not in everything

    run(tmp_path, certificate, scenario)


# Sessions --------------------------------------------------------------------------


def test_an_expired_or_replaced_session_token_is_refused_with_401(tmp_path, certificate):
    async def scenario(running, http):
        mama = await signed_in(http, running, "mama")
        agent = await enrolled_agent(http, running, mama)
        assert await agent.heartbeat() == (200, {})
        assert (await agent.poll())[0] == 200
        running.clock.advance(60)
        assert (await agent.heartbeat())[0] == 401
        assert (await agent.poll())[0] == 401
        assert (await agent.pairing_code())[0] == 401
        assert (await agent.upload(FRAME))[0] == 401
        # A new registration gives a new token; the one before it stops working at once.
        await agent.register()
        old = agent.token
        await agent.register()
        assert await agent.heartbeat() == (200, {})
        agent.token, current = old, agent.token
        assert (await agent.heartbeat())[0] == 401
        agent.token = current
        # The session is for its own device only.
        async with http.get(running.base + "/api/agent/preview-state", params={"deviceId": str(uuid.uuid4())},
                            headers={"Authorization": f"Bearer {agent.token}"}) as answer:
            assert answer.status == 403

    run(tmp_path, certificate, scenario, Settings(session_seconds=30))


def test_the_link_authenticates_with_a_live_session_and_ends_with_it(tmp_path, certificate):
    async def scenario(running, http):
        mama = await signed_in(http, running, "mama")
        agent = await enrolled_agent(http, running, mama)
        link = await agent.open_link()
        assert (await next_json(link))["type"] == "authenticated"
        await link.send_str('{"protocolVersion":1,"status":' + json.dumps(
            heartbeat_status(agent.device.device_id)) + ',"type":"heartbeat"}')
        running.clock.advance(31)
        # The session ran out: the server says so and closes the link.
        assert (await next_json(link, timeout=5, skip=("ping",)))["type"] == "error"
        await link.close()
        stale = await agent.open_link()
        assert (await next_json(stale))["type"] == "error"
        await stale.close()
        assert running.ctx.storage.latest_heartbeat(agent.device.device_id).transport == "WSS"

    run(tmp_path, certificate, scenario, Settings(session_seconds=30))


# Preview ---------------------------------------------------------------------------


async def next_binary(ws, timeout=3):
    while True:
        msg = await ws.receive(timeout=timeout)
        if msg.type == aiohttp.WSMsgType.BINARY:
            return msg.data
        assert msg.type == aiohttp.WSMsgType.TEXT, msg


def test_preview_is_requested_only_while_the_owning_parent_watches(tmp_path, certificate):
    async def scenario(running, http):
        mama = await signed_in(http, running, "mama")
        agent = await enrolled_agent(http, running, mama)
        link = await agent.open_link()
        assert (await next_json(link))["type"] == "authenticated"
        assert (await agent.poll())[1]["isRequested"] is False
        assert (await agent.upload(FRAME))[0] == 409

        page = await mama.watch_link(agent.device.device_id)
        await page.send_json({"type": "watch", "profile": "Default"})
        state = await next_json(link)
        assert (state["type"], state["enabled"], state["profile"]) == ("preview.state", True, "Default")
        assert (await agent.poll())[1] == {"isRequested": True, "profile": "Default"}

        # A frame over the link reaches the page with the agent's send time; an upload too.
        await link.send_bytes(preview_frame(agent.device.device_id, 1, 1280, 720, FRAME))
        message = await next_binary(page)
        head = int.from_bytes(message[:4], "big")
        meta = json.loads(message[4:4 + head])
        assert message[4 + head:] == FRAME
        assert (meta["sequence"], meta["width"], meta["height"]) == (1, 1280, 720) and meta["sentAtMs"] > 0
        assert (await agent.upload(FRAME))[0] == 200
        assert (await next_binary(page))[-len(FRAME):] == FRAME

        await page.send_json({"type": "watch", "profile": "FullScreen"})
        assert (await next_json(link))["profile"] == "FullScreen"
        await page.send_json({"type": "stop"})
        assert (await next_json(link))["enabled"] is False
        assert (await agent.poll())[1]["isRequested"] is False
        assert (await agent.upload(FRAME))[0] == 409

        # Signing out closes the page's socket and withdraws the request.
        await page.send_json({"type": "watch", "profile": "Default"})
        assert (await next_json(link))["enabled"] is True
        await mama.sign_out()
        closing = await page.receive(timeout=3)
        while closing.type == aiohttp.WSMsgType.TEXT:
            closing = await page.receive(timeout=3)
        assert (closing.type, closing.data) == (aiohttp.WSMsgType.CLOSE, 4401)
        assert (await next_json(link))["enabled"] is False
        assert (await agent.poll())[1]["isRequested"] is False
        await link.close()

        # Frames were passed on, never stored.
        for path in running.data_dir.rglob("*"):
            if path.is_file():
                assert b"frame-bytes-that-must-never-reach-the-disk" not in path.read_bytes(), path

    run(tmp_path, certificate, scenario)


# Pairing and what each parent sees -------------------------------------------------


def test_a_pairing_code_links_the_device_to_the_parent_who_redeems_it_once(tmp_path, certificate):
    async def scenario(running, http):
        async with client() as other_http:
            mama, tata = Browser(http, running.base), Browser(other_http, running.base)
            await mama.sign_in("mama")
            await tata.sign_in("tata")
            agent = await enrolled_agent(http, running, mama)
            assert await tata.device_ids() == []
            status, pairing = await agent.pairing_code()
            assert status == 200 and len(pairing["pairingCode"]) == 9
            assert (await tata.redeem("zzzz-zzzz"))[0] == 400
            status, text = await tata.redeem(pairing["pairingCode"].lower().replace("-", " "))
            assert status == 200 and "Urządzenie zostało powiązane z Twoim kontem." in text
            assert await tata.device_ids() == [agent.device.device_id]
            assert (await mama.redeem(pairing["pairingCode"]))[0] == 400, "a code works once"
            late = (await agent.pairing_code())[1]["pairingCode"]
            running.clock.advance(601)
            await mama.sign_in("mama")
            assert (await mama.redeem(late))[0] == 400, "an expired code"

    run(tmp_path, certificate, scenario, Settings(session_seconds=3600))


def test_a_parent_never_reaches_another_parents_device(tmp_path, certificate):
    async def scenario(running, http):
        async with client() as other_http:
            mama, tata = Browser(http, running.base), Browser(other_http, running.base)
            await mama.sign_in("mama")
            await tata.sign_in("tata")
            agent = await enrolled_agent(http, running, mama)
            await agent.heartbeat()
            device_id = agent.device.device_id
            status, text, _ = await tata.get(f"/devices/{device_id}")
            assert status == 404 and "PC-DZIECKA" not in text
            status, text, _ = await tata.get("/devices")
            assert device_id not in text and "PC-DZIECKA" not in text
            assert await tata.device_ids() == []
            with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
                await tata.watch_link(device_id)
            assert refused.value.status == 403
            # Mama's own page, but opened from another site: refused as well.
            with pytest.raises(aiohttp.WSServerHandshakeError):
                await mama.watch_link(device_id, origin="https://evil.example")
            status, text, _ = await mama.get(f"/devices/{device_id}")
            assert status == 200 and "PC-DZIECKA (Ola)" in text and "Minecraft" in text

    run(tmp_path, certificate, scenario)


# Sign-in and forms -----------------------------------------------------------------


def test_forms_without_their_anti_forgery_value_are_refused(tmp_path, certificate):
    async def scenario(running, http):
        mama = await signed_in(http, running, "mama")
        good = await mama.csrf()
        cases = [
            ("/enrolment-tokens", {}, None),
            ("/enrolment-tokens", {"csrf": good + "x"}, None),
            ("/enrolment-tokens", {"csrf": good}, "https://evil.example"),
            ("/pairing", {"code": "ABCD-EFGH"}, None),
            ("/logout", {"csrf": "nope"}, None),
        ]
        for path, form, origin in cases:
            status, _, _ = await mama.post(path, form, origin)
            assert status == 403, (path, form, origin)
        assert await mama.device_ids() == [], "still signed in"
        async with client() as fresh:
            stranger = Browser(fresh, running.base)
            status, _, _ = await stranger.post("/login", {"login": "mama", "password": "Sekretne-Haslo-1"})
            assert status == 403, "a login form needs its hidden value and cookie"
            assert await stranger.device_ids() == 401

    run(tmp_path, certificate, scenario)


def test_sign_in_cookies_and_the_login_throttle(tmp_path, certificate):
    async def scenario(running, http):
        mama = Browser(http, running.base)
        for _ in range(5):
            assert (await mama.sign_in("mama", "wrong-password"))[0] == 401
        status, text = await mama.sign_in("mama")
        assert status == 429 and "Zbyt wiele nieudanych prób" in text
        running.clock.advance(16 * 60)
        status, _, _ = await mama.get("/login")
        async with http.get(running.base + "/login") as page:
            csrf = CSRF.search(await page.text()).group(1)
        async with http.post(running.base + "/login", data={"csrf": csrf, "login": "mama",
                                                             "password": "Sekretne-Haslo-1"},
                             headers={"Origin": running.base}, allow_redirects=False) as answer:
            assert answer.status == 303
            cookie = next(v for k, v in answer.headers.items() if k == "Set-Cookie" and "brelmo_session" in v)
        assert all(flag in cookie for flag in ("HttpOnly", "Secure", "SameSite=Strict", "Path=/"))
        stored = running.ctx.storage.parent_by_login("mama").password_hash
        assert stored.startswith("scrypt$32768$8$1$") and "Sekretne" not in stored

    run(tmp_path, certificate, scenario)


def test_no_secret_reaches_the_log(tmp_path, certificate, caplog):
    caplog.set_level(logging.DEBUG)

    async def scenario(running, http):
        mama = Browser(http, running.base)
        await mama.sign_in("mama", "wrong-password")
        await mama.sign_in("mama")
        token = await mama.create_token()
        agent = Agent(http, running.base)
        await agent.register({"X-Agent-Bootstrap-Token": token})
        pairing = (await agent.pairing_code())[1]["pairingCode"]
        await mama.redeem(pairing)
        await agent.register(dict(Authorization="DeviceCredential " + new_device().credential))
        return [token, agent.token, agent.device.credential, pairing, "Sekretne-Haslo-1", "wrong-password"]

    secrets = run(tmp_path, certificate, scenario)
    assert caplog.records, "the server logs its events"
    for record in caplog.records:
        for secret in secrets:
            assert secret not in record.getMessage()
