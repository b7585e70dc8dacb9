"""`corvane query` over a large result from the fake service.

Serves ROWS rows (default 5,000,000) from a local Arrow Flight server behind
the fake commander, then measures, each in a fresh process:
  - `corvane query --all-rows` printing the table to /dev/null,
  - `corvane --output json query --all-rows` to /dev/null,
  - the Flight fetch alone (flight_fetch_bench: the same fetch, no printing),
and reports rows per second and peak resident memory. Run with a smaller and
a larger row count to see that peak memory does not grow with the rows.

    .venv/bin/python bench/query/bench.py [ROWS ...]

Everything listens on 127.0.0.1 only.
"""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(ROOT / "tests"))

from fake_service.commander import FakeCommander, Message, Stream  # noqa: E402
from fake_service.flight import FlightFake, mixed_table  # noqa: E402

TOKEN = "bench-token"


def measure(cmd: list[str], env: dict[str, str]) -> tuple[float, float]:
    """Runs `cmd` with standard output to /dev/null; returns (seconds, peak MiB).

    The peak comes from GNU time, which forks the command from its own small
    process: a child forked straight from this Python process would inherit
    its resident size (the served table included) as a starting peak."""
    with open(os.devnull, "wb") as devnull, tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *cmd], env=env, stdout=devnull,
                              stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        peak_kib = int(report.read().split()[-1])
    if done.returncode != 0:
        raise SystemExit(f"{cmd[0]} failed: {done.stderr.decode(errors='replace')}")
    return seconds, peak_kib / 1024.0


def script_query(commander: FakeCommander, flight_port: int) -> None:
    commander.reset()
    commander.script("QueryRun", Message({"job_response_common": {"job_id": "bench-job"}}))
    commander.script("SubscribeLogs", Stream([
        Message({"runner_event": {"flight_server_start": {
            "endpoint": f"http://127.0.0.1:{flight_port}", "magic_token": TOKEN}}}),
        Message({"runner_event": {"job_completion": {"success": {}}}}),
    ]))


def bench(rows: int, commander: FakeCommander, home: str) -> None:
    server = FlightFake([mixed_table(rows, 65536)])
    port = server.start()
    env = dict(os.environ, HOME=home, CORVANE_API_KEY="bench-key",
               CORVANE_API_ENDPOINT=commander.endpoint, NO_COLOR="1")
    corvane = str(BUILD / "corvane")
    runs = [
        ("query, table", [corvane, "query", "--all-rows", "select * from big"]),
        ("query, json", [corvane, "--output", "json", "query", "--all-rows", "select * from big"]),
    ]
    try:
        for name, cmd in runs:
            script_query(commander, port)
            seconds, peak = measure(cmd, env)
            print(f"{rows:>10} rows  {name:<14} {seconds:7.2f} s  {rows / seconds:12,.0f} rows/s  "
                  f"peak {peak:7.1f} MiB", flush=True)
        fetch = [str(BUILD / "bench" / "flight_fetch_bench"), str(port)]
        seconds, peak = measure(fetch, env)
        print(f"{rows:>10} rows  {'Flight fetch':<14} {seconds:7.2f} s  {rows / seconds:12,.0f} rows/s  "
              f"peak {peak:7.1f} MiB", flush=True)
    finally:
        server.stop()


def main() -> None:
    counts = [int(a) for a in sys.argv[1:]] or [1_000_000, 5_000_000]
    commander = FakeCommander()
    commander.start()
    try:
        with tempfile.TemporaryDirectory() as home:
            for rows in counts:
                bench(rows, commander, home)
    finally:
        commander.stop()


if __name__ == "__main__":
    main()
