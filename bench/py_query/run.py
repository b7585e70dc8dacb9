"""Python query benchmark: Client.query into a pyarrow.Table beside pyarrow's
own Flight client reading the same result with read_all, in one run; and the
peak memory of Client.query_to_generator at two result sizes.

The fake job service runs in this process and announces a Flight server
(pyarrow.flight, its own process) holding a table of mixed columns (default
10 million rows, 64 Ki-row batches). Each measurement is a fresh process that
times only the fetch, not the imports.

    CORVANE_BUILD_DIR=build .venv/bin/python bench/py_query/run.py [--rows N] [--runs K]
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(ROOT / "tests"))

OURS = r"""
import json, resource, sys, time
import pyarrow
from corvane._internal import Client
client = Client(api_key="bench")
start = time.perf_counter()
table = client.query("select * from big")
seconds = time.perf_counter() - start
print(json.dumps({"rows": table.num_rows, "seconds": round(seconds, 4),
                  "peak_rss_mib": round(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, 1)}))
"""

PYARROW = r"""
import json, resource, sys, time
import pyarrow as pa
import pyarrow.flight as flight
port = int(sys.argv[1])
start = time.perf_counter()
client = flight.connect(f"grpc://127.0.0.1:{port}")
options = flight.FlightCallOptions(headers=[(b"authorization", b"Bearer bench")])
tables = [client.do_get(e.ticket, options=options).read_all()
          for info in client.list_flights(b'{"max_rows":null}', options=options) for e in info.endpoints]
table = pa.concat_tables(tables)
seconds = time.perf_counter() - start
print(json.dumps({"rows": table.num_rows, "seconds": round(seconds, 4),
                  "peak_rss_mib": round(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, 1)}))
"""

ROWS = r"""
import json, resource, sys
import pyarrow
from corvane._internal import Client
client = Client(api_key="bench")
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
rows = sum(1 for _ in client.query_to_generator("select * from big", max_rows=int(sys.argv[1])))
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({"rows": rows, "peak_rss_growth_mib": round(after - before, 1)}))
"""


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--iter-rows", type=int, default=2_000_000)
    args = parser.parse_args()

    from fake_service.commander import FakeCommander, Message, Stream

    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(BUILD / "python"), str(ROOT / "tests")]))
    flight_server = subprocess.Popen(
        [sys.executable, "-m", "fake_service.flight", "--scenario", "big", "--rows", str(args.rows)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    jobs = FakeCommander()
    jobs.start()
    try:
        port = json.loads(flight_server.stdout.readline())["port"]
        client_env = {k: v for k, v in env.items() if not k.startswith("CORVANE_")}
        client_env.update(CORVANE_API_ENDPOINT=jobs.endpoint, HOME=str(BUILD))

        def script_job() -> None:
            jobs.script("QueryRun", Message({"job_response_common": {"job_id": "bench"}}))
            jobs.script("SubscribeLogs", Stream([
                Message({"runner_event": {"flight_server_start": {"endpoint": f"http://127.0.0.1:{port}",
                                                                  "magic_token": "bench"}}}),
                Message({"runner_event": {"job_completion": {"success": {"msg": "ok"}}}}),
            ]))

        def child(code: str, *argv: str, ours: bool) -> dict:
            if ours:
                script_job()
            out = subprocess.run([sys.executable, "-c", code, *argv], check=True, capture_output=True, text=True,
                                 env=client_env)
            return json.loads(out.stdout)

        runs: dict[str, list[dict]] = {"corvane": [], "pyarrow": []}
        for _ in range(args.runs):
            runs["corvane"].append(child(OURS, ours=True))
            runs["pyarrow"].append(child(PYARROW, str(port), ours=False))
        small = max(args.iter_rows // 4, 1)
        iterated = {str(n): child(ROWS, str(n), ours=True) for n in (small, args.iter_rows)}
    finally:
        jobs.stop()
        flight_server.stdin.close()
        flight_server.wait(timeout=60)

    summary = {}
    for name, results in runs.items():
        best = min(results, key=lambda r: r["seconds"])
        summary[name] = {"rows": best["rows"], "best_seconds": best["seconds"],
                         "rows_per_second": round(best["rows"] / best["seconds"]),
                         "peak_rss_mib": max(r["peak_rss_mib"] for r in results)}
    summary["time_ratio"] = round(summary["corvane"]["best_seconds"] / summary["pyarrow"]["best_seconds"], 3)
    summary["row_iterator"] = iterated
    print(json.dumps(summary, indent=2))


if __name__ == "__main__":
    main()
