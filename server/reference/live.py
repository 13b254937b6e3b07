"""What lives only in memory: the agents' open links, the parents' preview pages, and from
them whether a device's preview is requested. Frames pass through here to the pages and are
never stored."""

import asyncio
import json
import struct
from dataclasses import dataclass, field

FULL_SCREEN = "FullScreen"
DEFAULT_PROFILE = "Default"


@dataclass(eq=False)
class AgentLink:
    device_id: str
    ws: object
    session_hash: bytes
    pushed: tuple = None          # the (requested, profile) the agent was last told


@dataclass(eq=False)
class Watcher:
    """One open preview page of a signed-in parent."""
    device_id: str
    parent_id: int
    web_session_hash: bytes
    ws: object
    profile: str = None           # None: not asking for frames
    sending: bool = False         # a frame is on its way to this page
    frames_sent: int = 0
    frames_dropped: int = 0
    closed: asyncio.Event = field(default_factory=asyncio.Event)


def preview_state_message(requested, profile):
    return json.dumps({"enabled": requested, "profile": profile, "protocolVersion": 1,
                       "type": "preview.state"}, separators=(",", ":"), sort_keys=True)


def page_frame_message(meta, jpeg):
    """One binary message for the page: 4-byte big-endian length, JSON metadata, the JPEG."""
    head = json.dumps(meta, separators=(",", ":")).encode("utf-8")
    return struct.pack(">I", len(head)) + head + jpeg


@dataclass
class PreviewHub:
    links: dict = field(default_factory=dict)       # device id -> AgentLink
    watchers: dict = field(default_factory=dict)    # device id -> set of Watcher
    sends: set = field(default_factory=set)         # frame sends in flight (the loop keeps weak references)

    def request_of(self, device_id):
        """(requested, profile): requested while at least one owning parent's page asks;
        the larger profile wins when pages disagree."""
        profiles = [w.profile for w in self.watchers.get(device_id, ()) if w.profile is not None]
        if not profiles:
            return False, DEFAULT_PROFILE
        return True, FULL_SCREEN if FULL_SCREEN in profiles else DEFAULT_PROFILE

    async def tell_agent(self, device_id, force=False):
        """Sends "preview.state" over the device's link when the request changed."""
        link = self.links.get(device_id)
        if link is None:
            return
        state = self.request_of(device_id)
        if state == link.pushed and not force:
            return
        link.pushed = state
        try:
            await link.ws.send_str(preview_state_message(*state))
        except (ConnectionError, RuntimeError):
            pass

    # Agent links ------------------------------------------------------------

    async def attach_link(self, link):
        """The newest link of a device wins; an older one is closed."""
        previous = self.links.get(link.device_id)
        self.links[link.device_id] = link
        if previous is not None and previous is not link:
            await previous.ws.close(code=1000)
        requested, profile = self.request_of(link.device_id)
        link.pushed = (False, DEFAULT_PROFILE)
        if requested:
            await self.tell_agent(link.device_id)

    def detach_link(self, link):
        if self.links.get(link.device_id) is link:
            del self.links[link.device_id]

    def link_online(self, device_id):
        return device_id in self.links

    # Parent pages -----------------------------------------------------------

    def add_watcher(self, watcher):
        self.watchers.setdefault(watcher.device_id, set()).add(watcher)

    async def remove_watcher(self, watcher):
        group = self.watchers.get(watcher.device_id)
        if group is not None:
            group.discard(watcher)
            if not group:
                del self.watchers[watcher.device_id]
        await self.tell_agent(watcher.device_id)

    async def set_profile(self, watcher, profile):
        watcher.profile = profile
        await self.tell_agent(watcher.device_id)

    def all_watchers(self):
        return [w for group in self.watchers.values() for w in group]

    @staticmethod
    async def close_watcher(watcher, code, reason=b""):
        """Closes a page's socket from outside its handler (sign-out, ended sign-in)."""
        try:
            await watcher.ws.close(code=code, message=reason)
        finally:
            watcher.closed.set()

    # Frames -----------------------------------------------------------------

    def relay(self, device_id, meta, jpeg):
        """Hands a frame to every page that asks for it. A page still busy with the previous
        frame skips this one: the newest picture matters, not every picture."""
        delivered = 0
        for watcher in list(self.watchers.get(device_id, ())):
            if watcher.profile is None:
                continue
            if watcher.sending:
                watcher.frames_dropped += 1
                continue
            watcher.sending = True
            task = asyncio.ensure_future(self._send(watcher, page_frame_message(meta, jpeg)))
            self.sends.add(task)
            task.add_done_callback(self.sends.discard)
            delivered += 1
        return delivered

    @staticmethod
    async def _send(watcher, data):
        try:
            await watcher.ws.send_bytes(data)
            watcher.frames_sent += 1
        except (ConnectionError, RuntimeError):
            pass
        finally:
            watcher.sending = False
