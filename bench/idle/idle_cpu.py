#!/usr/bin/python3
"""Idle cost of the agent under Wine: CPU time of its process (and of the prefix's wineserver)
over a stretch of connected, preview-less running, for the link and for HTTPS, beside an empty
Win32 program with a message loop in the same prefix.

    bench/idle/idle_cpu.py AGENT_EXE EMPTY_APP_EXE [seconds]

Runs under the environment scripts/wine-env.sh sets up (WINEPREFIX, DISPLAY). Prints one line
per program with the share of one core it used and the ratio to the empty program."""
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "server"))
sys.path.insert(0, str(ROOT / "bench"))
from control import start_server  # noqa: E402
from wine_prefix import prefix_processes  # noqa: E402

WINE_RUN = ROOT / "scripts" / "wine-run"
TICKS = os.sysconf("SC_CLK_TCK")


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def cpu_seconds(pid):
    """CPU time of the process. utime + stime counts every thread it ever had but only in clock
    ticks (10 ms, too coarse for an idle minute); the threads' schedstat counts nanoseconds but
    only for threads alive now. The larger of the two is the better figure either way."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = (int(fields[11]) + int(fields[12])) / TICKS
    nanoseconds = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            nanoseconds += int((task / "schedstat").read_text().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return ticks, nanoseconds / 1e9


def wineserver():
    pids = prefix_processes("wineserver")
    return pids[0] if pids else None


def used(before, after):
    return max(after[0] - before[0], after[1] - before[1])


def measure(pid, seconds):
    """Share of one core used by pid and by the wineserver over `seconds`."""
    server = wineserver()
    idle = (0.0, 0.0)
    start = (cpu_seconds(pid), cpu_seconds(server) if server else idle, time.monotonic())
    time.sleep(seconds)
    end = (cpu_seconds(pid), cpu_seconds(server) if server else idle, time.monotonic())
    wall = end[2] - start[2]
    return used(start[0], end[0]) / wall * 100, used(start[1], end[1]) / wall * 100


def wait_connected(out_path, transport, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for line in out_path.read_text(encoding="utf-8").splitlines():
            value = json.loads(line)
            if value["connected"] and value["transport"] == transport:
                return
        time.sleep(0.2)
    raise RuntimeError(f"the agent did not connect over {transport}")


def agent_run(agent_exe, server, seconds, transport, work):
    out_path = work / f"agent-{transport}.out"
    arguments = ["--test-agent", server.base_url, windows_path(work / f"data-{transport}"), str(seconds + 40)]
    if transport == "HTTPS":
        arguments.append("--http-only")
    environment = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    with open(out_path, "wb") as out:
        process = subprocess.Popen([str(WINE_RUN), str(agent_exe), *arguments], stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.DEVNULL, env=environment)
    try:
        wait_connected(out_path, transport)
        time.sleep(5)  # past the pairing request that follows the first connected line
        pids = prefix_processes(Path(agent_exe).name)
        return measure(pids[0], seconds)
    finally:
        process.kill()
        process.wait()
        subprocess.run([str(WINE_RUN), "wineserver", "-w"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=False)


def empty_run(empty_exe, seconds):
    process = subprocess.Popen([str(WINE_RUN), str(empty_exe)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(5)
        pids = prefix_processes(Path(empty_exe).name)
        return measure(pids[0], seconds)
    finally:
        process.kill()
        process.wait()


def main():
    agent_exe, empty_exe = Path(sys.argv[1]), Path(sys.argv[2])
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 90
    work = Path(tempfile.mkdtemp(prefix="brelmo-idle-"))
    results = {}
    results["empty program"] = empty_run(empty_exe, seconds)
    with start_server() as server:
        for transport in ("WSS", "HTTPS"):
            results[f"agent over {'the link' if transport == 'WSS' else 'HTTPS'}"] = \
                agent_run(agent_exe, server, seconds, transport, work)
    empty = results["empty program"][0]
    print(f"idle CPU over {seconds} s, share of one core (wineserver of the prefix beside it):")
    for name, (own, server) in results.items():
        # An empty program often uses less than the kernel's accounting can show: no ratio then.
        ratio = f"{own / empty:6.1f}" if empty > 0 else "   n/a"
        print(f"  {name:<22} {own:6.3f} %   ratio {ratio}   wineserver {server:6.3f} %")


if __name__ == "__main__":
    main()
