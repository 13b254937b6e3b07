"""Puts the reference server together: the agent API, the agent and parent WebSockets, the
parent's pages and the housekeeping tasks. There is no scripting or control API here."""

import asyncio
import contextlib

from aiohttp import web

from . import agent_api, agent_link, parent_link, parent_web
from .context import CONTEXT, LOG

PRUNE_SECONDS = 24 * 3600
# Frames of up to 1.4 MB arrive as one upload.
LARGEST_REQUEST = 2 * 1024 * 1024


async def prune_daily(ctx):
    while True:
        removed = ctx.storage.prune(ctx.clock.now(), ctx.settings.keep_days)
        LOG.info("housekeeping: %d old heartbeats removed", removed)
        await asyncio.sleep(PRUNE_SECONDS)


def build_app(ctx):
    app = web.Application(client_max_size=LARGEST_REQUEST, middlewares=[parent_web.security_headers])
    app[CONTEXT] = ctx
    agent_api.add_routes(app)
    agent_link.add_routes(app)
    parent_web.add_routes(app)
    parent_link.add_routes(app)

    async def start_tasks(app):
        app["tasks"] = [asyncio.ensure_future(prune_daily(ctx)),
                        asyncio.ensure_future(parent_link.sweep_watchers(ctx))]

    async def stop(app):
        for task in app["tasks"]:
            task.cancel()
        for link in list(ctx.hub.links.values()):
            with contextlib.suppress(ConnectionError, RuntimeError):
                await link.ws.close(code=1001)
        for watcher in ctx.hub.all_watchers():
            with contextlib.suppress(ConnectionError, RuntimeError):
                await watcher.ws.close(code=1001)

    app.on_startup.append(start_tasks)
    app.on_shutdown.append(stop)
    return app
