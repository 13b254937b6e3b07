"""The real agent's WebSocket link against aiohttp's implementation in the test server, scripted
step by step: a late or unusual "authenticated", fragmented messages with ping frames between the
pieces, messages over the size limit, "error" and text that is not JSON."""
import json
import sys

from agent_harness import SOURCE_DIR, BackgroundAgent

sys.path.insert(0, str(SOURCE_DIR / "server"))
from control import start_server  # noqa: E402

# The server's own keep-alive "ping" messages would only blur what each test counts.
SILENT = ("--ws-ping-seconds", "0")


def ws_entry(server, direction, since=0, timeout=30, link=None, message=None, frame=None):
    """The first recorded WebSocket entry in direction ("in", "out" or "event") from sequence
    number since on: a text message of type message, or an entry of type frame ("pong",
    "closed", ...), on link if given."""
    def matches(entry):
        if link is not None and entry["link"] != link:
            return False
        if message is not None:
            return entry["type"] == "text" and entry.get("messageType") == message
        return entry["type"] == frame
    return server.wait_for(matches, timeout=timeout, since=since, kind="ws", direction=direction)


def link_entries(server, link, direction=None):
    return [e for e in server.recording(kind="ws") if e["link"] == link
            and (direction is None or e["direction"] == direction)]


def sized_ping(total_bytes):
    """A "ping" message of exactly total_bytes bytes of JSON."""
    empty = json.dumps({"pad": "", "type": "ping"}, separators=(",", ":"))
    text = json.dumps({"pad": "x" * (total_bytes - len(empty)), "type": "ping"}, separators=(",", ":"))
    assert len(text.encode("utf-8")) == total_bytes
    return text


def assert_link_lost_without_close_frame(server, agent, link, since, lines_before):
    """The agent gave the link up without a close frame, sent its heartbeat over HTTPS at once
    and shows "HTTPS" again."""
    ws_entry(server, "event", frame="closed", since=since, link=link)
    assert not [e for e in link_entries(server, link, "in") if e["type"] == "close"], \
        "the agent sends a close frame only when it stops"
    beat = server.wait_for(endpoint="heartbeat", since=since, timeout=15)
    assert beat["status"] == 200
    agent.wait_line(lambda line: line["connected"] and line["transport"] == "HTTPS", after=lines_before)


def sent_messages(entries):
    return [e for e in entries if e["type"] in ("text", "binary", "close")]


def test_late_authenticated_is_not_taken_then_a_link_with_extra_members_is(tmp_path):
    """The first link's "authenticated" comes after 3.5 s: the attempt fails after its 3-s read
    and HTTPS carries the session; the attempt 30 s later gets an "authenticated" with members
    the agent does not know and opens the link. On that link a fragmented "ping" with ping frames
    between its pieces is reassembled and answered, and a 20000-byte message ends the link."""
    accepted = {"protocolVersion": 1, "server": {"name": "test", "features": [1, 2]},
                "sessionExpiresAtUtc": "2099-01-01T00:00:00Z", "type": "authenticated"}
    with start_server(*SILENT) as server:
        server.script("ws-authenticate", {"delay": 3.5},
                      {"reply": "text", "text": json.dumps(accepted)})
        with BackgroundAgent(tmp_path, server.base_url, 70) as agent:
            first = ws_entry(server, "in", message="authenticate", timeout=60)
            first_beat = server.wait_for(endpoint="heartbeat", timeout=30)
            # It waited its whole 3-s read, then gave up and used HTTPS.
            assert first_beat["monotonic"] - first["monotonic"] >= 2.9
            late = ws_entry(server, "out", message="authenticated", link=first["link"], timeout=10)
            ws_entry(server, "event", frame="closed", since=late["seq"], link=first["link"])
            assert not sent_messages(e for e in link_entries(server, first["link"], "in") if e["seq"] > first["seq"]), \
                "nothing more was sent on the link that failed"

            second = ws_entry(server, "in", message="authenticate", since=first["seq"] + 1, timeout=45)
            assert second["link"] != first["link"]
            # Attempts are 30 s apart; the late reply did not make a link meanwhile.
            assert second["monotonic"] - first["monotonic"] >= 29.5
            ws_beat = ws_entry(server, "in", message="heartbeat", since=second["seq"], link=second["link"])
            agent.wait_line(lambda line: line["transport"] == "WSS")
            beats_meanwhile = [e for e in server.requests("heartbeat") if e["seq"] < second["seq"]]
            assert len(beats_meanwhile) >= 5, "HTTPS heartbeats every 5 s between the attempts"
            assert not [e for e in server.requests("heartbeat") if e["seq"] > second["seq"]]

            # A "ping" in 3-byte pieces (cut inside UTF-8 sequences) with a ping frame after each.
            ping = json.dumps({"note": "Zażółć gęślą jaźń", "type": "ping"}, ensure_ascii=False)
            pieces = -(-len(ping.encode("utf-8")) // 3)
            mark = server.last_seq()
            assert server.ws_send(fragmented=(ping, 3, True)) == 1
            ws_entry(server, "in", message="pong", since=mark, link=second["link"], timeout=10)
            answered = [e for e in link_entries(server, second["link"], "in") if e["seq"] > mark]
            assert [e["type"] for e in answered].count("pong") == pieces - 1, "one pong frame per ping frame"
            assert [e.get("messageType") for e in answered if e["type"] == "text"] == ["pong"]

            # One frame of 20000 bytes is over the limit: the link is dropped, HTTPS takes over.
            mark, lines_before = server.last_seq(), len(agent.lines())
            assert server.ws_send(text=sized_ping(20000)) == 1
            assert_link_lost_without_close_frame(server, agent, second["link"], mark, lines_before)
            assert not [e for e in link_entries(server, second["link"], "in")
                        if e["seq"] > mark and e["type"] == "text"], "the oversized ping got no answer"
        assert ws_beat["problems"] == []
        # The late reply usually finds the connection already closed by the agent.
        problems = [p for p in server.problems() if not p.startswith(f"{late['seq']} ")]
        assert not problems, problems
    events = agent.events()
    assert events.count("Connection.HttpFallback") == 1
    assert events.count("Connection.WssConnected") == 1
    assert events.index("Connection.HttpFallback") < events.index("Connection.WssConnected")
    assert "Connection.SessionRenewal" not in events and "Connection.Interrupted" not in events


def test_error_renews_the_session_and_text_that_is_not_json_interrupts_it(tmp_path):
    """"error" with members of its own ends the session with renewal, a text that is not JSON
    ends it as interrupted; each new session opens a new link with its new token. A message of
    20000 bytes in two frames of 10000 is over the message limit and ends the link."""
    with start_server(*SILENT) as server:
        with BackgroundAgent(tmp_path, server.base_url, 60) as agent:
            tokens, links = [], []

            def wait_session(since):
                auth = ws_entry(server, "in", message="authenticate", since=since, timeout=60)
                ws_entry(server, "in", message="heartbeat", since=auth["seq"], link=auth["link"])
                tokens.append(json.loads(auth["text"])["sessionToken"])
                links.append(auth["link"])
                return auth["seq"]

            mark = wait_session(0)
            assert server.ws_send(json={"code": 4001, "details": {"retry": True}, "message": "sesja wygasła",
                                        "type": "error"}) == 1
            ws_entry(server, "event", frame="closed", since=mark, link=links[0])
            mark = wait_session(mark + 1)

            assert server.ws_send(text="{not json") == 1
            ws_entry(server, "event", frame="closed", since=mark, link=links[1])
            mark = wait_session(mark + 1)

            lines_before = len(agent.lines())
            assert server.ws_send(fragmented=(sized_ping(20000), 10000, False)) == 1
            assert_link_lost_without_close_frame(server, agent, links[2], mark, lines_before)
            assert len(server.requests("register")) == 3
            assert len(set(tokens)) == 3, "each session authenticates its link with its own token"
            for link in links:
                assert not [e for e in link_entries(server, link, "in") if e["type"] == "close"]
        assert not server.problems(), server.problems()
    events = agent.events()
    connection = [e for e in events if e.startswith("Connection.")]
    assert connection == ["Connection.Authenticated", "Connection.WssConnected", "Connection.SessionRenewal",
                          "Connection.Authenticated", "Connection.WssConnected", "Connection.Interrupted",
                          "Connection.Authenticated", "Connection.WssConnected"]
