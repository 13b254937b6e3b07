"""The whole system in a real browser: a parent signs in to the reference server, creates an
enrolment token, the real agent under Wine enrols with it over https and appears online; a
second parent redeems the agent's pairing code, watches the screen (frames of 1280 x 720 from
the 1920 x 1080 display, then the larger profile), stops it and signs out. Screenshots of each
step are kept under the build directory (artifacts/parent-page)."""
import subprocess
import time

from agent_harness import BUILD_DIR, WINE_RUN, BackgroundAgent, isolated_agent_env, prefix_trusts
from parent_page_harness import ReferenceServer, Page, start_browser

PARENTS = {"mama": "Haslo-Mamy-2025", "tata": "Haslo-Taty-2025"}
WINDOW_TITLE = "Zadanie domowe – ułamki"
AGENT_SECONDS = 150


def test_a_parent_enrols_pairs_and_watches_the_childs_screen(tmp_path):
    with ReferenceServer(tmp_path, PARENTS) as server, prefix_trusts(server.authority):
        driver = start_browser(tmp_path / "chromium-profile", server)
        try:
            run_steps(tmp_path, server, Page(driver, server.base_url))
        finally:
            driver.quit()


def run_steps(tmp_path, server, page):
    # Sign in and create an enrolment token.
    page.sign_in("mama", PARENTS["mama"])
    assert page.all("#no-devices"), "a new account has no devices"
    token = page.create_enrolment_token()
    page.screenshot("01-enrolment-token")

    # A known window in front, then the agent with the token, over https.
    window = subprocess.Popen([str(WINE_RUN), str(BUILD_DIR / "foreground_app.exe"), WINDOW_TITLE],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = isolated_agent_env(tmp_path, {"BRELMO_AGENT_BOOTSTRAP_TOKEN": token})
    with BackgroundAgent(tmp_path, server.base_url, AGENT_SECONDS, env=env) as agent:
        connected = agent.wait_line(lambda line: line["connected"], timeout=60)
        assert connected["transport"] == "WSS", connected
        device_id = connected["deviceId"]

        # The device appears online, with what is in front.
        page.open("/devices")
        card = f'[data-device="{device_id}"]'
        page.wait(lambda: page.all(card) and WINDOW_TITLE in page.find(card).text and "W sieci" in page.find(card).text,
                  what="the enrolled device online with its window")
        assert page.find(f'{card} [data-field="application"]').text not in ("", "—")
        assert page.find(f'{card} [data-field="transport"]').text == "WebSocket (WSS)"
        page.screenshot("02-device-online")

        # The second parent sees nothing until the agent's pairing code is redeemed.
        code = agent.wait_line(lambda line: line["pairingCode"], timeout=30)["pairingCode"]
        page.sign_out()
        page.sign_in("tata", PARENTS["tata"])
        assert page.all("#no-devices") and device_id not in page.driver.page_source
        page.redeem(code)
        page.wait(lambda: page.all(card), what="the paired device in the list")
        assert "Urządzenie zostało powiązane z Twoim kontem." in page.text()
        page.screenshot("03-paired")

        # The live preview: frames of the default profile, then the larger one.
        page.open(f"/devices/{device_id}")
        page.find("#preview-start").click()
        page.wait(lambda: page.frames() >= 3, what="three preview frames")
        preview = page.preview()
        assert all(size == [1280, 720] for size in preview["sizes"]), preview["sizes"]
        assert page.driver.execute_script("return document.getElementById('preview-image').naturalWidth") == 1280
        agent.wait_line(lambda line: line["preview"])
        page.screenshot("04-preview")
        page.find("#preview-full").click()
        page.wait(lambda: [1600, 900] in page.preview()["sizes"], what="a frame of the larger profile")

        # "Zatrzymaj": no frame after the one that may have been on its way.
        page.find("#preview-stop").click()
        lines_before = len(agent.lines())
        agent.wait_line(lambda line: not line["preview"], after=lines_before - 1, timeout=10)
        time.sleep(1.0)
        stopped_at = page.frames()
        time.sleep(3.0)
        assert page.frames() == stopped_at, "frames kept coming after Zatrzymaj"
        assert page.find("#preview-status").text == "Podgląd wyłączony."
        assert page.all("svg.timeline"), "today's timeline is drawn from the heartbeats"
        # The whole page: status, the last frame and the timeline.
        page.driver.set_window_size(1280, 1800)
        page.screenshot("05-device-page")
        page.driver.set_window_size(1280, 1000)

        # Signed out, nothing of the device is reachable.
        page.sign_out()
        page.open(f"/devices/{device_id}")
        assert page.driver.current_url.endswith("/login")
        assert device_id not in page.driver.page_source and WINDOW_TITLE not in page.driver.page_source
        status = page.driver.execute_script(
            "return fetch('/api/parent/devices', {credentials: 'same-origin'}).then(r => r.status)")
        assert status == 401
        page.screenshot("06-signed-out")
    window.kill()
    window.wait()
