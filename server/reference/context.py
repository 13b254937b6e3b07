"""The reference server's shared parts, handed to every handler through the application."""

import logging
import secrets
from dataclasses import dataclass, field

from aiohttp import web

from .clock import SystemClock
from .live import PreviewHub
from .security import LoginThrottle

LOG = logging.getLogger("brelmo.server")


@dataclass
class Settings:
    session_seconds: float = 1800          # agent session lifetime
    pairing_seconds: float = 600           # pairing code validity
    enrolment_hours: float = 24            # enrolment token validity
    web_session_hours: float = 12          # a parent's sign-in
    keep_days: int = 30                    # heartbeats kept
    ping_seconds: float = 25               # JSON pings on agent links; the agent gives up after 70 s
    online_seconds: float = 15             # a device without a heartbeat for longer is offline


@dataclass
class ServerContext:
    storage: object
    settings: Settings = field(default_factory=Settings)
    clock: object = field(default_factory=SystemClock)
    hub: PreviewHub = field(default_factory=PreviewHub)
    throttle: LoginThrottle = None
    server_key: bytes = None

    def __post_init__(self):
        if self.throttle is None:
            self.throttle = LoginThrottle(self.clock)
        if self.server_key is None:
            self.server_key = self.storage.setting_or_create("server_key", lambda: secrets.token_bytes(32))


CONTEXT = web.AppKey("brelmo_context", ServerContext) if hasattr(web, "AppKey") else "brelmo_context"


def context_of(request):
    return request.app[CONTEXT]
