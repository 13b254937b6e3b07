"""The reference server as a process, its authority trusted in the Wine prefix, and headless
Chromium signed in as a parent: shared by the browser test and the measurement script."""
import base64
import hashlib
import os
import select
import signal
import subprocess
from pathlib import Path

from agent_harness import BUILD_DIR, SOURCE_DIR

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

PYTHON = "/usr/bin/python3"
SERVER = SOURCE_DIR / "server" / "brelmo_server.py"
ARTIFACTS = BUILD_DIR / "artifacts" / "parent-page"
CHROMIUM, CHROMEDRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"
# The network here is closed: without these Chromium stalls on connections of its own.
CHROMIUM_FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--disable-dev-shm-usage", "--window-size=1280,1000")


class ReferenceServer:
    """brelmo_server.py serve on a free port with its own data directory."""

    def __init__(self, directory, parents):
        self.data_dir = Path(directory) / "server-data"
        self.parents = parents
        self.process = None
        self.port = None
        self.authority = None
        self.log_path = Path(directory) / "server.log"

    def command(self, *arguments, stdin=None):
        done = subprocess.run([PYTHON, str(SERVER), *arguments], input=stdin, capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == 0, done.stderr
        return done.stdout

    def __enter__(self):
        for login, password in self.parents.items():
            self.command("add-parent", "--data-dir", str(self.data_dir), "--login", login, stdin=password + "\n")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [PYTHON, str(SERVER), "serve", "--data-dir", str(self.data_dir), "--port", "0",
                 "--host", "127.0.0.1", "--verbose"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
        ready, _, _ = select.select([self.process.stdout], [], [], 60)
        line = self.process.stdout.readline().decode() if ready else ""
        fields = dict(word.split("=", 1) for word in line.split()[1:] if "=" in word)
        assert "port" in fields, f"server did not start: {line!r} {self.log_path.read_text()}"
        self.port, self.authority = int(fields["port"]), Path(fields["authority"])
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()

    @property
    def base_url(self):
        # The name the certificate carries; Wine matches DNS names only.
        return f"https://localhost:{self.port}"

    def rss_kib(self):
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return None


def server_key_pin(server_pem):
    """Base64 SHA-256 of the server key, for Chromium's --ignore-certificate-errors-spki-list."""
    key = subprocess.run(["openssl", "x509", "-in", str(server_pem), "-pubkey", "-noout"], capture_output=True,
                         check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, capture_output=True,
                         check=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def start_browser(profile_dir, server):
    """Headless Chromium that accepts exactly this server's certificate key."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in CHROMIUM_FLAGS:
        options.add_argument(flag)
    options.add_argument(f"--user-data-dir={profile_dir}")
    pin = server_key_pin(server.data_dir / "tls" / "server.pem")
    options.add_argument(f"--ignore-certificate-errors-spki-list={pin}")
    service = Service(executable_path=CHROMEDRIVER, log_path=os.devnull)
    return webdriver.Chrome(service=service, options=options)


class Page:
    """The parent's page in the browser, step by step, with screenshots kept as artifacts."""

    def __init__(self, driver, base_url, artifacts=ARTIFACTS):
        self.driver, self.base_url = driver, base_url
        self.artifacts = Path(artifacts)
        self.artifacts.mkdir(parents=True, exist_ok=True)

    def open(self, path):
        self.driver.get(self.base_url + path)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def all(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def text(self):
        return self.find("body").text

    def wait(self, predicate, timeout=30, what="condition"):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.2).until(
            lambda driver: predicate(), message=f"page: no {what} within {timeout} s")

    def screenshot(self, name):
        path = self.artifacts / f"{name}.png"
        self.driver.save_screenshot(str(path))
        return path

    def sign_in(self, login, password):
        self.open("/login")
        self.find("#login").send_keys(login)
        self.find("#password").send_keys(password)
        self.find("#sign-in").click()
        self.wait(lambda: self.driver.current_url.endswith("/devices"), what="device list after sign-in")

    def sign_out(self):
        self.find("#logout").click()
        self.wait(lambda: self.driver.current_url.endswith("/login"), what="sign-in page after sign-out")

    def create_enrolment_token(self):
        self.open("/add")
        self.find("#create-token").click()
        return self.wait(lambda: self.all("#enrolment-token") and self.find("#enrolment-token").text,
                         what="enrolment token")

    def redeem(self, code):
        self.open("/add")
        self.find("#pairing-code").send_keys(code)
        self.find("#redeem-code").click()

    def preview(self):
        return self.driver.execute_script("return window.brelmoPreview")

    def frames(self):
        return self.preview()["frames"]
