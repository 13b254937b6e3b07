"""The agent's WinHTTP client (through tests/tools/http_probe.exe under Wine) against the test
server, a server that stalls or cuts its answers, and a small recording proxy."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

from agent_harness import BUILD_DIR, SOURCE_DIR, WINE_RUN

sys.path.insert(0, str(SOURCE_DIR / "server"))
from control import header, start_server  # noqa: E402

PROBE_EXE = BUILD_DIR / "http_probe.exe"
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy",
                   "ALL_PROXY")
HEARTBEAT = "/api/agent/heartbeat"


def probe_env(**variables):
    """The test's environment without the machine's proxy settings, plus the given ones."""
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    env.update(variables)
    return env


def run_probe(method, url, *options, env=None, timeout=90):
    done = subprocess.run([str(WINE_RUN), str(PROBE_EXE), method, url, *options], stdin=subprocess.DEVNULL,
                          capture_output=True, env=env or probe_env(), timeout=timeout)
    lines = done.stdout.decode("utf-8", "replace").strip().splitlines()
    assert lines, done.stderr.decode("utf-8", "replace")
    return json.loads(lines[-1])


@pytest.fixture(scope="module")
def server():
    with start_server() as s:
        yield s


@pytest.fixture
def fresh(server):
    server._call("POST", "/reset")
    return server


class RawServer:
    """Accepts connections on 127.0.0.1 and plays one scripted behaviour on each."""

    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.heads = []
        self.connections = []
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self._handle, args=(connection,), daemon=True).start()

    def _handle(self, connection):
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                data += chunk
            self.heads.append(data.split(b"\r\n\r\n", 1)[0].decode("latin-1"))
            self.behaviour(connection, self.heads[-1])
        except OSError:
            pass

    def close(self):
        self.stopping = True
        self.listener.close()
        for connection in self.connections:
            try:
                connection.close()
            except OSError:
                pass


@pytest.fixture
def raw_server():
    servers = []

    def make(behaviour):
        servers.append(RawServer(behaviour))
        return servers[-1]

    yield make
    for s in servers:
        s.close()


def stall(connection, head):
    time.sleep(30)


def stall_mid_body(connection, head):
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":")
    time.sleep(30)


def proxy_answer(connection, head):
    """A proxy that answers plain requests itself and refuses tunnels."""
    if head.startswith("CONNECT "):
        connection.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    else:
        body = b'{"proxied":true}'
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                           % (len(body), body))
    # Closing at once can reset the connection before the client has read the answer.
    time.sleep(1)


def test_sends_accept_and_the_given_headers_but_no_user_agent(fresh):
    fresh.script("heartbeat", {"status": 200, "json": {"ok": True}})
    result = run_probe("POST", fresh.base_url + HEARTBEAT, "--header", "Authorization", "Bearer secret-token",
                       "--header", "Content-Type", "application/json", "--body", "{}")
    assert result["outcome"] == "response"
    assert result["status"] == 200
    assert result["bodyRead"] == "Complete"
    assert json.loads(result["body"]) == {"ok": True}
    request = fresh.requests("heartbeat")[0]
    assert header(request, "Accept") == "*/*"
    assert header(request, "User-Agent") is None
    assert header(request, "Authorization") == "Bearer secret-token"
    assert header(request, "Cookie") is None
    assert request["body"] == "{}"


@pytest.mark.parametrize("size, read", [(16384, "Complete"), (16385, "TooLong")])
def test_reads_at_most_16384_body_bytes(fresh, size, read):
    fresh.script("heartbeat", {"status": 200, "body": "x" * size})
    result = run_probe("POST", fresh.base_url + HEARTBEAT, "--body", "{}")
    assert result["bodyRead"] == read
    assert result["bodyLength"] == min(size, 16385)


def test_a_redirect_is_returned_as_it_is_and_not_followed(fresh):
    fresh.script("heartbeat", {"status": 302, "headers": {"Location": fresh.base_url + "/api/agent/register"},
                               "json": {}})
    result = run_probe("POST", fresh.base_url + HEARTBEAT, "--body", "{}")
    assert result["status"] == 302
    assert result["bodyRead"] == "NotRead"
    assert [r["endpoint"] for r in fresh.requests()] == ["heartbeat"]


def test_a_body_cut_off_mid_way_is_a_failed_read(fresh):
    fresh.script("heartbeat", {"status": 200, "json": {"sessionToken": "x" * 200}, "drop": "mid-body"})
    result = run_probe("POST", fresh.base_url + HEARTBEAT, "--body", "{}")
    assert result["outcome"] == "response"
    assert result["bodyRead"] == "Failed"


def test_the_body_of_other_statuses_is_never_read(fresh):
    fresh.script("heartbeat", {"status": 401, "json": {"error": "x"}})
    result = run_probe("POST", fresh.base_url + HEARTBEAT, "--body", "{}")
    assert (result["status"], result["bodyRead"], result["bodyLength"]) == (401, "NotRead", 0)


def test_a_server_that_never_answers_is_given_up_after_10_seconds(raw_server):
    silent = raw_server(stall)
    result = run_probe("GET", f"http://127.0.0.1:{silent.port}/api/agent/preview-state")
    assert result["outcome"] == "failure"
    assert result["failure"] == "Timeout"
    assert 9500 <= result["elapsedMs"] <= 11500


def test_the_deadline_also_covers_the_body(raw_server):
    slow = raw_server(stall_mid_body)
    result = run_probe("GET", f"http://127.0.0.1:{slow.port}/api/agent/preview-state")
    assert result["outcome"] == "response"
    assert result["bodyRead"] == "Failed"
    assert 9500 <= result["elapsedMs"] <= 11500


def test_a_refused_connection_is_no_response():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    result = run_probe("GET", f"http://127.0.0.1:{port}/")
    assert (result["outcome"], result["failure"]) == ("failure", "NoResponse")
    assert result["osCode"] != 0  # the failure keeps WinHTTP's code (its value differs under Wine)
    assert result["elapsedMs"] < 6000


def test_a_header_value_with_a_line_break_is_refused_before_sending(fresh):
    result = run_probe("POST", fresh.base_url + HEARTBEAT, "--header", "X-Agent-Bootstrap-Token",
                       "abc\r\nX-Injected: 1", "--body", "{}")
    assert (result["outcome"], result["failure"], result["osCode"]) == ("failure", "InvalidRequest", 0)
    assert fresh.requests() == []


def test_an_ipv6_loopback_literal_is_reached(fresh):
    result = run_probe("POST", f"http://[::1]:{fresh.port}{HEARTBEAT}", "--body", "{}")
    if result["outcome"] == "failure" and not fresh.requests():
        pytest.skip("no IPv6 loopback on this machine")
    assert result["outcome"] == "response"


@pytest.mark.parametrize("variable", ["HTTP_PROXY", "http_proxy"])
def test_plain_http_goes_through_the_proxy_of_the_environment(raw_server, variable):
    proxy = raw_server(proxy_answer)
    result = run_probe("GET", "http://brelmo-proxy-test.invalid:8080/api/agent/preview-state?deviceId=x",
                       env=probe_env(**{variable: f"http://127.0.0.1:{proxy.port}"}))
    assert result["status"] == 200
    assert json.loads(result["body"]) == {"proxied": True}
    assert proxy.heads[0].startswith(
        "GET http://brelmo-proxy-test.invalid:8080/api/agent/preview-state?deviceId=x HTTP/1.1")


def test_https_is_tunnelled_through_the_https_proxy(raw_server):
    proxy = raw_server(proxy_answer)
    result = run_probe("GET", "https://brelmo-proxy-test.invalid/api/agent/preview-state",
                       env=probe_env(HTTPS_PROXY=f"127.0.0.1:{proxy.port}", HTTP_PROXY="http://127.0.0.1:9"))
    assert proxy.heads and proxy.heads[0].startswith("CONNECT brelmo-proxy-test.invalid:443 HTTP/1.1")
    assert result["outcome"] == "failure" or result["status"] != 200


def test_no_proxy_and_loopback_hosts_are_reached_directly(fresh, raw_server):
    proxy = raw_server(proxy_answer)
    excluded = run_probe("GET", "http://brelmo-proxy-test.invalid:8080/x",
                         env=probe_env(HTTP_PROXY=f"http://127.0.0.1:{proxy.port}", NO_PROXY="example.org,.invalid"))
    assert excluded["outcome"] == "failure"  # resolving .invalid fails: the request went direct
    loopback = run_probe("POST", fresh.base_url + HEARTBEAT, "--body", "{}",
                         env=probe_env(HTTP_PROXY=f"http://127.0.0.1:{proxy.port}"))
    assert loopback["outcome"] == "response"
    assert len(fresh.requests("heartbeat")) == 1
    assert proxy.heads == []


def test_a_proxy_of_an_unusable_kind_fails_the_request_instead_of_going_around_it(fresh):
    result = run_probe("GET", "http://brelmo-proxy-test.invalid:8080/x",
                       env=probe_env(HTTP_PROXY="socks5://127.0.0.1:1080"))
    assert (result["outcome"], result["failure"]) == ("failure", "NoResponse")


def test_a_certificate_from_an_unknown_authority_fails_before_any_request():
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["bash", str(SOURCE_DIR / "server" / "make_test_ca.sh"), work], check=True,
                       stdout=subprocess.DEVNULL)
        with start_server(tls_cert=Path(work) / "server.pem", tls_key=Path(work) / "server.key",
                          ca_file=Path(work) / "ca.pem") as server:
            result = run_probe("POST", server.base_url + HEARTBEAT, "--body", "{}")
            assert (result["outcome"], result["failure"]) == ("failure", "NoResponse")
            assert server.requests() == []
