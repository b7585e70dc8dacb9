"""Fixtures for the commander and Flight fakes; load with
`pytest_plugins = ["fixtures_commander"]` or import the fixtures directly."""

from __future__ import annotations

import os

import pytest

from fake_service.commander import FakeCommander
from fake_service.flight import FlightFake


@pytest.fixture
def fake_commander():
    """A started FakeCommander on 127.0.0.1; `.endpoint` is its http:// URL."""
    fake = FakeCommander()
    fake.start()
    try:
        yield fake
        fake.assert_all_scripted()
    finally:
        fake.stop()


@pytest.fixture
def flight_server_factory():
    """Builds FlightFake servers from tables; every one is stopped afterwards."""
    servers: list[FlightFake] = []

    def make(tables, **kwargs) -> FlightFake:
        server = FlightFake(tables, **kwargs)
        server.start()
        servers.append(server)
        return server

    try:
        yield make
    finally:
        for server in servers:
            server.stop()


def interrupt_when_followed(fake: FakeCommander, argv: list[str], **popen) -> tuple[int, str, str]:
    """Runs `argv`, presses Ctrl-C once the program follows its job (its
    SubscribeLogs call has arrived) and returns (exit code, stdout, stderr)."""
    import signal
    import subprocess
    import time

    proc = subprocess.Popen(argv, text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen)
    try:
        for _ in range(400):
            if fake.calls_of("SubscribeLogs"):
                break
            time.sleep(0.05)
        time.sleep(0.2)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    return proc.returncode, out, err


def program_env(home, endpoint: str, **extra) -> dict:
    """The program's environment against a fake: a private HOME, the fake's
    endpoint, a test key, no colours and no inherited corvane settings."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
    env.update(HOME=str(home), CORVANE_API_KEY="test-key", CORVANE_API_ENDPOINT=endpoint, NO_COLOR="1")
    env.update(extra)
    return env
