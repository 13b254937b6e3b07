"""Runs the real agent executable and the probe tool under Wine for end-to-end tests."""
import contextlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("BRELMO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("BRELMO_BUILD_DIR", SOURCE_DIR / "build" / "windows"))


def project_version():
    """The version the build gave the agent: from CTest, or else the project line of CMakeLists.txt."""
    if "BRELMO_PROJECT_VERSION" in os.environ:
        return os.environ["BRELMO_PROJECT_VERSION"]
    match = re.search(r"project\(\S+ VERSION (\d+\.\d+\.\d+)", (SOURCE_DIR / "CMakeLists.txt").read_text())
    assert match, "no project version in CMakeLists.txt"
    return match.group(1)


PROJECT_VERSION = project_version()
AGENT_EXE = Path(os.environ.get("BRELMO_AGENT_EXE", BUILD_DIR / "brelmo-agent.exe"))
PROBE_EXE = BUILD_DIR / "ui_probe.exe"
WINE_RUN = SOURCE_DIR / "scripts" / "wine-run"


def windows_path(path):
    """Wine maps the Unix root to drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def agent_env(local_app_data=None, extra=None):
    env = dict(os.environ)
    if local_app_data is not None:
        env["LOCALAPPDATA"] = windows_path(local_app_data)
    env.update(extra or {})
    return env


def start_agent(args, env=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE):
    """Starts the agent. Pass files instead of pipes when nothing reads the output while it
    runs: Wine's helper programs may inherit a pipe and hold it open after the agent ends."""
    return subprocess.Popen([str(WINE_RUN), str(AGENT_EXE), *args], stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=stderr, env=env or agent_env())


# Variables of the calling shell that would change what the agent does in a test run.
IGNORED_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                     "BRELMO_AGENT_BOOTSTRAP_TOKEN")


def isolated_agent_env(directory, extra=None):
    """A clean environment for test-agent mode, with the normal data directory under directory."""
    env = {k: v for k, v in agent_env(local_app_data=Path(directory) / "normal").items()
           if k not in IGNORED_VARIABLES}
    env.update(extra or {})
    return env


class BackgroundAgent:
    """The agent in test-agent mode while the test drives the server. Its status lines go to a
    file (Wine keeps pipes open longer than the agent runs) and are read from there as they come."""

    def __init__(self, directory, base_url, seconds, *options, env=None):
        self.directory = Path(directory)
        self.data_dir = self.directory / "agent-data"
        self.seconds = seconds
        self.args = ["--test-agent", base_url, windows_path(self.data_dir), str(seconds), *options]
        self.env = env or isolated_agent_env(self.directory)
        self.out_path, self.err_path = self.directory / "agent.out", self.directory / "agent.err"
        self.process = None

    def __enter__(self):
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = start_agent(self.args, env=self.env, stdout=out, stderr=err)
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def lines(self):
        text = self.out_path.read_text(encoding="utf-8")
        return [json.loads(line) for line in text.splitlines(keepends=True) if line.endswith("\n")]

    def wait_line(self, predicate, timeout=30.0, after=0, step=0.1):
        """The first status line from index after on that satisfies predicate, looked for every step
        seconds; AssertionError after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            line = next((line for line in self.lines()[after:] if predicate(line)), None)
            if line is not None:
                return line
            assert time.monotonic() < deadline, f"no such status line within {timeout} s: {self.lines()}"
            time.sleep(step)

    def finish(self):
        """Waits for the run's own end; returns every status line."""
        self.process.wait(timeout=self.seconds + 120)
        assert self.process.returncode == 0, self.err_path.read_text(errors="replace")
        return self.lines()

    def events(self):
        return log_events(self.data_dir)


def _run_to_files(command, env, timeout):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                              timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, code, out.read(), err.read())


def run_agent(args, env=None, timeout=120):
    return _run_to_files([str(WINE_RUN), str(AGENT_EXE), *args], env or agent_env(), timeout)


def probe(*args, timeout=60, env=None):
    """Runs ui_probe.exe; returns (exit code, parsed JSON output or None)."""
    done = _run_to_files([str(WINE_RUN), str(PROBE_EXE), *map(str, args)], env, timeout)
    text = done.stdout.decode("utf-8", "replace").strip()
    return done.returncode, (json.loads(text) if text else None)


def wait_window(class_name="-", title="-", timeout_ms=20000, env=None):
    code, info = probe("wait-window", class_name, title, timeout_ms, timeout=timeout_ms / 1000 + 60, env=env)
    return info if code == 0 else None


def read_logs(data_dir):
    lines = []
    for log in sorted((Path(data_dir) / "logs").glob("agent-*.log")):
        lines.extend(log.read_text(encoding="utf-8").splitlines())
    return lines


def log_events(data_dir):
    return [line.split(" INFO ", 1)[1] for line in read_logs(data_dir)]


def wait_until(predicate, timeout=20.0, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def wine(*args, env=None, timeout=60):
    """Runs a Wine program with its output in a file: Wine's helpers may inherit and hold a pipe."""
    done = _run_to_files([str(WINE_RUN), *map(str, args)], env, timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace")


@contextlib.contextmanager
def fresh_wine_prefix(directory):
    """A Wine prefix of its own in directory, for tests that change what a prefix holds
    (creating one takes 7-9 s). Yields the environment that runs programs in it; the prefix's
    programs are stopped and the directory removed afterwards."""
    directory = Path(directory)
    env = {k: v for k, v in os.environ.items() if k not in IGNORED_VARIABLES}
    env["BRELMO_WINE_DIR"] = str(directory)
    server_env = dict(env, WINEPREFIX=str(directory / "prefix"), WINEDEBUG="-all")
    # Wine's background programs inherit the standard streams: none of them may be a pipe.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run([str(WINE_RUN), "wineboot", "--init"], env=env, timeout=300, **quiet)
        subprocess.run(["wineserver", "-w"], env=server_env, timeout=300, **quiet)
        subprocess.run(["wineserver", "-p"], env=server_env, timeout=60, **quiet)
        # The services and the desktop with its tray, started now while nothing reads a pipe.
        subprocess.run([str(WINE_RUN), "wineboot"], env=env, timeout=300, **quiet)
        yield env
    finally:
        subprocess.run(["wineserver", "-k"], env=server_env, timeout=60, **quiet)
        shutil.rmtree(directory, ignore_errors=True)


def reg_query(key, name, env=None):
    code, text = wine("reg", "query", key, "/v", name, env=env)
    if code != 0:
        return None
    for line in text.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == name:
            return parts[1], parts[2].strip()
    return None


def reg_set(key, name, kind, data, env=None):
    assert wine("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f", env=env)[0] == 0


def reg_delete(key, name, env=None):
    wine("reg", "delete", key, "/v", name, "/f", env=env)


@contextlib.contextmanager
def registry_value(key, name, kind, data, env=None):
    """Sets a value in the prefix for the block and puts the old one back afterwards."""
    previous = reg_query(key, name, env)
    reg_set(key, name, kind, data, env)
    try:
        yield
    finally:
        if previous is None:
            reg_delete(key, name, env)
        else:
            reg_set(key, name, previous[0], previous[1], env)


def make_authority(directory):
    subprocess.run(["bash", str(SOURCE_DIR / "server" / "make_test_ca.sh"), str(directory)], check=True,
                   stdout=subprocess.DEVNULL)


TRUST_CA_EXE = BUILD_DIR / "trust_ca.exe"


@contextlib.contextmanager
def prefix_trusts(ca_crt, env=None):
    """The authority in the Root store of the test's own Wine prefix for the duration: Wine keeps
    that store in the prefix's registry, so nothing outside the prefix changes even when a run is
    killed half-way (the next run's fresh authority has a new name anyway)."""
    code, _ = wine(TRUST_CA_EXE, windows_path(ca_crt), env=env)
    assert code == 0, "trust_ca.exe could not add the test authority"
    try:
        yield
    finally:
        wine(TRUST_CA_EXE, windows_path(ca_crt), "--remove", env=env)
