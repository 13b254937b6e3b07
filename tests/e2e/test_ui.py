"""The settings window, the tray icon and the window commands of the real agent under Wine."""
import contextlib
import json
import math
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from agent_harness import (AGENT_EXE, BUILD_DIR, PROBE_EXE, PROJECT_VERSION, WINE_RUN, log_events, reg_delete,
                           reg_query, reg_set, registry_value, wait_until, windows_path, wine)

WM_NULL = 0x0000
WM_CLOSE = 0x0010
WM_KEYDOWN = 0x0100
WM_KEYUP = 0x0101
WM_COMMAND = 0x0111
BM_GETCHECK = 0x00F0
BM_SETCHECK = 0x00F1
TRAY_CALLBACK = 0x8001
WM_LBUTTONDBLCLK = 0x0203
WM_RBUTTONUP = 0x0205
WM_CONTEXTMENU = 0x007B
NIN_SELECT = 0x0400
VK_RETURN = 0x0D
VK_SPACE = 0x20
VK_ESCAPE = 0x1B
VK_UP = 0x26
IDOK = 1

WINDOW_CLASS = "BrelmoCorvanAgentUi"
WINDOW_TITLE = "Brelmo Agent \u2014 ustawienia"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
ARTIFACTS = BUILD_DIR / "artifacts"

STATUS_ROWS = [("Agent", 201), ("Połączenie z rodzicem", 202), ("Podgląd ekranu", 203)]
DEVICE_ROWS = [("Nazwa komputera", 211), ("Użytkownik Windows", 212), ("Czas odczytu", 213),
               ("Rozdzielczość", 214), ("Aktywny monitor", 215)]


def rows(top, labels):
    """A label and a value per row, 26 units apart; values have window identifier 0."""
    out = []
    for i, (label, _) in enumerate(labels):
        out.append(("Static", 0, 1, (238, top + 26 * i, 185, 22), label))
        out.append(("Static", 0, 1, (423, top + 26 * i, -50, 22), None))
    return out


# Every child in creation order: class, window identifier, page, design rectangle, fixed text
# (None where the refresh writes the text).
DESIGN = [
    ("Static", 0, 0, (27, 18, 350, 35), "Brelmo Agent"),
    ("Static", 0, 0, (27, 56, 420, 22), "Jawny agent Brelmo"),
    ("Static", 0, 0, (29, 116, 140, 20), "AGENT"),
    ("Button", 101, 0, (9, 145, 167, 45), "\u2302   Status"),
    ("Button", 102, 0, (9, 196, 167, 45), "\u2301   Parowanie"),
    ("Static", 0, 0, (24, 284, 145, 55), "Agent działa jawnie na tym komputerze."),
    ("Static", 0, 0, (20, -116, 160, 50), f"Wersja {PROJECT_VERSION}\nWydanie 31.10.2026"),
    ("Button", 110, 0, (795, -51, 180, 36), "Ukryj do zasobnika"),
    ("Static", 0, 1, (220, 117, 500, 35), "Status"),
    ("Static", 0, 1, (220, 155, -30, 20), "Bieżący stan działania Agenta na tym komputerze."),
    *rows(217, STATUS_ROWS),
    ("Static", 0, 1, (220, 333, 650, 28), "Dane urządzenia"),
    ("Static", 0, 1, (220, 364, -30, 20), "Podstawowe informacje techniczne tego komputera."),
    *rows(415, DEVICE_ROWS),
    ("Static", 0, 1, (220, 579, 650, 28), "Uruchamianie"),
    ("Button", 103, 1, (238, 625, -50, 24), "Uruchamiaj Agenta wraz z systemem Windows"),
    ("Static", 0, 1, (262, 655, -50, 36), "Po włączeniu Agent uruchomi się po zalogowaniu bieżącego użytkownika.\n"
                                          "Agent pozostanie widoczny w zasobniku systemowym."),
    ("Button", 104, 1, (238, 701, 145, 36), "Zapisz ustawienie"),
    ("Static", 0, 2, (220, 117, 600, 35), "Parowanie"),
    ("Static", 0, 2, (220, 155, -30, 20), "Połącz to urządzenie z aplikacją rodzica jednorazowym kodem."),
    ("Static", 0, 2, (238, 198, -50, 30), "Kod parowania z rodzicem"),
    ("Static", 0, 2, (238, 234, -50, 40),
     "Kod jest jednorazowy, ważny 15 minut i nie jest zapisywany w ustawieniach ani logu."),
    ("Button", 105, 2, (238, 284, 220, 38), "Wygeneruj kod parowania"),
    ("Static", 0, 2, (238, 338, -50, 30), None),
    ("Static", 0, 2, (238, 376, -240, 32), None),
    ("Static", 0, 2, (238, 417, -50, 24), None),
    ("Button", 108, 2, (795, 376, 160, 36), "Kopiuj kod"),
    ("Static", 0, 2, (220, 485, -30, 30), "Tożsamość urządzenia"),
    ("Static", 0, 2, (220, 521, -30, 36),
     "Identyfikator jest techniczną nazwą urządzenia; sam nie daje dostępu do Agenta."),
    ("Edit", 106, 2, (238, 586, -220, 38), None),
    ("Button", 107, 2, (795, 586, 160, 38), "Kopiuj DeviceId"),
    ("Static", 0, 2, (238, 637, -50, 40), None),
]
# Indexes in DESIGN of the controls the tests look at.
AGENT_ROW, CONNECTION_ROW, PREVIEW_ROW = 11, 13, 15
AUTOSTART_CHECK, SAVE_BUTTON = 29, 31
REQUEST_PAIRING, PAIRING_STATUS, PAIRING_CODE, PAIRING_EXPIRY, COPY_CODE = 36, 37, 38, 39, 40
DEVICE_ID_FIELD, KEY_NOTE = 43, 45

GREEN = "#15803d"
MUTED = "#64748b"
CARD = "#f8fafd"
HEADER = "#172554"
SIDEBAR = "#eaf1fc"
PAGE = "#f4f7fc"
WHITE = "#ffffff"
FOOTER_LINE = "#dce6f5"


def round_away(value):
    return int(math.copysign(math.floor(abs(value) + 0.5), value))


def expected_rect(design, client_width, client_height, scale):
    """The anchoring rule, written out independently of the agent's code."""
    x, y, w, h = design
    width_units = round_away(client_width / scale)
    height_units = round_away(client_height / scale)
    if y < 0:
        y += height_units
    if w < 0:
        w += width_units - x
    if w < 2:
        w = 1
    return [round_away(v * scale) for v in (x, y, w, h)]


# --- Wine plumbing -------------------------------------------------------------------------

def probe(*args, env=None, timeout=60):
    code, text = wine(PROBE_EXE, *args, env=env, timeout=timeout)
    text = text.strip()
    return code, (json.loads(text) if text else None)


def free_display():
    number = 150
    while Path(f"/tmp/.X11-unix/X{number}").exists() or Path(f"/tmp/.X{number}-lock").exists():
        number += 1
    return number


@contextlib.contextmanager
def private_wine(name, screen, log_pixels):
    """A Wine prefix and an X display of their own, so a test can change the DPI and the screen
    size without touching the prefix that every other test uses. The prefix is kept in the build
    directory and created once."""
    wine_dir = BUILD_DIR / f"wine-{name}"
    number = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", f"{screen}x24", "-nolisten", "tcp"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, BRELMO_WINE_DIR=str(wine_dir), WINEPREFIX=str(wine_dir / "prefix"), DISPLAY=f":{number}")
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
    try:
        assert wait_until(lambda: Path(f"/tmp/.X11-unix/X{number}").exists(), timeout=10)
        if not (wine_dir / "prefix" / "system.reg").exists():
            wine("wineboot", "--init", env=env, timeout=300)
            subprocess.run(["wineserver", "-w"], timeout=300, **quiet)
        subprocess.run(["wineserver", "-p"], timeout=60, **quiet)
        reg_set(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", str(log_pixels), env)
        yield env
    finally:
        subprocess.run(["wineserver", "-k"], timeout=60, **quiet)
        xvfb.terminate()
        xvfb.wait(timeout=30)


class Agent:
    def __init__(self, process, data_dir, env):
        self.process = process
        self.data_dir = data_dir
        self.env = env
        self.hwnd = None

    def probe(self, *args, **kwargs):
        return probe(*args, env=self.env, **kwargs)

    def info(self):
        code, info = self.probe("info", self.hwnd)
        return info if code == 0 else None

    def children(self):
        code, children = self.probe("children", self.hwnd)
        assert code == 0, "the settings window is gone"
        return children

    def post(self, message, wparam=0, lparam=0, hwnd=None):
        assert self.probe("post", hwnd or self.hwnd, message, wparam, lparam)[0] == 0

    def send(self, message, wparam=0, lparam=0, hwnd=None):
        code, answer = self.probe("send", hwnd or self.hwnd, message, wparam, lparam)
        assert code == 0, f"message {message:#x} was not answered"
        return answer

    def command(self, command_id):
        """Runs a command to completion: a sent message returns after the handler."""
        return self.send(WM_COMMAND, command_id, 0)

    def wait_window(self, class_name, title="-", timeout_ms=15000):
        code, info = self.probe("wait-window", class_name, title, timeout_ms, timeout=timeout_ms / 1000 + 60)
        return info if code == 0 else None

    def events(self):
        return log_events(self.data_dir)

    def ended(self):
        return "Agent.Stopped" in self.events()


@pytest.fixture(scope="module", autouse=True)
def artifacts_dir():
    ARTIFACTS.mkdir(parents=True, exist_ok=True)


@contextlib.contextmanager
def running_agent(tmp_path, args=(), env=None, broken_identity=False):
    """Starts the agent with its data in tmp_path and stops it through "Wyjście" afterwards.

    Wine takes LOCALAPPDATA from the prefix's "Volatile Environment", not from the Unix
    environment, so the value is redirected there for the run.
    """
    local_app_data = tmp_path / "local"
    data_dir = local_app_data / "BrelmoControl" / "Agent"
    if broken_identity:
        data_dir.mkdir(parents=True)
        (data_dir / "identity.json").write_text("{ nie jest to tożsamość", encoding="utf-8")
    with registry_value(r"HKCU\Volatile Environment", "LOCALAPPDATA", "REG_SZ", windows_path(local_app_data), env):
        with open(os.devnull, "rb") as stdin, open(tmp_path / "agent-out.txt", "wb") as out:
            process = subprocess.Popen([str(WINE_RUN), str(AGENT_EXE), *args], stdin=stdin, stdout=out,
                                       stderr=subprocess.STDOUT, env=env)
        agent = Agent(process, data_dir, env)
        try:
            window = agent.wait_window(WINDOW_CLASS, WINDOW_TITLE)
            assert window is not None, "the settings window did not appear"
            agent.hwnd = window["hwnd"]
            # Start-up has finished once the first refresh has replaced the identifier placeholder.
            assert wait_until(lambda: agent.children()[DEVICE_ID_FIELD]["title"] != "0" * 8 + "-0000-0000-0000-"
                              + "0" * 12, timeout=20)
            yield agent
        finally:
            if agent.hwnd is not None and not agent.ended() and agent.info() is not None:
                agent.post(WM_COMMAND, 403)
            wait_until(agent.ended, timeout=30)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()


def wait_visible(agent, visible, timeout=10):
    return wait_until(lambda: (agent.info() or {}).get("visible") == visible, timeout=timeout)


def screenshot(agent, name):
    """The window as shown on the X display, kept with the build's artefacts."""
    left, top, width, height = agent.info()["rect"]
    display = (agent.env or os.environ)["DISPLAY"]
    root = ARTIFACTS / "root.png"
    subprocess.run(["/usr/bin/import", "-display", display, "-window", "root", str(root)], check=True,
                   stdin=subprocess.DEVNULL, timeout=60)
    target = ARTIFACTS / name
    subprocess.run(["/usr/bin/convert", str(root), "-crop", f"{width}x{height}+{left}+{top}", "+repage", str(target)],
                   check=True, stdin=subprocess.DEVNULL, timeout=60)
    root.unlink()
    return target


def colours(agent, child, count=12):
    code, found = agent.probe("colours", child["hwnd"], count)
    assert code == 0
    return [colour for colour, _ in found]


def check_layout(agent, scale):
    info = agent.info()
    client_width, client_height = info["client"]
    children = agent.children()
    assert len(children) == len(DESIGN)
    for child, (class_name, window_id, page, design, text) in zip(children, DESIGN):
        what = f"{class_name} {window_id} {text!r}"
        assert child["class"].lower() == class_name.lower(), what
        assert child["id"] == window_id, what
        assert child["client_rect"] == expected_rect(design, client_width, client_height, scale), what
        if text is not None:
            assert child["title"] == text, what
        assert child["visible"] == (page in (0, 1)), what


# --- Tests -------------------------------------------------------------------------------

def test_controls_follow_the_design_at_96_dpi(tmp_path):
    with running_agent(tmp_path) as agent:
        assert agent.info()["rect"] == [80, 60, 1008, 918]
        check_layout(agent, 1.0)


def test_window_and_controls_scale_by_one_and_a_half_at_144_dpi(tmp_path):
    # The 1377-pixel-high window fits the work area only on a screen taller than the usual
    # 1080 lines; on a smaller one it would be laid out smaller.
    with private_wine("screens", "2560x1600", 144) as env:
        with running_agent(tmp_path, env=env) as agent:
            assert agent.info()["rect"] == [80, 60, 1512, 1377]
            check_layout(agent, 1.5)
            screenshot(agent, "status-page-144dpi.png")


def inside(rect, area):
    x, y, w, h = rect
    ax, ay, aw, ah = area
    return ax <= x and ay <= y and x + w <= ax + aw and y + h <= ay + ah


@pytest.mark.parametrize("screen, log_pixels", [("1366x768", 96), ("1920x1080", 144)])
def test_window_fits_the_work_area_of_a_small_or_scaled_screen(tmp_path, screen, log_pixels):
    """A school laptop at 100 % and a 1080p laptop at 150 %: the same layout at the largest scale
    that fits, every control of both pages on the screen and inside the window."""
    with private_wine("screens", screen, log_pixels) as env:
        with running_agent(tmp_path, env=env) as agent:
            _, monitors = agent.probe("monitors")
            work = next(monitor for monitor in monitors if monitor["primary"])["work"]
            scale = min(log_pixels / 96, work[2] / 1008, work[3] / 918)
            assert scale < log_pixels / 96, "this screen should be too small for the design size"
            window = agent.info()
            assert window["rect"][2:] == [round_away(1008 * scale), round_away(918 * scale)]
            assert inside(window["rect"], work), (window["rect"], work)
            check_layout(agent, scale)
            client = [0, 0, *window["client"]]
            for page, button in ((1, 101), (2, 102)):
                agent.command(button)
                shown = [(child, design) for child, design in zip(agent.children(), DESIGN) if child["visible"]]
                assert len(shown) == {1: 32, 2: 22}[page]
                for child, design in shown:
                    assert inside(child["client_rect"], client), (design, child["client_rect"], client)
                    assert inside(child["rect"], work), (design, child["rect"], work)
                screenshot(agent, f"fit-{screen}-{log_pixels}dpi-page{page}.png")


def test_page_switch_shows_fourteen_hides_twenty_four_and_keeps_the_sidebar(tmp_path):
    with running_agent(tmp_path) as agent:
        before = agent.children()
        agent.command(102)
        after = agent.children()
        for page, expected_visible in ((0, True), (1, False), (2, True)):
            indexes = [i for i, design in enumerate(DESIGN) if design[2] == page]
            assert len(indexes) == {0: 8, 1: 24, 2: 14}[page]
            for i in indexes:
                assert after[i]["visible"] == expected_visible, DESIGN[i]
        for i in (i for i, design in enumerate(DESIGN) if design[2] == 0):
            assert after[i]["client_rect"] == before[i]["client_rect"]
        screenshot(agent, "pairing-page.png")
        # The navigation buttons repaint with the page: "Parowanie" is the current one now.
        nav_status, nav_pairing = after[3], after[4]
        assert colours(agent, nav_pairing, 1) == ["#d5e3f9"]
        assert colours(agent, nav_status, 1) == [SIDEBAR]

        agent.command(101)
        again = agent.children()
        assert [c["visible"] for c in again] == [c["visible"] for c in before]


def test_identity_failure_reads_needs_attention_in_texts_and_colours(tmp_path):
    with running_agent(tmp_path, broken_identity=True) as agent:
        children = agent.children()
        assert children[AGENT_ROW]["title"] == "Wymaga uwagi"
        assert children[CONNECTION_ROW]["title"] == "Błąd tożsamości urządzenia"
        assert children[PREVIEW_ROW]["title"] == "Wyłączony"
        assert children[DEVICE_ID_FIELD]["title"] == ""
        key_note = children[KEY_NOTE]["title"]
        assert key_note and key_note != "Klucz urządzenia jest zabezpieczony przez Windows DPAPI."
        assert children[PAIRING_STATUS]["title"] == "Wymagane jest aktywne, uwierzytelnione połączenie z rodzicem."
        assert children[PAIRING_CODE]["title"] == "" and children[PAIRING_EXPIRY]["title"] == ""
        assert not children[REQUEST_PAIRING]["enabled"], "Wygeneruj kod parowania needs a connection"
        assert not children[COPY_CODE]["enabled"], "Kopiuj kod needs a valid code"

        agent_row, connection_row = colours(agent, children[AGENT_ROW]), colours(agent, children[CONNECTION_ROW])
        assert agent_row[0] == CARD and GREEN in agent_row
        assert connection_row[0] == CARD and MUTED in connection_row and GREEN not in connection_row

        # Background painting: header, sidebar, footer with its one-pixel line, badge pill.
        width, height = agent.info()["client"]
        code, pixels = agent.probe("pixels", agent.hwnd, 5, 5, 100, 400, 100, height - 64, 100, height - 63,
                                   width - 100, 33, width - 100, 90, 600, 150)
        assert code == 0
        assert pixels == [HEADER, SIDEBAR, FOOTER_LINE, WHITE, "#166534", HEADER, PAGE]
        screenshot(agent, "status-page-identity-failure.png")
        events = agent.events()
        assert events[:2] == ["Identity.LoadFailed", "Agent.Started"]


def test_copy_commands_leave_the_clipboard_alone_without_identity_or_code(tmp_path):
    with running_agent(tmp_path, broken_identity=True) as agent:
        assert probe("set-clipboard", "bez zmian")[0] == 0
        agent.command(107)
        agent.command(108)
        assert probe("clipboard")[1] == "bez zmian"


def test_a_usable_identity_runs_locally_and_copies_exactly_its_identifier(tmp_path):
    with running_agent(tmp_path) as agent:
        children = agent.children()
        identifier = children[DEVICE_ID_FIELD]["title"]
        assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", identifier)
        assert children[AGENT_ROW]["title"] == "Działa lokalnie"
        assert children[KEY_NOTE]["title"] == "Klucz urządzenia jest zabezpieczony przez Windows DPAPI."
        # The built-in server address is never reachable here: not connected, row 202 muted.
        assert children[CONNECTION_ROW]["title"] in ("Łączenie…", "Ponowne łączenie…")
        connection_row = colours(agent, children[CONNECTION_ROW])
        assert MUTED in connection_row and GREEN not in connection_row
        assert GREEN in colours(agent, children[AGENT_ROW])

        assert probe("set-clipboard", "bez zmian")[0] == 0
        agent.command(107)
        assert probe("clipboard")[1] == identifier


def test_close_hides_while_the_tray_icon_exists_and_ends_the_program_without_it(tmp_path):
    with running_agent(tmp_path) as agent:
        agent.post(WM_CLOSE)
        assert wait_visible(agent, False)
        assert agent.process.poll() is None and not agent.ended()
        agent.post(TRAY_CALLBACK, 0, WM_LBUTTONDBLCLK)
        assert wait_visible(agent, True)

        # An Explorer restart loses the icon; "TaskbarCreated" brings it back.
        assert agent.probe("tray-exists", agent.hwnd, 1)[1] is True
        assert agent.probe("tray-delete", agent.hwnd, 1)[1] is True
        assert agent.probe("tray-exists", agent.hwnd, 1)[1] is False
        _, taskbar_created = probe("message-number", "TaskbarCreated")
        agent.send(taskbar_created)
        assert agent.probe("tray-exists", agent.hwnd, 1)[1] is True
        agent.post(WM_CLOSE)
        assert wait_visible(agent, False)
        agent.post(TRAY_CALLBACK, 0, WM_LBUTTONDBLCLK)
        assert wait_visible(agent, True)

        # Explorer announcing a restart while the icon is still there (as a busy shell that timed
        # out on the add leaves it): adding it again fails, but the icon is found in place, so
        # closing still hides the window.
        agent.send(taskbar_created)
        assert agent.probe("tray-exists", agent.hwnd, 1)[1] is True
        agent.post(WM_CLOSE)
        assert wait_visible(agent, False)
        # Hidden, not on its way out: the window still answers and the icon brings it back.
        agent.send(WM_NULL)
        agent.post(TRAY_CALLBACK, 0, WM_LBUTTONDBLCLK)
        assert wait_visible(agent, True)
        assert agent.process.poll() is None and not agent.ended()


def test_exit_command_ends_the_program_with_agent_stopped_logged(tmp_path):
    with running_agent(tmp_path) as agent:
        agent.post(WM_COMMAND, 403)
        assert agent.process.wait(timeout=30) == 0
        events = agent.events()
        assert events.count("Agent.Started") == 1 and events[-1] == "Agent.Stopped"


def test_startup_switch_stays_hidden_until_the_tray_icon_brings_the_window_back(tmp_path):
    with running_agent(tmp_path, args=["--startup"]) as agent:
        time.sleep(1.5)
        assert agent.info()["visible"] is False
        agent.post(TRAY_CALLBACK, 0, WM_LBUTTONDBLCLK)
        assert wait_visible(agent, True)
        agent.command(110)
        assert wait_visible(agent, False)
        agent.post(TRAY_CALLBACK, 0, NIN_SELECT)
        assert wait_visible(agent, True)
        agent.post(WM_COMMAND, 110)
        assert wait_visible(agent, False)
        agent.post(WM_COMMAND, 401)
        assert wait_visible(agent, True)


def test_tray_menu_choice_runs_after_the_menu_has_closed(tmp_path):
    with running_agent(tmp_path) as agent:
        # The icon takes version-4 callbacks: a right click ends with WM_CONTEXTMENU (the icon's
        # id in the high word), and the WM_RBUTTONUP before it opens nothing.
        agent.post(TRAY_CALLBACK, 0, WM_RBUTTONUP | (1 << 16))
        agent.send(WM_NULL)
        assert agent.probe("wait-window", "#32768", "-", 300)[0] != 0, "WM_RBUTTONUP opened the menu"
        agent.post(TRAY_CALLBACK, 0, WM_CONTEXTMENU | (1 << 16))
        menu = agent.wait_window("#32768")
        assert menu is not None and menu["visible"], "the tray menu did not open"
        # From no selection, Up goes to the last item, "Wyjście".
        agent.post(WM_KEYDOWN, VK_UP, 0, hwnd=menu["hwnd"])
        agent.post(WM_KEYDOWN, VK_RETURN, 0, hwnd=menu["hwnd"])
        assert agent.process.wait(timeout=30) == 0
        assert agent.events()[-1] == "Agent.Stopped"


@pytest.mark.parametrize("command, caption, text", [
    (402, "Informacje", f"Brelmo Agent\nWersja {PROJECT_VERSION} \u00b7 31.10.2026\n\nJawny agent Brelmo. Podgląd ekranu działa "
                        "wyłącznie na żądanie uprawnionego rodzica. Obraz nie jest zapisywany na dysku."),
    (105, "Parowanie", "Poczekaj na uwierzytelnione połączenie z serwerem."),
])
def test_information_boxes_are_owned_by_the_window(tmp_path, command, caption, text):
    with running_agent(tmp_path) as agent:
        agent.post(WM_COMMAND, command)
        box = agent.wait_window("#32770", caption)
        assert box is not None, f"no {caption!r} box"
        texts = [child["title"] for child in agent.probe("children", box["hwnd"])[1]]
        assert text in texts
        agent.post(WM_COMMAND, IDOK, hwnd=box["hwnd"])
        assert wait_until(lambda: agent.probe("info", box["hwnd"])[0] != 0)
        assert agent.info()["visible"]


def test_escape_neither_closes_nor_hides_the_window(tmp_path):
    with running_agent(tmp_path) as agent:
        save_button = agent.children()[SAVE_BUTTON]
        agent.post(WM_KEYDOWN, VK_ESCAPE, 0, hwnd=save_button["hwnd"])
        agent.send(WM_NULL)
        time.sleep(0.5)
        assert agent.info()["visible"] and agent.process.poll() is None


def save_with_space_bar(agent, checked):
    """Sets the check box, presses Space on the focused "Zapisz ustawienie" and reads the box."""
    children = agent.children()
    agent.send(BM_SETCHECK, 1 if checked else 0, 0, hwnd=children[AUTOSTART_CHECK]["hwnd"])
    save_button = children[SAVE_BUTTON]["hwnd"]
    agent.post(WM_KEYDOWN, VK_SPACE, 0, hwnd=save_button)
    agent.post(WM_KEYUP, VK_SPACE, 0xC0000001, hwnd=save_button)
    box = agent.wait_window("#32770", "Ustawienia")
    assert box is not None, "no Ustawienia box"
    texts = [child["title"] for child in agent.probe("children", box["hwnd"])[1]]
    agent.post(WM_COMMAND, IDOK, hwnd=box["hwnd"])
    assert wait_until(lambda: agent.probe("info", box["hwnd"])[0] != 0)
    return texts


def test_saving_the_autostart_choice_writes_the_run_value_and_the_settings_file(tmp_path):
    reg_delete(RUN_KEY, "Brelmo.Agent")
    try:
        with running_agent(tmp_path) as agent:
            assert agent.send(BM_GETCHECK, hwnd=agent.children()[AUTOSTART_CHECK]["hwnd"]) == 0
            assert "Zapisano ustawienie autostartu." in save_with_space_bar(agent, checked=True)
            assert (agent.data_dir / "settings.json").read_bytes() == b'{\n  "StartWithWindows": true\n}'
            assert "Settings.Saved" in agent.events()
            value = reg_query(RUN_KEY, "Brelmo.Agent")
            assert value is not None and value[0] == "REG_SZ" and value[1].endswith('brelmo-agent.exe" --startup')

        # The next start reads the check box from the registry; clearing it removes the value.
        shutil.rmtree(tmp_path / "local")
        with running_agent(tmp_path) as agent:
            assert agent.send(BM_GETCHECK, hwnd=agent.children()[AUTOSTART_CHECK]["hwnd"]) == 1
            assert "Zapisano ustawienie autostartu." in save_with_space_bar(agent, checked=False)
            assert (agent.data_dir / "settings.json").read_bytes() == b'{\n  "StartWithWindows": false\n}'
            assert reg_query(RUN_KEY, "Brelmo.Agent") is None
    finally:
        reg_delete(RUN_KEY, "Brelmo.Agent")


def test_screenshot_of_the_status_page(tmp_path):
    with running_agent(tmp_path) as agent:
        time.sleep(1.0)
        shot = screenshot(agent, "status-page.png")
        assert shot.stat().st_size > 10000
