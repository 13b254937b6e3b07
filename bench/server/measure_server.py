#!/usr/bin/python3
"""Measures the reference server with the real agent under Wine and headless Chromium:
page load times, the delay from a frame leaving the agent to it being shown in the page, and
the server's memory while one agent streams to one page.

Run through scripts/measure-server.sh (which provides Wine and a display).
    measure_server.py [streaming seconds, default 300]
"""
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
from agent_harness import BackgroundAgent, isolated_agent_env  # noqa: E402
from parent_page_harness import Page, ReferenceServer, start_browser, trust_in_wine_prefix  # noqa: E402

PARENTS = {"mama": "Haslo-Mamy-2025"}
LOADS = 10
FRAMES = 20


def median_ms(values):
    return f"median {statistics.median(values):.0f} ms (min {min(values):.0f}, max {max(values):.0f}, n={len(values)})"


def page_load_ms(page, path):
    page.open(path)
    return page.driver.execute_script(
        "const n = performance.getEntriesByType('navigation')[0]; return n.loadEventEnd - n.startTime;")


def main(stream_seconds):
    with tempfile.TemporaryDirectory(prefix="brelmo-measure-") as directory:
        directory = Path(directory)
        with ReferenceServer(directory, PARENTS) as server:
            trust_in_wine_prefix(server.authority)
            driver = start_browser(directory / "chromium-profile", server)
            try:
                page = Page(driver, server.base_url, artifacts=directory / "shots")
                page.sign_in("mama", PARENTS["mama"])
                token = page.create_enrolment_token()
                env = isolated_agent_env(directory, {"BRELMO_AGENT_BOOTSTRAP_TOKEN": token})
                with BackgroundAgent(directory, server.base_url, int(stream_seconds) + 120, env=env) as agent:
                    device_id = agent.wait_line(lambda line: line["connected"], timeout=60)["deviceId"]
                    time.sleep(6)  # a heartbeat or two, so the pages have something to show
                    login = [page_load_ms(page, "/login") for _ in range(LOADS)]
                    devices = [page_load_ms(page, "/devices") for _ in range(LOADS)]
                    device = [page_load_ms(page, f"/devices/{device_id}") for _ in range(LOADS)]
                    print(f"page load /login:            {median_ms(login)}")
                    print(f"page load /devices:          {median_ms(devices)}")
                    print(f"page load /devices/<id>:     {median_ms(device)}")

                    rss_idle = server.rss_kib()
                    page.find("#preview-start").click()
                    page.wait(lambda: len(page.preview()["latenciesMs"]) >= FRAMES, timeout=60,
                              what=f"{FRAMES} frames")
                    latencies = page.preview()["latenciesMs"][:FRAMES]
                    print(f"frame delay, agent send time (PCF1 header) to shown in the page: {median_ms(latencies)}")

                    samples, started = [], time.monotonic()
                    while time.monotonic() - started < stream_seconds:
                        samples.append(server.rss_kib())
                        time.sleep(10)
                    samples.append(server.rss_kib())
                    preview = page.preview()
                    elapsed = time.monotonic() - started
                    print(f"server RSS: idle {rss_idle / 1024:.1f} MiB; while streaming {elapsed:.0f} s: "
                          f"first {samples[0] / 1024:.1f} MiB, max {max(samples) / 1024:.1f} MiB, "
                          f"last {samples[-1] / 1024:.1f} MiB")
                    print(f"frames shown in the page: {preview['frames']} "
                          f"({preview['frames'] / (elapsed + 1e-9):.1f} per second over the streaming time)")
                    print("RSS samples (MiB, every 10 s): " + " ".join(f"{s / 1024:.1f}" for s in samples))
            finally:
                driver.quit()


if __name__ == "__main__":
    main(float(sys.argv[1]) if len(sys.argv) > 1 else 300)
