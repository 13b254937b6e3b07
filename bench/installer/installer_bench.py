"""Installer figures under Wine: the installer's size and the wall time of silent installs
(first install, reinstall over an installed copy, reinstall over a running agent, which ends
and restarts it) and silent uninstalls, in a fresh prefix.
Run by `scripts/bench.sh installer`, which builds the installer and provides the display."""
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
from agent_harness import WINE_RUN, fresh_wine_prefix, reg_query, wait_until, wait_window, wine  # noqa: E402

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brelmo.Agent"


def timed(action):
    start = time.monotonic()
    action()
    return time.monotonic() - start


def main():
    installer = Path(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    print(f"installer: {installer.name}, {installer.stat().st_size} bytes "
          f"({installer.stat().st_size / 1024 / 1024:.2f} MiB)")
    with tempfile.TemporaryDirectory() as directory:
        setup_start = time.monotonic()
        with fresh_wine_prefix(Path(directory) / "wine") as env:
            print(f"fresh Wine prefix: {time.monotonic() - setup_start:.1f} s")
            local = reg_query(r"HKCU\Volatile Environment", "LOCALAPPDATA", env)[1]
            uninstaller = local + r"\Programs\Brelmo Agent\uninstall.exe"
            agent = local + r"\Programs\Brelmo Agent\brelmo-agent.exe"

            def install():
                assert wine(installer, "/S", env=env)[0] == 0

            def uninstall():
                assert wine(uninstaller, "/S", env=env)[0] == 0
                assert wait_until(lambda: reg_query(UNINSTALL_KEY, "DisplayName", env) is None, 60, 0.05)

            def start_agent():
                subprocess.Popen([str(WINE_RUN), agent], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=env)
                assert wait_window("BrelmoCorvanAgentUi", "-", 30000, env=env) is not None

            figures = {"first install": [], "reinstall over it": [], "reinstall over a running agent": [],
                       "uninstall (to the key's removal)": []}
            for _ in range(rounds):
                figures["first install"].append(timed(install))
                figures["reinstall over it"].append(timed(install))
                start_agent()
                time.sleep(2)
                figures["reinstall over a running agent"].append(timed(install))
                figures["uninstall (to the key's removal)"].append(timed(uninstall))
    for name, values in figures.items():
        print(f"silent {name}: median {statistics.median(values):.2f} s, "
              f"min {min(values):.2f} s, max {max(values):.2f} s over {len(values)} runs")


if __name__ == "__main__":
    main()
