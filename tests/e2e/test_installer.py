"""The per-user installer and its uninstaller under Wine, in a Wine prefix of their own: silent
install, upgrade in place over a running agent, uninstall, and what each leaves behind."""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from agent_harness import (AGENT_EXE, BUILD_DIR, PROBE_EXE, SOURCE_DIR, WINE_RUN, fresh_wine_prefix, log_events,
                           probe, reg_delete, reg_query, reg_set, wait_until, wait_window, wine)
from signing import make_signing_certificate, signature_verifies, signing_env

WM_COMMAND = 0x0111
BM_GETCHECK = 0x00F0
BM_SETCHECK = 0x00F1
IDOK = 1
IDNO = 7
AUTOSTART_CHECK_ID = 103
SAVE_SETTINGS_ID = 104

WINDOW_CLASS = "BrelmoCorvanAgentUi"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brelmo.Agent"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
ENVIRONMENT_KEY = r"HKCU\Environment"
TOKEN_VARIABLE = "BRELMO_AGENT_BOOTSTRAP_TOKEN"
INSTALLER_SCRIPT = SOURCE_DIR / "installer" / "brelmo-agent.nsi"
SIGN_SCRIPT = SOURCE_DIR / "scripts" / "sign.sh"


def built_installer():
    if "BRELMO_INSTALLER_EXE" in os.environ:
        return Path(os.environ["BRELMO_INSTALLER_EXE"]), os.environ["BRELMO_PROJECT_VERSION"]
    found = sorted(BUILD_DIR.glob("brelmo-agent-*-setup.exe"))
    assert len(found) == 1, f"expected one installer in {BUILD_DIR}, found {found}"
    return found[0], found[0].name[len("brelmo-agent-"):-len("-setup.exe")]


INSTALLER, VERSION = built_installer()


def build_installer(agent_exe, version, target, sign_env=None):
    """An installer around another executable or of another version, from the same script;
    signed as a release build signs it when sign_env names a certificate."""
    defines = [f"-DVERSION={version}", f"-DAGENT_EXE={agent_exe}", f"-DOUTFILE={target}"]
    if sign_env is not None:
        defines.append(f"-DSIGN_COMMAND={SIGN_SCRIPT}")
    done = subprocess.run(["makensis", "-V2", "-WX", *defines, str(INSTALLER_SCRIPT)], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120, env=sign_env)
    assert done.returncode == 0, done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
    return target


def next_version(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


class Machine:
    """One Windows user account in a Wine prefix of its own."""

    def __init__(self, env):
        self.env = env
        self.drive_c = Path(env["BRELMO_WINE_DIR"]) / "prefix" / "drive_c"
        self.local_app_data = self.windows_folder("LOCALAPPDATA")
        self.install_dir = self.local_app_data + r"\Programs\Brelmo Agent"
        self.agent_exe = self.install_dir + r"\brelmo-agent.exe"
        self.uninstaller = self.install_dir + r"\uninstall.exe"
        self.shortcut = self.windows_folder("APPDATA") + r"\Microsoft\Windows\Start Menu\Programs\Brelmo Agent.lnk"
        self.data_dir = self.unix(self.local_app_data + r"\BrelmoControl\Agent")

    def windows_folder(self, name, key=r"HKCU\Volatile Environment"):
        # Wine gives programs these from the prefix's volatile environment.
        value = reg_query(key, name, self.env)
        assert value is not None, f"no {name} in the prefix"
        return value[1]

    def unix(self, windows_path):
        assert windows_path[:3].upper() == "C:\\", windows_path
        return self.drive_c / windows_path[3:].replace("\\", "/")

    def run(self, program, *args, timeout=120):
        return wine(program, *args, env=self.env, timeout=timeout)[0]

    def query(self, key, name):
        return reg_query(key, name, self.env)

    def agent_window(self, timeout_ms=20000):
        return wait_window(WINDOW_CLASS, "-", timeout_ms, env=self.env)

    def probe(self, *args):
        return probe(*args, env=self.env)

    def start_agent(self, out):
        return subprocess.Popen([str(WINE_RUN), self.agent_exe], stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, env=self.env)

    def uninstall(self, *args):
        """Runs the uninstaller to its end. It hands over to a copy of itself in the temporary
        folder and returns at once; the Uninstall key goes last."""
        assert self.run(self.uninstaller, *args) == 0
        assert wait_until(lambda: self.query(UNINSTALL_KEY, "DisplayName") is None, timeout=60), \
            "the uninstaller did not finish"

    def agent_events(self):
        return [event for event in log_events(self.data_dir) if event.startswith("Agent.")]


@pytest.fixture(scope="module")
def machine(tmp_path_factory):
    with fresh_wine_prefix(tmp_path_factory.mktemp("installer") / "wine") as env:
        yield Machine(env)


def save_autostart_in_agent(machine, hwnd):
    """Lets the running agent write its own Run value, as the user does in its window."""
    _, children = machine.probe("children", hwnd)
    check_box = next(child["hwnd"] for child in children if child["id"] == AUTOSTART_CHECK_ID)
    assert machine.probe("send", check_box, BM_SETCHECK, 1, 0)[0] == 0
    assert machine.probe("post", hwnd, WM_COMMAND, SAVE_SETTINGS_ID, 0)[0] == 0
    box = wait_window("#32770", "Ustawienia", 15000, env=machine.env)
    assert box is not None, "the agent did not confirm the autostart setting"
    machine.probe("post", box["hwnd"], WM_COMMAND, IDOK, 0)
    assert wait_until(lambda: machine.probe("info", box["hwnd"])[0] != 0)


def test_install_upgrade_over_running_agent_and_uninstall(machine, tmp_path):
    # Silent install with an enrolment token.
    assert machine.run(INSTALLER, "/S", "/TOKEN=enrol-Token-1") == 0
    installed_exe = machine.unix(machine.agent_exe)
    assert installed_exe.read_bytes() == AGENT_EXE.read_bytes()
    assert machine.unix(machine.uninstaller).is_file()
    shortcut = machine.unix(machine.shortcut).read_bytes()
    assert machine.agent_exe.encode("utf-16-le") in shortcut or machine.agent_exe.encode("latin-1") in shortcut
    size_kb = int(machine.query(UNINSTALL_KEY, "EstimatedSize")[1], 16)
    assert abs(size_kb - installed_exe.stat().st_size // 1024) < 1024
    expected = {
        "DisplayName": "Brelmo Agent",
        "DisplayVersion": VERSION,
        "Publisher": "Brelmo",
        "DisplayIcon": machine.agent_exe + ",0",
        "UninstallString": f'"{machine.uninstaller}"',
        "QuietUninstallString": f'"{machine.uninstaller}" /S',
    }
    assert {name: machine.query(UNINSTALL_KEY, name) for name in expected} == {
        name: ("REG_SZ", value) for name, value in expected.items()}
    assert machine.query(ENVIRONMENT_KEY, TOKEN_VARIABLE) == ("REG_SZ", "enrol-Token-1")
    assert machine.agent_window(timeout_ms=500) is None, "a silent first install starts nothing"

    # The installed agent runs and writes its own autostart value.
    with open(tmp_path / "old-agent.out", "wb") as out:
        old_agent = machine.start_agent(out)
    try:
        old_window = machine.agent_window()
        assert old_window is not None, "the installed agent showed no window"
        save_autostart_in_agent(machine, old_window["hwnd"])
        autostart = machine.query(RUN_KEY, "Brelmo.Agent")
        assert autostart == ("REG_SZ", f'"{machine.agent_exe}" --startup')
        identity = (machine.data_dir / "identity.json").read_bytes()
        settings = (machine.data_dir / "settings.json").read_bytes()

        # A newer installer, around a different executable, over the running agent.
        newer_version = next_version(VERSION)
        newer_exe = tmp_path / "brelmo-agent.exe"
        newer_exe.write_bytes(AGENT_EXE.read_bytes() + b"newer build")
        newer_installer = build_installer(newer_exe, newer_version, tmp_path / "newer-setup.exe")
        assert machine.run(newer_installer, "/S") == 0
        assert old_agent.wait(timeout=30) == 0, "the old agent did not end cleanly"
    finally:
        if old_agent.poll() is None:
            old_agent.kill()
    new_window = machine.agent_window()
    assert new_window is not None and new_window["hwnd"] != old_window["hwnd"], "the new version was not started"
    assert not new_window["visible"], "the restarted agent belongs in the tray"
    # The old agent's log ends with its orderly stop, before the new one starts.
    assert wait_until(lambda: machine.agent_events() == ["Agent.Started", "Agent.Stopped", "Agent.Started"]), \
        log_events(machine.data_dir)
    assert installed_exe.read_bytes() == newer_exe.read_bytes()
    assert machine.query(UNINSTALL_KEY, "DisplayVersion")[1] == newer_version
    assert (machine.data_dir / "identity.json").read_bytes() == identity
    assert (machine.data_dir / "settings.json").read_bytes() == settings
    assert machine.query(RUN_KEY, "Brelmo.Agent") == autostart
    assert machine.query(ENVIRONMENT_KEY, TOKEN_VARIABLE) == ("REG_SZ", "enrol-Token-1")

    # Silent uninstall while the new version runs.
    reg_set(RUN_KEY, "Other.Program", "REG_SZ", r'"C:\Other\other.exe" --startup', env=machine.env)
    try:
        machine.uninstall("/S")
        assert machine.agent_window(timeout_ms=500) is None
        assert machine.agent_events() == ["Agent.Started", "Agent.Stopped", "Agent.Started", "Agent.Stopped"]
        assert not machine.unix(machine.install_dir).exists()
        assert not machine.unix(machine.shortcut).exists()
        assert machine.query(RUN_KEY, "Brelmo.Agent") is None
        assert machine.query(RUN_KEY, "Other.Program") == ("REG_SZ", r'"C:\Other\other.exe" --startup')
        assert machine.query(ENVIRONMENT_KEY, TOKEN_VARIABLE) is None
        assert (machine.data_dir / "identity.json").read_bytes() == identity
    finally:
        reg_delete(RUN_KEY, "Other.Program", env=machine.env)


@pytest.mark.parametrize("kind, data, removed", [
    ("REG_SZ", '"{exe}" --startup', True),
    # Letter case aside, as Windows compares paths; the agent itself reads this as its own.
    ("REG_SZ", '"{exe_lower}" --startup', True),
    ("REG_SZ", '"{exe}" --startup --extra', False),
    ("REG_SZ", '"{exe}"', False),
    ("REG_SZ", r'"C:\Other copy\brelmo-agent.exe" --startup', False),
    ("REG_EXPAND_SZ", '"{exe}" --startup', False),
])
def test_uninstall_removes_the_run_value_only_when_it_starts_the_installed_agent(machine, kind, data, removed):
    assert machine.run(INSTALLER, "/S") == 0
    value = data.format(exe=machine.agent_exe, exe_lower=machine.agent_exe.lower())
    reg_set(RUN_KEY, "Brelmo.Agent", kind, value, env=machine.env)
    try:
        machine.uninstall("/S")
        assert machine.query(RUN_KEY, "Brelmo.Agent") == (None if removed else (kind, value))
    finally:
        reg_delete(RUN_KEY, "Brelmo.Agent", env=machine.env)


def test_an_agent_that_does_not_end_stops_the_installer_and_is_left_running(machine):
    # A window of the agent's class that ignores the exit command.
    with tempfile.TemporaryFile() as out:
        holder = subprocess.Popen([str(WINE_RUN), str(PROBE_EXE), "hold-window", WINDOW_CLASS, "60"],
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=machine.env)
    try:
        assert machine.agent_window() is not None
        # Exit code 3 tells a script that the agent still runs.
        assert machine.run(INSTALLER, "/S", "/WAIT=2", "/TOKEN=unused") == 3
        assert holder.poll() is None, "the installer must never end the agent by force"
        assert not machine.unix(machine.install_dir).exists()
        assert machine.query(UNINSTALL_KEY, "DisplayName") is None
        assert machine.query(ENVIRONMENT_KEY, TOKEN_VARIABLE) is None
    finally:
        holder.kill()
        holder.wait()


def test_a_signed_installer_installs_a_signed_agent_and_uninstaller(machine, tmp_path):
    p12, pem = make_signing_certificate(tmp_path)
    sign_env = signing_env(os.environ, p12, pem)
    agent_exe = tmp_path / "brelmo-agent.exe"
    shutil.copyfile(AGENT_EXE, agent_exe)
    assert not signature_verifies(agent_exe, pem)

    # A wrong password signs nothing and leaves the file as it was.
    refused = subprocess.run([str(SIGN_SCRIPT), str(agent_exe)], env=dict(sign_env, BRELMO_SIGN_PASSWORD="wrong"),
                             capture_output=True)
    assert refused.returncode != 0 and agent_exe.read_bytes() == AGENT_EXE.read_bytes()

    subprocess.run([str(SIGN_SCRIPT), str(agent_exe)], env=sign_env, check=True, capture_output=True)
    assert signature_verifies(agent_exe, pem)
    installer = build_installer(agent_exe, VERSION, tmp_path / "signed-setup.exe", sign_env=sign_env)
    assert signature_verifies(installer, pem)

    # The signature sits where the installer's own integrity check expects it.
    assert machine.run(installer, "/S") == 0
    assert machine.unix(machine.agent_exe).read_bytes() == agent_exe.read_bytes()
    assert signature_verifies(machine.unix(machine.uninstaller), pem)
    machine.uninstall("/S")
    assert not machine.unix(machine.install_dir).exists()



class Wizard:
    """An installer or uninstaller window driven the way a parent clicks through it."""

    def __init__(self, machine, hwnd):
        self.machine = machine
        self.hwnd = hwnd

    def controls(self):
        """Every control of the current page and of the frame around it."""
        code, frame = self.machine.probe("children", self.hwnd)
        assert code == 0, "the window is gone"
        controls = list(frame)
        for page in (child for child in frame if child["class"] == "#32770"):
            controls += self.machine.probe("children", page["hwnd"])[1] or []
        return controls

    def wait_control(self, predicate, timeout=30):
        found = []
        assert wait_until(lambda: found.extend(c for c in self.controls() if predicate(c)) or found,
                          timeout=timeout), [c["title"] for c in self.controls()]
        return found[0]

    def next(self):
        """The frame's default button ("Dalej", "Zainstaluj", "Zakończ", "Odinstaluj")."""
        assert self.machine.probe("post", self.hwnd, WM_COMMAND, IDOK, 0)[0] == 0


def top_level_dialog(machine, text_in_child, timeout=20):
    """The first top-level dialog that holds a control with this text."""
    found = []

    def look():
        for window in machine.probe("windows", "#32770")[1] or []:
            titles = [c["title"] for c in machine.probe("children", window["hwnd"])[1] or []]
            if any(text_in_child in title for title in titles):
                found.append(window)
        return bool(found)

    assert wait_until(look, timeout=timeout), f"no dialog with {text_in_child!r}"
    return found[0]


def click_through_install(machine, installer_exe, token, out_path):
    """Welcome page, the token page with token typed in, and "Zakończ" with "Uruchom Agenta"
    left ticked."""
    with open(out_path, "wb") as out:
        installer = subprocess.Popen([str(WINE_RUN), str(installer_exe)], stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT, env=machine.env)
    try:
        wizard = Wizard(machine, top_level_dialog(machine, "Brelmo Agent")["hwnd"])
        wizard.wait_control(lambda c: "jawny agent nadzoru rodzicielskiego" in c["title"])
        wizard.next()
        token_field = wizard.wait_control(lambda c: c["class"] == "Edit")
        assert machine.probe("set-text", token_field["hwnd"], token)[0] == 0
        wizard.next()
        run_box = wizard.wait_control(lambda c: c["title"] == "Uruchom Agenta")
        assert machine.probe("send", run_box["hwnd"], BM_GETCHECK, 0, 0)[1] == 1, "starting is the default"
        wizard.next()
        assert installer.wait(timeout=30) == 0
    finally:
        if installer.poll() is None:
            installer.kill()


def test_parent_clicks_through_install_with_token_and_uninstall_removing_data(machine, tmp_path):
    click_through_install(machine, INSTALLER, "enrol-Token-2", tmp_path / "installer.out")
    window = machine.agent_window()
    assert window is not None and window["visible"], "\"Uruchom Agenta\" did not start the agent"
    assert machine.query(ENVIRONMENT_KEY, TOKEN_VARIABLE) == ("REG_SZ", "enrol-Token-2")
    assert (machine.data_dir / "identity.json").is_file()

    # The uninstaller hands over to a copy of itself and returns at once.
    assert machine.run(machine.uninstaller) == 0
    wizard = Wizard(machine, top_level_dialog(machine, "Brelmo Agent")["hwnd"])
    wizard.wait_control(lambda c: c["title"] == "&Odinstaluj")
    wizard.next()
    question = top_level_dialog(machine, "Zachować dane Agenta")
    assert machine.probe("post", question["hwnd"], WM_COMMAND, IDNO, 0)[0] == 0
    assert wait_until(lambda: machine.query(UNINSTALL_KEY, "DisplayName") is None, timeout=60)
    wizard.next()
    assert machine.agent_window(timeout_ms=500) is None, "the agent was not ended"
    assert not machine.data_dir.exists() and not machine.data_dir.parent.exists()
    assert not machine.unix(machine.install_dir).exists()
    assert machine.query(ENVIRONMENT_KEY, TOKEN_VARIABLE) is None


def test_the_agent_started_by_the_installer_sees_the_token_just_given(machine, tmp_path):
    # The installer's own environment predates the token it writes; a stand-in for the agent
    # records the environment it was started with.
    dump = machine.unix(machine.windows_folder("TEMP", ENVIRONMENT_KEY) + r"\brelmo-environment-dump.txt")
    dump.unlink(missing_ok=True)
    installer = build_installer(BUILD_DIR / "environment_dump.exe", VERSION, tmp_path / "dump-setup.exe")
    click_through_install(machine, installer, "enrol-Token-3", tmp_path / "installer.out")
    try:
        assert wait_until(dump.exists, timeout=30), "the installer started nothing"
        assert wait_until(lambda: dump.read_text(encoding="utf-8") == "enrol-Token-3", timeout=5), dump.read_text()
    finally:
        machine.uninstall("/S")
