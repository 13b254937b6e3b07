"""Screen preview frames from the real agent (capturing the Xvfb screen under Wine) arriving at the
test server over both transports: cadence per profile, the upload answers 500, 409 and 401, and
frames stopping as soon as the request is withdrawn."""
import sys
import time

from agent_harness import SOURCE_DIR, BackgroundAgent

sys.path.insert(0, str(SOURCE_DIR / "server"))
from control import header, start_server  # noqa: E402

# The displays of the test run are 1920x1080 (and 2560x1440 in the UI tests): both scale to these.
DEFAULT_SIZE, FULL_SCREEN_SIZE = (1280, 720), (1600, 900)
# Frames follow 250 or 500 ms after the previous send ended, so arrivals can only be further apart.
DEFAULT_SPACING, FULL_SCREEN_SPACING = 0.245, 0.495


def link_frames(server, since=0):
    return [e for e in server.recording(since=since, kind="ws", direction="in") if e["type"] == "binary"]


def uploads(server, since=0):
    return server.recording(since=since, kind="http", endpoint="preview-frame")


def wait_count(read, count, timeout=30):
    """read() once it returns at least count entries."""
    deadline = time.monotonic() + timeout
    while len(entries := read()) < count:
        assert time.monotonic() < deadline, f"only {len(entries)} of {count} within {timeout} s"
        time.sleep(0.1)
    return entries


def gaps(entries):
    return [b["monotonic"] - a["monotonic"] for a, b in zip(entries, entries[1:])]


def size_of(entry):
    return entry["jpeg"]["width"], entry["jpeg"]["height"]


def preview_events(agent):
    return [e for e in agent.events() if e.startswith("Preview.")]


def test_frames_over_the_link_follow_the_profile_and_stop_on_withdrawal(tmp_path):
    with start_server("--ws-ping-seconds", "0") as server:
        with BackgroundAgent(tmp_path, server.base_url, 40) as agent:
            auth = server.wait_for(lambda e: e.get("messageType") == "authenticate", kind="ws", timeout=60)
            server.wait_for(lambda e: e.get("messageType") == "heartbeat", kind="ws", since=auth["seq"])
            assert link_frames(server) == [], "no frame before a parent asks"

            mark = server.last_seq()
            assert server.set_preview(True, "Default") == 1
            default = wait_count(lambda: link_frames(server, mark), 8)
            assert all(size_of(e) == DEFAULT_SIZE for e in default)
            assert min(gaps(default)) >= DEFAULT_SPACING, gaps(default)
            agent.wait_line(lambda line: line["preview"])
            sequences = [e["frame"]["sequence"] for e in default]
            assert sequences == list(range(1, len(sequences) + 1)), "the session's frames count from 1"

            mark = server.last_seq()
            assert server.set_preview(True, "FullScreen") == 1
            full = wait_count(lambda: [e for e in link_frames(server, mark) if size_of(e) == FULL_SCREEN_SIZE], 5)
            assert min(gaps(full)) >= FULL_SCREEN_SPACING, gaps(full)
            changed = link_frames(server, mark)
            assert [size_of(e) for e in changed[1:]] == [FULL_SCREEN_SIZE] * (len(changed) - 1), \
                "at most the frame in flight keeps the old size"

            lines_before, mark = len(agent.lines()), server.last_seq()
            assert server.set_preview(False) == 1
            withdrawal = server.wait_for(lambda e: e.get("messageType") == "preview.state", kind="ws",
                                         direction="out", since=mark + 1)
            agent.wait_line(lambda line: not line["preview"], after=lines_before)
            time.sleep(2)
            late = link_frames(server, withdrawal["seq"])
            assert len(late) <= 1, "frames stop at once; only the one being sent may still arrive"
            assert server.requests("preview-frame") == [], "no uploads while the link is up"
            assert server.last_frame()[:2] == b"\xff\xd8"
        assert not server.problems(), server.problems()
    assert preview_events(agent)[:3] == ["Preview.StartedOrProfileChanged", "Preview.StartedOrProfileChanged",
                                         "Preview.Stopped"]
    assert "Preview.FrameFailed" not in agent.events()


def test_uploads_over_https_and_the_answers_that_end_them(tmp_path):
    with start_server("--preview-on") as server:
        with BackgroundAgent(tmp_path, server.base_url, 120, "--http-only") as agent:
            # The first poll asks for frames; uploads follow at the default cadence.
            sent = wait_count(lambda: uploads(server), 6, timeout=60)
            assert all(e["status"] == 200 and size_of(e) == DEFAULT_SIZE for e in sent)
            assert all(header(e, "Content-Type") == "image/jpeg" for e in sent)
            assert min(gaps(sent)) >= DEFAULT_SPACING, gaps(sent)
            agent.wait_line(lambda line: line["preview"] and line["transport"] == "HTTPS")

            # 500: the failure is logged and the next frame is tried 2 s later.
            server.script("preview-frame", {"status": 500, "json": {"error": "storage full"}})
            failed = server.wait_for(lambda e: e["status"] == 500, endpoint="preview-frame", since=server.last_seq())
            retry = server.wait_for(endpoint="preview-frame", since=failed["seq"] + 1)
            assert retry["monotonic"] - failed["monotonic"] >= 1.95
            assert agent.events().count("Preview.FrameFailed") == 1

            # 409: the preview stops without a failure; frames come back only after a poll asks again.
            server.script("preview-frame", {"status": 409, "json": {"error": "not requested"}})
            withdrawn = server.wait_for(lambda e: e["status"] == 409, endpoint="preview-frame",
                                        since=server.last_seq())
            resumed = server.wait_for(endpoint="preview-frame", since=withdrawn["seq"] + 1, timeout=15)
            polls = [e for e in server.requests("preview-state") if withdrawn["seq"] < e["seq"] < resumed["seq"]]
            assert polls, "no frame between the 409 and the next poll"
            assert agent.events().count("Preview.FrameFailed") == 1

            # The profile from the poll: larger frames at 500 ms.
            server.set_preview(True, "FullScreen", push=False)
            mark = server.last_seq()
            full = wait_count(lambda: [e for e in uploads(server, mark) if size_of(e) == FULL_SCREEN_SIZE], 5)
            assert min(gaps(full)) >= FULL_SCREEN_SPACING, gaps(full)

            # Withdrawn by the poll: no upload after the poll that said so.
            server.set_preview(False, push=False)
            poll = server.wait_for(endpoint="preview-state", since=server.last_seq() + 1, timeout=15)
            agent.wait_line(lambda line: not line["preview"], after=len(agent.lines()) - 1)
            time.sleep(2)
            assert uploads(server, poll["seq"]) == []

            # 401 on an upload ends the session: the agent registers again.
            server.set_preview(True, "Default", push=False)
            mark = server.last_seq()
            server.wait_for(endpoint="preview-frame", since=mark, timeout=15)
            server.script("preview-frame", {"status": 401, "json": {"error": "session expired"}})
            renewal = server.wait_for(lambda e: e["status"] == 401, endpoint="preview-frame", since=mark)
            server.wait_for(endpoint="register", since=renewal["seq"], timeout=15)
            # The new session asks again at its first poll and uploads go on.
            server.wait_for(lambda e: e["status"] == 200, endpoint="preview-frame", since=renewal["seq"], timeout=20)
        assert not server.problems(), server.problems()
    events = agent.events()
    assert events.count("Preview.FrameFailed") == 1
    assert events.count("Connection.SessionRenewal") == 1
    assert "Connection.Interrupted" not in events
    previews = preview_events(agent)
    assert previews[:4] == ["Preview.StartedOrProfileChanged", "Preview.FrameFailed", "Preview.Stopped",
                            "Preview.StartedOrProfileChanged"]
