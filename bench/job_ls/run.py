"""`corvane job ls` memory benchmark: peak resident memory against the job count.

Serves listings of N jobs (pages of 500, each with a next-page token) from the
fake commander on 127.0.0.1 and runs the built program over them with a large
--max-count, in table and in JSON form. Each run is a fresh process; its peak
resident memory comes from wait4() in a small spawning interpreter. The floor is `job ls --max-count 0`, which
starts everything and sends nothing.

    CORVANE_BUILD_DIR=build .venv/bin/python bench/job_ls/run.py [--counts 1000 10000] [--runs 3]
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(ROOT / "tests"))

from fake_service.commander import FakeCommander, Message  # noqa: E402

PAGE = 500

# Peak resident memory of a process is kept across exec, so a child forked
# from this (large, growing) interpreter would report this interpreter's size.
# The program is started from a fresh small interpreter instead, whose own
# size stays far below the program's.
SPAWNER = r"""
import json, os, sys
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ)
_, status, usage = os.wait4(pid, 0)
print(json.dumps({"exit": os.waitstatus_to_exitcode(status), "maxrss_kib": usage.ru_maxrss}), file=sys.stderr)
"""


def job(i: int) -> dict:
    return {"id": f"job-{i:08d}-{'x' * (i % 7)}", "human_readable_status": "Complete", "user": f"user{i % 13}",
            "status": 3, "kind_type": 1 + i % 8, "created_at": "2024-05-01T12:00:00Z",
            "started_at": "2024-05-01T12:00:01Z", "finished_at": "2024-05-01T12:01:06.250Z", "runner": "r1"}


def script_listing(fake: FakeCommander, count: int) -> None:
    pages = []
    for start in range(0, count, PAGE):
        jobs = [job(i) for i in range(start, min(start + PAGE, count))]
        last = start + PAGE >= count
        pages.append(Message({"jobs": jobs, "pagination_token": "" if last else f"after-{start + PAGE}"}))
    fake.script("GetJobs", *(pages or [Message({})]))


def run_once(corvane: pathlib.Path, env: dict, args: list[str]) -> tuple[float, float, int]:
    """Peak RSS in MiB, seconds, and the bytes printed."""
    with tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        done = subprocess.run([sys.executable, "-S", "-c", SPAWNER, str(corvane), *args], stdout=out,
                              stderr=subprocess.PIPE, env=env, text=True, check=True)
        seconds = time.perf_counter() - start
        *program_stderr, report = done.stderr.splitlines()
        measured = json.loads(report)
        if measured["exit"] != 0:
            sys.exit(f"corvane {' '.join(args)} failed: {chr(10).join(program_stderr)}")
        return measured["maxrss_kib"] / 1024, seconds, out.tell()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--counts", type=int, nargs="+", default=[1_000, 10_000])
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    corvane = BUILD / "corvane"
    if not corvane.exists():
        sys.exit(f"build the program first: {corvane}")
    fake = FakeCommander()
    fake.start()
    try:
        with tempfile.TemporaryDirectory() as home:
            env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
            env.update(HOME=home, CORVANE_API_KEY="bench", CORVANE_API_ENDPOINT=fake.endpoint, NO_COLOR="1",
                       TZ="UTC")
            floor = min(run_once(corvane, env, ["job", "ls", "--max-count", "0"])[0] for _ in range(args.runs))
            print(json.dumps({"case": "floor (--max-count 0)", "peak_rss_mib": round(floor, 1)}))
            for form in ("table", "json"):
                for count in args.counts:
                    best = None
                    for _ in range(args.runs):
                        fake.reset()
                        script_listing(fake, count)
                        argv = (["--output", "json"] if form == "json" else []) + [
                            "job", "ls", "--max-count", "2000000000"]
                        result = run_once(corvane, env, argv)
                        calls = len(fake.calls_of("GetJobs"))
                        assert calls == max(1, -(-count // PAGE)), calls
                        best = result if best is None or result[0] < best[0] else best
                    rss, seconds, printed = best
                    print(json.dumps({"case": form, "jobs": count, "peak_rss_mib": round(rss, 1),
                                      "over_floor_mib": round(rss - floor, 1), "seconds": round(seconds, 3),
                                      "printed_bytes": printed}))
    finally:
        fake.stop()


if __name__ == "__main__":
    main()
