#!/usr/bin/env python3
"""Start-up cost of the program, measured beside `git --version` in the same run.

Runs `corvane version` (no configuration, no network) and `corvane tag ls`
(profile resolution, one REST call to the local fake service) many times,
interleaved with `git --version` so that all three see the same machine load,
and prints each median with its ratio to git's.

    .venv/bin/python bench/startup.py [--runs 200] [--build build]
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def start_fake_service() -> tuple[subprocess.Popen, str]:
    proc = subprocess.Popen(
        [sys.executable, "-m", "fake_service", "--until-stdin-closes"],
        cwd=ROOT / "tests", stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ports = json.loads(proc.stdout.readline())
    return proc, f"http://127.0.0.1:{ports['rest']}"


def time_once(argv: list[str], env: dict[str, str]) -> float:
    start = time.perf_counter()
    done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} exited with {done.returncode}")
    return elapsed


def interleaved_samples(commands: dict[str, list[str]], env: dict[str, str], runs: int) -> dict[str, list[float]]:
    """Times every command `runs` times, taking turns so all see the same load."""
    for argv in commands.values():  # warm the page cache
        time_once(argv, env)
    samples: dict[str, list[float]] = {name: [] for name in commands}
    for _ in range(runs):
        for name, argv in commands.items():
            samples[name].append(time_once(argv, env))
    return samples


def print_medians(samples: dict[str, list[float]], base_name: str, heading: str) -> None:
    """Each command's median and p90, its ratio to the base command's median
    and its time over it."""
    base = statistics.median(samples[base_name])
    print(f"{heading:<24} {'median ms':>10} {'p90 ms':>8} {'x base':>7} {'+ms':>8}")
    for name, values in samples.items():
        med = statistics.median(values)
        p90 = sorted(values)[int(len(values) * 0.9)]
        print(f"{name:<24} {med * 1000:>10.2f} {p90 * 1000:>8.2f} {med / base:>7.2f} {(med - base) * 1000:>8.2f}")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--build", default=os.environ.get("CORVANE_BUILD_DIR", str(ROOT / "build")))
    args = parser.parse_args()
    corvane = str(pathlib.Path(args.build) / "corvane")

    service, endpoint = start_fake_service()
    try:
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, CORVANE_API_ENDPOINT=endpoint, CORVANE_API_KEY="bench-key",
                       NO_COLOR="1")
            env.pop("CORVANE_LOG", None)
            commands = {
                "git --version": ["git", "--version"],
                "corvane version": [corvane, "version"],
                "corvane tag ls": [corvane, "tag", "ls"],
            }
            samples = interleaved_samples(commands, env, args.runs)
    finally:
        service.stdin.close()
        service.wait(timeout=10)

    print_medians(samples, "git --version", "command")
    return 0


if __name__ == "__main__":
    sys.exit(main())
