#!/usr/bin/python3
"""Soak: the real agent in normal mode under Wine, for a long time, against the test server
over https and wss, with faults injected at random moments. Every minute it samples the agent's
memory (resident, anonymous), threads, handles and CPU time; at the end it prints the table and
a plain verdict on whether they stay flat or grow.

    bench/soak/soak.py BUILD_DIR PORT [minutes] [seed]

BUILD_DIR is a Windows build whose built-in server address is https://localhost:PORT; the
environment of scripts/wine-env.sh (its own WINEPREFIX and DISPLAY) must be set."""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "server"))
sys.path.insert(0, str(ROOT / "bench"))
from control import TestServer  # noqa: E402
from wine_prefix import prefix_processes  # noqa: E402

WINE_RUN = ROOT / "scripts" / "wine-run"
TICKS = os.sysconf("SC_CLK_TCK")
AGENT_NAME = "brelmo-agent.exe"


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wine(*args, timeout=60):
    with tempfile.TemporaryFile() as out:
        done = subprocess.run([str(WINE_RUN), *map(str, args)], stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.DEVNULL, timeout=timeout, check=False)
        out.seek(0)
        return done.returncode, out.read().decode("utf-8", "replace")


def agent_pid():
    """The Linux pid of the agent's Wine process in this prefix."""
    pids = prefix_processes(AGENT_NAME)
    return pids[0] if pids else None


def sample(pid, build_dir):
    status = dict(line.split(":", 1) for line in Path(f"/proc/{pid}/status").read_text().splitlines() if ":" in line)
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    code, text = wine(build_dir / "process_counts.exe", AGENT_NAME)
    handles = int(text.split()[2]) if code == 0 and len(text.split()) >= 3 else None
    return {
        "rss_kib": int(status["VmRSS"].split()[0]),
        "anon_kib": int(status["RssAnon"].split()[0]),
        "threads": int(status["Threads"]),
        "handles": handles,
        "cpu_s": (int(fields[11]) + int(fields[12])) / TICKS,
    }


class Faults:
    """Each fault disturbs the running session in one way and puts things back afterwards."""

    def __init__(self, server):
        self.server = server

    def revoke_sessions(self):
        self.server.revoke_sessions()

    def drop_link(self):
        self.server.ws_close(abrupt=True)

    def flood_link(self):
        self.server.ws_flood(0.02)
        time.sleep(15)
        self.server.ws_flood(stop=True)

    def heartbeats_fail(self):
        self.server.script("heartbeat", {"status": 500, "times": 3})
        self.server.ws_close(abrupt=True)

    def registrations_refused(self):
        self.server.script("register", {"status": 503, "times": 2})
        self.server.revoke_sessions()

    def restart_server(self):
        self.server.kill()
        time.sleep(random.uniform(2, 10))
        self.server.restart()

    def preview_for_a_while(self):
        self.server.set_preview(True, random.choice(["Default", "FullScreen"]))
        time.sleep(random.uniform(10, 40))
        self.server.set_preview(False)

    def preview_toggles(self):
        for i in range(20):
            self.server.set_preview(i % 2 == 0)
            time.sleep(0.1)
        self.server.set_preview(False)

    def error_after_authenticated(self):
        self.server.script("ws-authenticate", {"followUp": '{"type":"error"}'})
        self.server.ws_close(abrupt=True)

    def trickled_upgrade(self):
        self.server.script("ws", {"status": 101, "trickle": 2})
        self.server.ws_close(abrupt=True)

    def hanging_heartbeat(self):
        self.server.script("heartbeat", {"default": True, "delay": 30})
        self.server.ws_close(abrupt=True)

    def cut_answers(self):
        self.server.script("heartbeat", {"default": True, "drop": "mid-body"})
        self.server.script("preview-state", {"default": True, "drop": "reset"})
        self.server.ws_close(abrupt=True)

    def all(self):
        return [getattr(self, name) for name in dir(self)
                if not name.startswith("_") and name not in ("all", "server") and callable(getattr(self, name))]


def verdict(rows, key, tolerance):
    """"flat" unless the last third of the samples lies clearly above the first third."""
    values = [row[key] for row in rows if row[key] is not None]
    if len(values) < 6:
        return "too few samples"
    third = len(values) // 3
    first, last = statistics.median(values[:third]), statistics.median(values[-third:])
    grew = last - first > tolerance(first)
    return f"{'GROWING' if grew else 'flat'} ({first:g} -> {last:g})"


def main():
    build_dir, port = Path(sys.argv[1]), int(sys.argv[2])
    minutes = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else int(time.time())
    random.seed(seed)
    authority = Path(tempfile.mkdtemp(prefix="brelmo-soak-ca-"))
    subprocess.run(["bash", str(ROOT / "server" / "make_test_ca.sh"), str(authority)], check=True,
                   stdout=subprocess.DEVNULL)
    assert wine(build_dir / "trust_ca.exe", windows_path(authority / "ca.crt"))[0] == 0

    server = TestServer(tls_cert=authority / "server.pem", tls_key=authority / "server.key",
                        ca_file=authority / "ca.pem")
    server.fixed_port = port
    server.start()
    agent = subprocess.Popen([str(WINE_RUN), str(build_dir / AGENT_NAME)], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    faults = Faults(server)
    applied = []
    rows = []
    try:
        pid = None
        for _ in range(100):
            pid = agent_pid()
            if pid:
                break
            time.sleep(0.2)
        assert pid, "the agent did not start"
        started = time.monotonic()
        next_sample = started
        next_fault = started + random.uniform(20, 90)
        print(f"soak: {minutes:g} min, seed {seed}, agent pid {pid}", flush=True)
        while time.monotonic() - started < minutes * 60:
            now = time.monotonic()
            if now >= next_sample:
                assert agent.poll() is None, "the agent ended"
                row = sample(pid, build_dir)
                row["minute"] = round((now - started) / 60)
                rows.append(row)
                print(f"  minute {row['minute']:3d}: rss {row['rss_kib']} KiB, anon {row['anon_kib']} KiB, "
                      f"threads {row['threads']}, handles {row['handles']}, cpu {row['cpu_s']:.1f} s", flush=True)
                next_sample += 60
            if now >= next_fault:
                fault = random.choice(faults.all())
                applied.append((round((now - started) / 60, 1), fault.__name__))
                fault()
                next_fault = time.monotonic() + random.uniform(20, 90)
            time.sleep(1)
    finally:
        crashed = agent.poll() is not None
        agent.kill()
        agent.wait()
        server.stop()

    print()
    print("| minute | resident KiB | anonymous KiB | threads | handles | CPU s |")
    print("|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        print(f"| {row['minute']} | {row['rss_kib']} | {row['anon_kib']} | {row['threads']} | {row['handles']} "
              f"| {row['cpu_s']:.1f} |")
    print()
    print(f"faults ({len(applied)}): " + ", ".join(f"{at} {name}" for at, name in applied))
    cpu = [row["cpu_s"] for row in rows]
    minutes_run = max(len(cpu) - 1, 1)
    print(f"CPU: {(cpu[-1] - cpu[0]) / (minutes_run * 60) * 100:.2f} % of a core on average")
    print("verdict:")
    print(f"  resident memory:  {verdict(rows, 'rss_kib', lambda v: max(v * 0.10, 4096))}")
    print(f"  anonymous memory: {verdict(rows, 'anon_kib', lambda v: max(v * 0.10, 4096))}")
    print(f"  threads:          {verdict(rows, 'threads', lambda v: 2)}")
    print(f"  handles:          {verdict(rows, 'handles', lambda v: max(v * 0.10, 20))}")
    print(f"  agent {'ENDED during the soak' if crashed else 'ran to the end'}")


if __name__ == "__main__":
    main()
