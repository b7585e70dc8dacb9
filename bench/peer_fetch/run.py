"""Peer transfer benchmark: one query result over HTTP/3 (our QUIC layer, from
the aioquic runner) beside the same result over Arrow Flight (our Flight
client, from the pyarrow.flight server), in one run.

Starts both servers with the Flight benchmark's mixed table (default 10
million rows, 64 Ki-row batches; the runner produces its body batch by batch
as the client takes it), fetches the whole result several times over each in a
fresh process that streams the batches and drops them, and reports the best
time, the throughput, the peak resident memory of each and the throughput
ratio peer / Flight.

    CORVANE_BUILD_DIR=build .venv/bin/python bench/peer_fetch/run.py [--rows N] [--runs K]
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "common"))
from summary import best_of  # noqa: E402
BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD_DIR", ROOT / "build"))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    bench = BUILD / "bench" / "peer_fetch_bench"
    if not bench.exists():
        sys.exit(f"build the benchmark first: {bench}")
    env = dict(os.environ, PYTHONPATH=str(ROOT / "tests"))
    flight = subprocess.Popen([sys.executable, "-m", "fake_service.flight", "--scenario", "big", "--rows", str(args.rows)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    runner = subprocess.Popen([sys.executable, "-m", "fake_service.runner"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    try:
        flight_port = json.loads(flight.stdout.readline())["port"]
        hello = json.loads(runner.stdout.readline())
        runner.stdin.write(json.dumps({"op": "artifact", "id": "big", "token": "bench", "mode": "stream",
                                       "table": "mixed", "rows": args.rows, "batch_rows": 65536}) + "\n")
        runner.stdin.flush()
        runner.stdout.readline()
        results: dict[str, list[dict]] = {"peer": [], "flight": []}
        for _ in range(args.runs):
            for name, cmd in (("peer", [str(bench), "peer", str(hello["port"]), hello["public_key"], "big", "bench"]),
                              ("flight", [str(bench), "flight", str(flight_port)])):
                out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
                results[name].append(json.loads(out))
    finally:
        for server in (flight, runner):
            server.stdin.close()
            server.wait(timeout=60)

    summary = {}
    for name, runs in results.items():
        summary[name] = best_of(runs)
    summary["throughput_ratio"] = round(summary["peer"]["rows_per_second"] / summary["flight"]["rows_per_second"], 3)
    print(json.dumps(summary, indent=2))


if __name__ == "__main__":
    main()
