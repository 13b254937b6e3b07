"""The real agent against a server that misbehaves: answers that end every session before it
starts, a clock that disagrees, floods and trickles on the link and in the upgrade, answers that
never come or come cut, a server killed mid-session, and preview requests toggled many times a
second. Each test checks the property the fault threatens (the pace of registrations, the
heartbeat schedule, the time a stop takes, the size of the log, the agent staying up) rather
than one exact sequence."""
import json
import sys
import time

import pytest

from agent_harness import SOURCE_DIR, BackgroundAgent, read_logs

sys.path.insert(0, str(SOURCE_DIR / "server"))
from control import start_server  # noqa: E402

SILENT = ("--ws-ping-seconds", "0")
MANY = 1000  # "times" of a fault meant to last the whole run


class TimedAgent(BackgroundAgent):
    """A background agent that notes when its first status line came (the run's clock starts
    then, within a few milliseconds) and when the process ended."""

    def __enter__(self):
        super().__enter__()
        self.wait_line(lambda line: True, timeout=60, step=0.02)
        self.first_line_at = time.monotonic()
        return self

    def stop_seconds(self):
        """How long after the end of its run the process ended (slightly less than the real
        figure: the first line is seen up to 20 ms late)."""
        started = self.first_line_at
        self.process.wait(timeout=self.seconds + 120)
        ended = time.monotonic()
        assert self.process.returncode == 0, self.err_path.read_text(errors="replace")
        return ended - (started + self.seconds)


def times(entries):
    return [e["monotonic"] for e in entries]


def gaps(values):
    return [b - a for a, b in zip(values, values[1:])]


def link_heartbeats(server, since=0):
    return [e for e in server.ws_messages("in") if e.get("messageType") == "heartbeat" and e["seq"] >= since]


@pytest.mark.parametrize("fault", ["every HTTP heartbeat 401", "error right after authenticated"])
def test_sessions_that_end_at_once_get_a_growing_pause_not_a_storm(tmp_path, fault):
    """Each registration succeeds but its session ends before it is established; without the
    back-off such a server got 90-100 registrations in 30 s."""
    with start_server(*SILENT) as server:
        options = []
        if fault == "every HTTP heartbeat 401":
            server.script("heartbeat", {"status": 401, "times": MANY})
            options = ["--http-only"]
        else:
            server.script("ws-authenticate", {"followUp": json.dumps({"type": "error"}), "times": MANY})
        with TimedAgent(tmp_path, server.base_url, 18, *options) as agent:
            agent.finish()
        registrations = times(server.requests("register"))
        # At about 0, 1, 3.5, 8 and 16.5 s: five in 18 s at the very most.
        assert 4 <= len(registrations) <= 5, registrations
        pauses = gaps(registrations)
        for earlier, later in zip(pauses, pauses[1:]):
            assert later > earlier * 1.5, pauses
        assert len(read_logs(agent.data_dir)) < 30


def test_a_clock_hours_ahead_of_the_servers_still_connects_and_stays(tmp_path):
    """Every grant's expiry lies in the past by this PC's clock: the agent takes it as a grant
    without an expiry and keeps its session; before, it registered again at once, for ever."""
    with start_server(*SILENT, "--session-seconds", "600", "--clock-behind-seconds", "7200") as server:
        with TimedAgent(tmp_path, server.base_url, 12) as agent:
            agent.wait_line(lambda line: line["connected"] and line["transport"] == "WSS")
            agent.finish()
        assert len(server.requests("register")) == 1
        assert len(link_heartbeats(server)) >= 3
        assert "Connection.SessionRenewal" not in agent.events()
        assert not server.problems(), server.problems()


def test_a_fragment_flood_holds_neither_the_heartbeats_nor_the_stop(tmp_path):
    """After "authenticated" the server opens a message and sends an empty continuation frame
    every 20 ms, for ever. The link's reads give back control within about 30 ms, so the
    heartbeats keep their 5-s schedule (before: none for 10-15 s) and the stop is prompt."""
    with start_server(*SILENT) as server:
        with TimedAgent(tmp_path, server.base_url, 18) as agent:
            agent.wait_line(lambda line: line["connected"] and line["transport"] == "WSS", timeout=60)
            assert server.ws_flood(0.02) == 1
            flood_from = server.last_seq()
            stop = agent.stop_seconds()
        beats = times(link_heartbeats(server, since=flood_from))
        assert len(beats) >= 3, beats
        assert max(gaps(beats)) < 5.5, gaps(beats)
        assert stop < 2.0, stop
        assert agent.events()[-1] == "Agent.Stopped"


def test_a_trickled_upgrade_answer_costs_one_bounded_opening(tmp_path):
    """The upgrade answer comes one byte every 2 s: the opening gives up at its 5-s deadline and
    HTTPS carries the session (before: no heartbeat for more than 20 s)."""
    with start_server(*SILENT) as server:
        server.script("ws", {"status": 101, "trickle": 2, "times": MANY})
        with TimedAgent(tmp_path, server.base_url, 16) as agent:
            agent.finish()
        upgrade = server.requests("ws")[0]
        beats = times(server.requests("heartbeat"))
        assert beats, "no heartbeat over HTTPS"
        assert 4.5 < beats[0] - upgrade["monotonic"] < 6.5
        assert max(gaps(beats)) < 5.5, gaps(beats)
        assert upgrade["trickled"] <= 4
        assert "Connection.HttpFallback" in agent.events()


@pytest.mark.parametrize("hang", ["heartbeat", "ws"])
def test_the_stop_waits_for_at_most_one_request_time_out(tmp_path, hang):
    """The run ends while the server holds an HTTP answer (at most the 10-s request time-out) or
    the link's opening (at most its 5-s deadline)."""
    with start_server(*SILENT) as server:
        # The registration's answer comes just before the run's end, so the hanging request or
        # opening starts as late as it can: the worst case for the stop.
        server.script("register", {"default": True, "delay": 3.8})
        server.script(hang, {"delay": 60, "times": MANY})
        options = ["--http-only"] if hang == "heartbeat" else []
        with TimedAgent(tmp_path, server.base_url, 4, *options) as agent:
            stop = agent.stop_seconds()
        assert server.requests(hang), f"no {hang} request was made"
        print(f"stop took {stop:.2f} s with a hanging {hang}")
        assert stop < (11.5 if hang == "heartbeat" else 6.5), stop
        assert agent.events()[-1] == "Agent.Stopped"


def test_a_server_killed_and_restarted_mid_session(tmp_path):
    with start_server(*SILENT) as server:
        with TimedAgent(tmp_path, server.base_url, 24) as agent:
            agent.wait_line(lambda line: line["connected"] and line["transport"] == "WSS", timeout=60)
            time.sleep(6)  # two heartbeats: the session is established
            server.kill()
            lost = len(agent.lines())
            agent.wait_line(lambda line: not line["connected"], after=lost, timeout=15)
            time.sleep(3)
            server.restart()
            restarted = time.monotonic()
            back = len(agent.lines())
            agent.wait_line(lambda line: line["connected"] and line["transport"] == "WSS", after=back, timeout=20)
            assert time.monotonic() - restarted < 10
            agent.finish()
        # The restarted server knows nothing of the device: it enrolled it again.
        assert 1 <= len(server.requests("register")) <= 2
        assert not server.problems(), server.problems()


def test_preview_requests_toggled_many_times_a_second(tmp_path):
    with start_server(*SILENT) as server:
        with TimedAgent(tmp_path, server.base_url, 14) as agent:
            agent.wait_line(lambda line: line["connected"] and line["transport"] == "WSS", timeout=60)
            for i in range(40):
                server.set_preview(i % 2 == 0, "FullScreen" if i % 4 == 0 else "Default")
                time.sleep(0.1)
            server.set_preview(False)
            settled = time.monotonic()
            time.sleep(3)
            frames_after = [e for e in server.ws_messages("in") if e["type"] == "binary" and e["monotonic"] > settled + 1]
            agent.finish()
        assert frames_after == []
        beats = times(link_heartbeats(server))
        assert max(gaps(beats)) < 5.5, gaps(beats)
        assert agent.lines()[-1]["transport"] == "WSS" and not agent.lines()[-1]["preview"]
        assert len(read_logs(agent.data_dir)) < 120
        assert not server.problems(), server.problems()


def test_cut_slow_and_refused_heartbeat_answers(tmp_path):
    """A heartbeat answer cut in the middle of its body, one trickled at a byte a second, and a
    503: each ends its session (the trickled one at the 10-s request time-out), and the agent
    comes back connected."""
    with start_server(*SILENT) as server:
        server.script("heartbeat", {"default": True, "drop": "mid-body"}, {"status": 200, "json": {}, "trickle": 1},
                      {"status": 503})
        with TimedAgent(tmp_path, server.base_url, 28, "--http-only") as agent:
            agent.finish()
        beats = server.requests("heartbeat")
        trickled = next(b for b in beats if b.get("trickled") is not None)
        after = next(b for b in beats if b["seq"] > trickled["seq"])
        # The 10-s request time-out, a back-off, the next registration: the trickle held nothing longer.
        assert 10.0 < after["monotonic"] - trickled["monotonic"] < 10.0 + 4.0
        assert agent.lines()[-1]["connected"]
        assert len(server.requests("register")) == 4
        assert "Agent.Stopped" == agent.events()[-1]
