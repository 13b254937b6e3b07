"""The agent executable's shell under Wine: single instance, shut-down and test-agent mode."""
import json
import tempfile
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo

import pytest

from agent_harness import (agent_env, log_events, probe, registry_value, run_agent, start_agent, wait_window,
                           windows_path)

WM_COMMAND = 0x0111
IDOK = 1


def test_second_instance_shows_information_box_and_first_keeps_running(tmp_path):
    # Wine hands programs LOCALAPPDATA from the prefix's volatile environment, not from ours.
    with registry_value(r"HKCU\Volatile Environment", "LOCALAPPDATA", "REG_SZ", windows_path(tmp_path)):
        run_second_instance_scenario(tmp_path)


def run_second_instance_scenario(tmp_path):
    env = agent_env()
    first = start_agent([], env=env, stdout=tempfile.TemporaryFile(), stderr=tempfile.TemporaryFile())
    try:
        main_window = wait_window("BrelmoCorvanAgentUi", "Brelmo Agent \u2014 ustawienia")
        assert main_window is not None, "the settings window did not appear"
        assert main_window["rect"] == [80, 60, 1008, 918]

        second = start_agent([], env=env, stdout=tempfile.TemporaryFile(), stderr=tempfile.TemporaryFile())
        box = wait_window("#32770", "Brelmo Agent")
        assert box is not None, "the second instance showed no information box"
        _, children = probe("children", box["hwnd"])
        texts = [child["title"] for child in children]
        assert "Agent już działa. Otwórz ustawienia z jego ikony w zasobniku." in texts

        probe("post", box["hwnd"], WM_COMMAND, IDOK, 0)
        assert second.wait(timeout=30) == 0
        assert first.poll() is None, "the first instance must keep running"

        # A Windows session end: asked, answered yes, told, and the process ended the moment the
        # WM_ENDSESSION handler returns, as Windows may do. The shut-down must be done by then.
        code, session = probe("end-session", main_window["hwnd"])
        assert code == 0, "the window did not take the session end"
        assert session["query"] == 1 and session["ended"]
        first.wait(timeout=30)
    finally:
        for process in (first,):
            if process.poll() is None:
                process.kill()
    events = log_events(tmp_path / "BrelmoControl" / "Agent")
    assert events.count("Agent.Started") == 1
    assert events[-1] == "Agent.Stopped"


@pytest.fixture
def normal_data_home(tmp_path):
    """Where the agent's normal data directory would go: Wine takes LOCALAPPDATA from the
    prefix's volatile environment, so that is pointed into the test's directory."""
    home = tmp_path / "normal"
    with registry_value(r"HKCU\Volatile Environment", "LOCALAPPDATA", "REG_SZ", windows_path(home)):
        yield home


@pytest.mark.parametrize("args, reason", [
    (["http://127.0.0.1:9", "DIR"], "Test: adres loopback, katalog izolowany, czas w sekundach."),
    (["not a url", "DIR", "5"], "Adres testowy."),
    (["http://192.168.1.2:8080", "DIR", "5"], "Test tylko na loopback."),
    (["http://127.0.0.1:9", "relative\\dir", "5"], "Wymagany osobny katalog testowy."),
    (["http://127.0.0.1:9", "DIR", "5s"], "Czas testu."),
    (["http://127.0.0.1:9", "DIR", "-5"], "Czas testu."),
    (["http://127.0.0.1:9", "DIR", ""], "Czas testu."),
])
def test_rejected_test_agent_command_line_exits_1_and_creates_nothing(tmp_path, normal_data_home, args, reason):
    target = tmp_path / "agent-data"
    args = [windows_path(target) if a == "DIR" else a for a in args]
    done = run_agent(["--test-agent", *args])
    assert done.returncode == 1
    assert done.stdout == b""
    assert reason in done.stderr.decode("utf-8")
    assert not target.exists()
    assert not normal_data_home.exists()


def test_test_agent_mode_prints_status_lines_and_logs_start_and_stop(tmp_path, normal_data_home):
    data_dir = tmp_path / "agent-data"
    done = run_agent(["--test-agent", "http://127.0.0.1:9/", windows_path(data_dir), "+2"])
    assert done.returncode == 0, done.stderr
    lines = done.stdout.decode("utf-8").splitlines()
    assert lines, "no status line printed"
    for line in lines:
        status = json.loads(line)
        assert list(status) == ["connected", "deviceId", "error", "pairingCode", "preview", "transport"]
        assert line == json.dumps(status, separators=(",", ":"), ensure_ascii=False)
    assert all(a != b for a, b in zip(lines, lines[1:])), "a line repeated its predecessor"
    events = log_events(data_dir)
    assert "Agent.Started" in events and events[-1] == "Agent.Stopped"
    assert not normal_data_home.exists()


def test_daily_log_follows_local_time_in_a_zone_with_daylight_saving(tmp_path):
    """Wine gives the agent the time zone of its TZ variable: Warsaw's offset of the moment on
    every line, Warsaw's date in the file name."""
    warsaw = ZoneInfo("Europe/Warsaw")
    data_dir = tmp_path / "agent-data"
    before = datetime.now(warsaw)
    done = run_agent(["--test-agent", "http://127.0.0.1:9/", windows_path(data_dir), "1"],
                     env=agent_env(extra={"TZ": "Europe/Warsaw"}))
    after = datetime.now(warsaw)
    assert done.returncode == 0, done.stderr
    logs = sorted((data_dir / "logs").glob("agent-*.log"))
    assert [log.name for log in logs] in ([f"agent-{before:%Y-%m-%d}.log"],
                                          [f"agent-{before:%Y-%m-%d}.log", f"agent-{after:%Y-%m-%d}.log"])
    events = log_events(data_dir)
    assert events[0] == "Agent.Started" and events[-1] == "Agent.Stopped"
    for log in logs:
        for line in log.read_text(encoding="utf-8").splitlines():
            stamp = datetime.strptime(line.split(" INFO ")[0], "%Y-%m-%d %H:%M:%S %z")
            assert stamp.utcoffset() == stamp.astimezone(warsaw).utcoffset(), line
            assert before - timedelta(seconds=1) <= stamp <= after + timedelta(seconds=1), line
            assert log.name == f"agent-{stamp:%Y-%m-%d}.log", line
