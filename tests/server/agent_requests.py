"""Well-formed agent requests, built the way the agent builds them, for
driving the test server from its own tests."""

import asyncio
import base64
import json
import os
import struct
import time
import uuid
from dataclasses import dataclass

import aiohttp


def wire(value):
    """Compact JSON with members in byte order, as the agent writes it."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)


def new_device():
    return Device(device_id=str(uuid.uuid4()),
                  credential=base64.b64encode(os.urandom(32)).decode("ascii"))


def heartbeat_status(device_id, **changes):
    status = {
        "activeProcessName": "minecraft.exe",
        "activeWindowTitle": "Minecraft 1.20 \u2013 \u0141\u00f3d\u017a",
        "agentVersion": "1.0.2", "applicationType": "Game", "computerName": "PC-DZIECKA",
        "currentUser": "Ola", "deviceId": device_id, "foregroundDuration": "00:01:02.5000000",
        "foregroundSinceUtc": "2025-03-14T09:25:51.089Z", "friendlyApplicationName": "Minecraft",
        "gameConfidence": 95, "protocolVersion": 1,
        "screen": {"activeMonitor": "DISPLAY1", "height": 1080, "isPrimaryMonitor": True,
                   "width": 1920},
        "timestampUtc": "2025-03-14T09:26:53.589793200Z",
    }
    status.update(changes)
    return status


def jpeg_header_only(width, height):
    """SOI, a JFIF segment and a baseline frame header: all the server reads."""
    jfif = b"\xff\xe0" + struct.pack(">H", 16) + b"JFIF\x00\x01\x02\x00\x00\x01\x00\x01\x00\x00"
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, height, width, 3) + bytes(9)
    return b"\xff\xd8" + jfif + sof + b"\xff\xd9"


def preview_frame(device_id, sequence, width, height, jpeg=None, magic=b"PCF1"):
    jpeg = jpeg if jpeg is not None else jpeg_header_only(width, height)
    header = struct.pack(">4sHH16sQqII", magic, 1, 1, uuid.UUID(device_id).bytes_le, sequence,
                         int(time.time() * 1000), width, height)
    return header + jpeg


@dataclass
class Device:
    device_id: str
    credential: str


class Agent:
    """One agent's HTTP calls; answers come back as (status, JSON or None)."""

    def __init__(self, http, base, device=None):
        self.http, self.base = http, base
        self.device = device or new_device()
        self.token = None

    async def call(self, method, path, body=None, headers=None, raw=None, query=True):
        headers = dict(headers or {})
        if self.token and "Authorization" not in headers:
            headers["Authorization"] = f"Bearer {self.token}"
        if body is not None:
            raw = wire(body).encode("utf-8")
            headers.setdefault("Content-Type", "application/json")
        params = {"deviceId": self.device.device_id} if query else None
        async with self.http.request(method, self.base + path, data=raw, headers=headers,
                                     params=params) as answer:
            data = await answer.read()
            try:
                return answer.status, json.loads(data) if data else None
            except ValueError:
                return answer.status, data

    async def register(self, headers=None):
        status, value = await self.call(
            "POST", "/api/agent/register",
            {"deviceId": self.device.device_id, "protocolVersion": 1},
            headers=dict({"Authorization": f"DeviceCredential {self.device.credential}"},
                         **(headers or {})), query=False)
        if status == 200:
            self.token = value["sessionToken"]
        return status, value

    async def heartbeat(self, status=None):
        return await self.call("POST", "/api/agent/heartbeat",
                               {"status": status or heartbeat_status(self.device.device_id)},
                               query=False)

    async def poll(self):
        return await self.call("GET", "/api/agent/preview-state")

    async def pairing_code(self):
        return await self.call("POST", "/api/agent/pairing-code",
                               {"deviceId": self.device.device_id, "protocolVersion": 1},
                               query=False)

    async def upload(self, jpeg):
        return await self.call("POST", "/api/agent/preview-frame", raw=jpeg,
                               headers={"Content-Type": "image/jpeg"})

    async def open_link(self, authenticate=True):
        ws = await self.http.ws_connect(self.base.replace("http", "ws", 1) + "/ws/agent",
                                        autoping=False)
        if authenticate:
            await ws.send_str(wire({"deviceId": self.device.device_id, "protocolVersion": 1,
                                    "role": "agent", "sessionToken": self.token,
                                    "type": "authenticate"}))
        return ws


async def next_json(ws, timeout=3, skip=()):
    """The next text message as JSON, passing over messages whose type is in skip."""
    while True:
        msg = await ws.receive(timeout=timeout)
        assert msg.type == aiohttp.WSMsgType.TEXT, msg
        value = json.loads(msg.data)
        if value.get("type") not in skip:
            return value


async def raw_link(port):
    """A WebSocket opened by hand, for frames a well-behaved client never sends."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    key = base64.b64encode(os.urandom(16)).decode("ascii")
    writer.write((f"GET /ws/agent HTTP/1.1\r\nHost: localhost:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n").encode("ascii"))
    head = await reader.readuntil(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 101"), head
    return reader, writer


def text_frame(text, mask=None):
    payload = text.encode("utf-8")
    mask_bit = 0 if mask is None else 0x80
    if len(payload) < 126:
        head = bytes([0x81, mask_bit | len(payload)])
    else:
        head = bytes([0x81, mask_bit | 126]) + struct.pack(">H", len(payload))
    if mask is None:
        return head + payload
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
