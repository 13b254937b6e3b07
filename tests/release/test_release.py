"""scripts/release.sh from a clean clone of the committed tree. Slow: each release is a full
Windows build (about 90 seconds on 2 cores), so this runs outside scripts/test.sh:
    python3 -m pytest -q tests/release
"""
import hashlib
import os
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
from signing import make_signing_certificate, signature_verifies, signing_env  # noqa: E402

SERVER = "https://rodzina.example.pl"
SIGN_VARIABLES = ("BRELMO_SIGN_PKCS12", "BRELMO_SIGN_PASSWORD", "BRELMO_SIGN_TIMESTAMP_URL", "BRELMO_SIGN_CA_FILE")


@pytest.fixture
def clone(tmp_path):
    """The committed HEAD of this tree, nothing else."""
    target = tmp_path / "clone"
    head = subprocess.run(["git", "-C", str(SOURCE_DIR), "rev-parse", "HEAD"], check=True, capture_output=True,
                          text=True).stdout.strip()
    subprocess.run(["git", "clone", "-q", "--no-checkout", str(SOURCE_DIR), str(target)], check=True)
    subprocess.run(["git", "-C", str(target), "checkout", "-q", head], check=True)
    return target


def base_env():
    env = {k: v for k, v in os.environ.items() if k not in SIGN_VARIABLES}
    # The libjpeg-turbo built once for this tree serves the clone too.
    env["BRELMO_LIBJPEG_WINDOWS_PREFIX"] = str(SOURCE_DIR / "build" / "third_party" / "libjpeg-turbo-windows")
    return env


def release(clone, env, *args):
    return subprocess.run([str(clone / "scripts" / "release.sh"), *map(str, args)], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=1800)


@pytest.mark.parametrize("signed", [False, True], ids=["unsigned", "signed"])
def test_release_folder_holds_installer_executable_and_checksums(clone, tmp_path, signed):
    env = base_env()
    if signed:
        p12, pem = make_signing_certificate(tmp_path)
        env = signing_env(env, p12, pem)
    done = release(clone, env, SERVER, tmp_path / "out")
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    assert ("release: signing skipped" in done.stdout) != signed

    folders = list((tmp_path / "out").iterdir())
    assert len(folders) == 1 and folders[0].name.startswith("brelmo-agent-")
    folder = folders[0]
    version = folder.name[len("brelmo-agent-"):]
    installer = f"brelmo-agent-{version}-setup.exe"
    assert sorted(p.name for p in folder.iterdir()) == sorted(["SHA256SUMS", "brelmo-agent.exe", installer])

    sums = (folder / "SHA256SUMS").read_text().splitlines()
    assert sorted(sums) == sorted(f"{hashlib.sha256((folder / name).read_bytes()).hexdigest()}  {name}"
                                  for name in ("brelmo-agent.exe", installer))
    # The server given on the command line is the one the release was built with (the compiler
    # spreads so short a text over immediate operands, so the executable does not show it whole).
    cache = (clone / "build" / "release" / "build" / "CMakeCache.txt").read_text()
    assert f"BRELMO_SERVER_BASE_ADDRESS:STRING={SERVER}\n" in cache
    assert not (clone / "build" / "windows").exists(), "a release builds in its own directory"
    if signed:
        assert signature_verifies(folder / "brelmo-agent.exe", pem)
        assert signature_verifies(folder / installer, pem)


@pytest.mark.parametrize("address", ["http://rodzina.example.pl", "https://rodzina.example.pl/",
                                     "https://rodzina.example.pl/api", ""])
def test_bad_server_address_is_refused(clone, tmp_path, address):
    done = release(clone, base_env(), address, tmp_path / "out")
    assert done.returncode == 64 and "must be an https origin" in done.stderr
    assert not (tmp_path / "out").exists()


def test_uncommitted_change_is_refused(clone, tmp_path):
    (clone / "README.md").write_text("changed\n")
    done = release(clone, base_env(), SERVER, tmp_path / "out")
    assert done.returncode == 1 and "uncommitted changes" in done.stderr
    assert not (tmp_path / "out").exists()
