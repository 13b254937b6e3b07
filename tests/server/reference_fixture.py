"""The reference server in the test's own process, over TLS (and plain http beside it), with a
manual clock; a parent's browser and an agent as aiohttp clients."""

import contextlib
import re
from dataclasses import dataclass
from pathlib import Path

import aiohttp
from aiohttp import web

from agent_requests import Agent
from listen import start_sites
from reference import security, tls
from reference.app import build_app
from reference.clock import ManualClock
from reference.context import ServerContext, Settings
from reference.storage import Storage

CSRF = re.compile(r'name="csrf" value="([^"]+)"')
TOKEN = re.compile(r'<code id="enrolment-token">([^<]+)</code>')
PASSWORDS = {"mama": "Sekretne-Haslo-1", "tata": "Inne-Haslo-22"}


@dataclass
class Running:
    ctx: ServerContext
    data_dir: Path
    base: str          # https://localhost:PORT
    plain: str         # http://localhost:PORT2, the same application without TLS
    clock: ManualClock

    def parent_id(self, login):
        return self.ctx.storage.parent_by_login(login).id


@contextlib.asynccontextmanager
async def reference_server(data_dir, certificate, settings=None, parents=PASSWORDS):
    clock = ManualClock()
    storage = Storage(data_dir)
    for login, password in parents.items():
        storage.add_parent(login, security.hash_password(password), clock.now())
    ctx = ServerContext(storage=storage, settings=settings or Settings(), clock=clock)
    runner = web.AppRunner(build_app(ctx), access_log=None, handle_signals=False)
    await runner.setup()
    try:
        port = await start_sites(runner, ["127.0.0.1"], 0, tls.server_context(*certificate[:2]), True, 0.5)
        plain_port = await start_sites(runner, ["127.0.0.1"], 0, None, True, 0.5)
        yield Running(ctx, Path(data_dir), f"https://localhost:{port}", f"http://localhost:{plain_port}", clock)
    finally:
        await runner.cleanup()
        storage.close()


def client():
    # The test trusts its own server; certificate checks are the agent's and the browser's tests.
    return aiohttp.ClientSession(connector=aiohttp.TCPConnector(ssl=False),
                                 cookie_jar=aiohttp.CookieJar(unsafe=True))


class Browser:
    """A parent's browser: cookies, forms with their hidden values, the Origin header."""

    def __init__(self, http, base):
        self.http, self.base = http, base
        self.origin = base

    async def get(self, path, **options):
        async with self.http.get(self.base + path, allow_redirects=options.pop("allow_redirects", True),
                                 **options) as answer:
            return answer.status, await answer.text(), answer

    async def post(self, path, form, origin=None):
        headers = {"Origin": origin or self.origin}
        async with self.http.post(self.base + path, data=form, headers=headers) as answer:
            return answer.status, await answer.text(), answer

    async def csrf(self, path="/add"):
        status, text, _ = await self.get(path)
        assert status == 200, text
        return CSRF.search(text).group(1)

    async def sign_in(self, login, password=None):
        status, text, _ = await self.get("/login")
        form = {"csrf": CSRF.search(text).group(1), "login": login,
                "password": PASSWORDS.get(login) if password is None else password}
        status, text, answer = await self.post("/login", form)
        return status, text

    async def sign_out(self):
        return await self.post("/logout", {"csrf": await self.csrf("/devices")})

    async def create_token(self):
        status, text, _ = await self.post("/enrolment-tokens", {"csrf": await self.csrf()})
        assert status == 200, text
        return TOKEN.search(text).group(1)

    async def redeem(self, code):
        status, text, _ = await self.post("/pairing", {"csrf": await self.csrf(), "code": code})
        return status, text

    async def device_ids(self):
        async with self.http.get(self.base + "/api/parent/devices") as answer:
            if answer.status != 200:
                return answer.status
            return [view["id"] for view in (await answer.json())["devices"]]

    async def watch_link(self, device_id, origin=None):
        url = self.base.replace("https://", "wss://") + f"/ws/parent/{device_id}"
        return await self.http.ws_connect(url, origin=origin or self.origin)


async def signed_in(http, running, login):
    """A browser in which the parent `login` has signed in with their password."""
    browser = Browser(http, running.base)
    await browser.sign_in(login)
    return browser


async def enrolled_agent(http, running, browser):
    """A new agent enrolled with a token that browser's parent created."""
    agent = Agent(http, running.base)
    status, _ = await agent.register({"X-Agent-Bootstrap-Token": await browser.create_token()})
    assert status == 200
    return agent
