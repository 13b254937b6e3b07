"""The real agent in test-agent mode against the test server: registration, the first
heartbeat, exactly one pairing code, both transports, and a daily log free of secrets."""
import json
import re
import sys

import pytest

from agent_harness import (SOURCE_DIR, prefix_trusts, isolated_agent_env, log_events,
                           make_authority, read_logs, start_agent, windows_path)

sys.path.insert(0, str(SOURCE_DIR / "server"))
from control import header, start_server  # noqa: E402

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d INFO [A-Z][A-Za-z]*\.[A-Za-z]+$")


def run_test_agent(directory, server, seconds, *options):
    """Runs the agent for `seconds` and returns its data directory and status lines."""
    data_dir = directory / "agent-data"
    process = start_agent(["--test-agent", server.base_url, windows_path(data_dir), str(seconds), *options],
                          env=isolated_agent_env(directory))
    out, err = process.communicate(timeout=seconds + 120)
    assert process.returncode == 0, err.decode("utf-8", "replace")
    lines = [json.loads(line) for line in out.decode("utf-8").splitlines()]
    assert lines, "no status line"
    return data_dir, lines


def first_index(lines, predicate):
    return next((i for i, line in enumerate(lines) if predicate(line)), None)


@pytest.fixture(scope="module")
def link_run(tmp_path_factory):
    """One run over the WebSocket link, shared by the tests that only look at its results."""
    with start_server() as server:
        data_dir, lines = run_test_agent(tmp_path_factory.mktemp("link"), server, 16)
        yield server, data_dir, lines


def test_registers_then_shows_connected_after_the_first_heartbeat(link_run):
    server, _, lines = link_run
    assert lines[0]["connected"] is False
    connected = first_index(lines, lambda line: line["connected"])
    assert connected is not None, lines
    register = server.requests("register")[0]
    credential = header(register, "Authorization")
    assert re.fullmatch(r"DeviceCredential [A-Za-z0-9+/]{43}=", credential)
    assert json.loads(register["body"]) == {"deviceId": lines[0]["deviceId"], "protocolVersion": 1}
    assert header(register, "X-Agent-Bootstrap-Token") is None
    heartbeats = [m for m in server.ws_messages("in") if m.get("messageType") == "heartbeat"]
    assert heartbeats, "no heartbeat reached the server"
    assert not server.problems(), server.problems()


def test_the_link_carries_the_session(link_run):
    server, data_dir, lines = link_run
    assert any(line["transport"] == "WSS" for line in lines)
    assert server.requests("heartbeat") == []
    heartbeats = [m for m in server.ws_messages("in") if m.get("messageType") == "heartbeat"]
    assert len(heartbeats) >= 2
    events = log_events(data_dir)
    assert events.count("Connection.Authenticated") == 1
    assert events.count("Connection.WssConnected") == 1
    assert "Connection.HttpFallback" not in events


def test_asks_for_exactly_one_pairing_code_and_shows_it(link_run):
    server, _, lines = link_run
    assert len(server.requests("pairing-code")) == 1
    issued = server._call("GET", "/state")["pairingCodes"]
    assert len(issued) == 1
    shown = first_index(lines, lambda line: line["pairingCode"] == issued[0]["pairingCode"])
    assert shown is not None, lines
    assert shown > first_index(lines, lambda line: line["connected"])


def test_the_daily_log_holds_no_token_code_identifier_or_address(link_run):
    server, data_dir, lines = link_run
    log_text = "\n".join(read_logs(data_dir))
    authenticate = next(m for m in server.ws_messages("in") if m.get("messageType") == "authenticate")
    secrets = {
        "session token": json.loads(authenticate["text"])["sessionToken"],
        "credential": header(server.requests("register")[0], "Authorization").split(" ", 1)[1],
        "pairing code": server._call("GET", "/state")["pairingCodes"][0]["pairingCode"],
        "device id": lines[0]["deviceId"],
        "device id without hyphens": lines[0]["deviceId"].replace("-", ""),
        "host": "localhost",
        "port": f":{server.port}",
    }
    for what, text in secrets.items():
        assert text not in log_text, what
    for line in read_logs(data_dir):
        assert LOG_LINE.match(line), line


def test_http_only_never_uses_the_link(tmp_path):
    with start_server() as server:
        data_dir, lines = run_test_agent(tmp_path, server, 14, "--http-only")
        assert all(line["transport"] != "WSS" for line in lines)
        assert any(line["connected"] and line["transport"] == "HTTPS" for line in lines), lines
        assert server.requests("ws") == []
        beats = server.requests("heartbeat")
        polls = server.requests("preview-state")
        assert len(beats) >= 2
        assert len(polls) >= len(beats) - 1
        gaps = [b["monotonic"] - a["monotonic"] for a, b in zip(beats, beats[1:])]
        assert all(4.9 <= gap <= 6.0 for gap in gaps), gaps
        assert not server.problems(), server.problems()
    assert "Connection.HttpFallback" not in log_events(data_dir)


def test_a_refused_link_falls_back_to_https(tmp_path):
    with start_server() as server:
        server.script("ws", {"status": 403, "json": {"error": "no links today"}, "times": 10})
        data_dir, lines = run_test_agent(tmp_path, server, 12)
        assert all(line["transport"] != "WSS" for line in lines)
        assert any(line["connected"] and line["transport"] == "HTTPS" for line in lines), lines
        assert len(server.requests("heartbeat")) >= 2
    events = log_events(data_dir)
    assert events.count("Connection.HttpFallback") == 1  # the next attempt would come after 30 s
    assert "Connection.WssConnected" not in events


def test_over_https_and_wss_with_the_enrolment_token(tmp_path):
    """The server also asks for an optional client certificate, as reverse proxies often do:
    the requests and the link carry on without one."""
    authority = tmp_path / "authority"
    make_authority(authority)
    with prefix_trusts(authority / "ca.crt"), \
            start_server("--bootstrap-token", "enrol-42", "--request-client-cert", tls_cert=authority / "server.pem",
                         tls_key=authority / "server.key", ca_file=authority / "ca.pem") as server:
        data_dir = tmp_path / "agent-data"
        env = isolated_agent_env(tmp_path, {"BRELMO_AGENT_BOOTSTRAP_TOKEN": "  enrol-42\t"})
        process = start_agent(["--test-agent", server.base_url, windows_path(data_dir), "12"], env=env)
        out, err = process.communicate(timeout=150)
        assert process.returncode == 0, err.decode("utf-8", "replace")
        lines = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        assert any(line["connected"] and line["transport"] == "WSS" for line in lines), lines
        register = server.requests("register")[0]
        assert register["secure"]
        assert header(register, "X-Agent-Bootstrap-Token") == "enrol-42"
        assert not server.problems(), server.problems()
