"""Runs the TLS and socket stream tests of win32_tests.exe against local WebSocket servers:
one wss server with a certificate from a test authority, one with a certificate from an
authority nobody trusts, one plain ws server, and a proxy in front of the first that cuts
every TLS record across the client's read time-outs. Wine takes its trusted roots from the
host's store, so the test authority is added there for the run and removed afterwards."""
import asyncio
import os
import socket
import ssl
import subprocess
import tempfile
import threading
from pathlib import Path

import pytest
from aiohttp import WSMsgType, web

from agent_harness import BUILD_DIR, WINE_RUN, prefix_trusts, make_authority

TESTS_EXE = BUILD_DIR / "win32_tests.exe"


async def websocket_handler(request):
    ws = web.WebSocketResponse(max_msg_size=4 * 1024 * 1024)
    await ws.prepare(request)
    async for msg in ws:
        if msg.type == WSMsgType.TEXT:
            command, _, rest = msg.data.partition(":")
            if command == "echo":
                await ws.send_str(rest)
            elif command == "delay":
                milliseconds, _, text = rest.partition(":")
                await asyncio.sleep(int(milliseconds) / 1000)
                await ws.send_str(text)
            elif command == "big":
                await ws.send_str("b" * int(rest))
        elif msg.type == WSMsgType.BINARY:
            await ws.send_str(f"binary:{len(msg.data)}:{sum(msg.data)}")
    return ws


def loopback_sockets():
    """Listening sockets on 127.0.0.1 and, when the machine has it, ::1, on one port:
    the agent connects to the first address "localhost" resolves to, whichever it is."""
    v4 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    v4.bind(("127.0.0.1", 0))
    port = v4.getsockname()[1]
    sockets = [v4]
    try:
        v6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        v6.bind(("::1", port))
        sockets.append(v6)
    except OSError:
        pass
    for s in sockets:
        s.listen(16)
    return port, sockets


def whole(data):
    return (data,)


def in_three(data):
    """The first cut falls inside the 5-byte TLS record header."""
    return data[:3], data[3:len(data) // 2], data[len(data) // 2:]


async def forward(reader, writer, cut=whole, pause=0.0):
    """Passes bytes on, each piece read cut as cut says and followed by pause seconds."""
    try:
        while data := await reader.read(65536):
            for piece in filter(None, cut(data)):
                writer.write(piece)
                await writer.drain()
                if pause:
                    await asyncio.sleep(pause)
    except ConnectionError:
        pass
    finally:
        writer.close()


class Servers:
    def __init__(self, trusted_dir, untrusted_dir):
        self.loop = asyncio.new_event_loop()
        self.ports = {}
        self.contexts = {
            "trusted": self._context(trusted_dir),
            "untrusted": self._context(untrusted_dir),
            "plain": None,
        }
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.runner = None

    @staticmethod
    def _context(directory):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(directory / "server.pem", directory / "server.key")
        return context

    async def _start(self):
        app = web.Application()
        app.router.add_get("/ws/agent", websocket_handler)
        self.runner = web.AppRunner(app)
        await self.runner.setup()
        for name, context in self.contexts.items():
            port, sockets = loopback_sockets()
            self.ports[name] = port
            for s in sockets:
                await web.SockSite(self.runner, s, ssl_context=context).start()
        self.ports["trickle"], sockets = loopback_sockets()
        for s in sockets:
            await asyncio.start_server(self._trickle_to_trusted, sock=s)
        self.ports["drip"], sockets = loopback_sockets()
        for s in sockets:
            await asyncio.start_server(self._drip_to_trusted, sock=s)
        self.ports["mute"], sockets = loopback_sockets()
        for s in sockets:
            await asyncio.start_server(self._mute, sock=s)

    async def _trickle_to_trusted(self, client_reader, client_writer):
        client_writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.ports["trusted"])
        # The server's bytes come in three pieces 50 ms apart: longer than the client's 30-ms read
        # time-out, so its records arrive across several time-outs.
        await asyncio.gather(forward(client_reader, server_writer),
                             forward(server_reader, client_writer, cut=in_three, pause=0.05))

    async def _drip_to_trusted(self, client_reader, client_writer):
        client_writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.ports["trusted"])
        # The handshakes pass at full speed; once the client has sent its second application
        # record (the upgrade request was the first), the server's bytes come one every 20 ms.
        dripping = asyncio.Event()
        await asyncio.gather(self._count_records(client_reader, server_writer, dripping),
                             self._drip(server_reader, client_writer, dripping))

    @staticmethod
    async def _count_records(reader, writer, dripping):
        buffered, application_records = b"", 0
        try:
            while data := await reader.read(65536):
                buffered += data
                while len(buffered) >= 5 and len(buffered) >= 5 + int.from_bytes(buffered[3:5], "big"):
                    if buffered[0] == 0x17:
                        application_records += 1
                    buffered = buffered[5 + int.from_bytes(buffered[3:5], "big"):]
                if application_records >= 2:
                    dripping.set()
                writer.write(data)
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    @staticmethod
    async def _drip(reader, writer, dripping):
        try:
            while data := await reader.read(65536):
                if not dripping.is_set():
                    writer.write(data)
                    await writer.drain()
                    continue
                for byte in data:
                    writer.write(bytes([byte]))
                    await writer.drain()
                    await asyncio.sleep(0.02)
        except ConnectionError:
            pass
        finally:
            writer.close()

    @staticmethod
    async def _mute(reader, writer):
        # Takes the connection and never answers.
        await reader.read()
        writer.close()

    def __enter__(self):
        self.thread.start()
        asyncio.run_coroutine_threadsafe(self._start(), self.loop).result(timeout=30)
        return self

    def __exit__(self, *exc):
        asyncio.run_coroutine_threadsafe(self.runner.cleanup(), self.loop).result(timeout=30)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(timeout=10)


@pytest.mark.skipif(not TESTS_EXE.exists(), reason="win32_tests.exe is not built")
def test_tls_and_socket_streams_under_wine():
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        make_authority(work / "trusted")
        make_authority(work / "untrusted")
        with Servers(work / "trusted", work / "untrusted") as servers, prefix_trusts(work / "trusted" / "ca.crt"):
            env = dict(os.environ)
            env.update({
                "BRELMO_TLS_TEST_TRUSTED_PORT": str(servers.ports["trusted"]),
                "BRELMO_TLS_TEST_UNTRUSTED_PORT": str(servers.ports["untrusted"]),
                "BRELMO_TLS_TEST_PLAIN_PORT": str(servers.ports["plain"]),
                "BRELMO_TLS_TEST_TRICKLE_PORT": str(servers.ports["trickle"]),
                "BRELMO_TLS_TEST_DRIP_PORT": str(servers.ports["drip"]),
                "BRELMO_TLS_TEST_MUTE_PORT": str(servers.ports["mute"]),
            })
            # Output goes to a file: Wine's background processes inherit the standard
            # streams, and a pipe would keep this test waiting for them.
            output_path = work / "output.txt"
            with open(output_path, "wb") as output:
                done = subprocess.run(
                    [str(WINE_RUN), str(TESTS_EXE), "--gtest_filter=TlsStream.*:LinkStream.*:SocketStream.*"],
                    stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, env=env, timeout=600)
            text = output_path.read_text(errors="replace")
    assert done.returncode == 0, text
    assert "[  SKIPPED ]" not in text, text
    assert "[  PASSED  ] 10 tests." in text, text
