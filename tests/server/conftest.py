import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "server"))

import control  # noqa: E402


@pytest.fixture(scope="module")
def running_server():
    with control.start_server() as server:
        yield server


@pytest.fixture
def server(running_server):
    """A shared server, back in its start-up state for each test."""
    running_server.reset()
    yield running_server
