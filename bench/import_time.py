#!/usr/bin/env python3
"""Cost of `import corvane`, measured beside `import json` in the same run.

Each sample is a fresh interpreter that imports one module and nothing else;
the samples of the two imports are interleaved so that both see the same
machine load. The interpreter's own start-up is measured too (`pass`) and
subtracted, so each figure is the import alone. Importing corvane must not
load pyarrow (checked on every sample).

    .venv/bin/python bench/import_time.py [--runs 100] [--build build]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]

STATEMENTS = {
    "python (start-up)": "pass",
    "import json": "import json",
    "import corvane": "import corvane, sys; assert 'pyarrow' not in sys.modules, 'pyarrow was imported'",
}


def time_once(statement: str, env: dict[str, str]) -> float:
    start = time.perf_counter()
    subprocess.run([sys.executable, "-c", statement], env=env, check=True)
    return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--build", default=os.environ.get("CORVANE_BUILD_DIR", str(ROOT / "build")))
    args = parser.parse_args()
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(args.build) / "python"))
    env.pop("PYTHONSTARTUP", None)

    for statement in STATEMENTS.values():  # warm the page cache
        time_once(statement, env)
    samples: dict[str, list[float]] = {name: [] for name in STATEMENTS}
    for _ in range(args.runs):
        for name, statement in STATEMENTS.items():
            samples[name].append(time_once(statement, env))

    base = statistics.median(samples["python (start-up)"])
    print(f"{'statement':<20} {'median ms':>10} {'p90 ms':>8} {'import ms':>10}")
    for name, values in samples.items():
        med = statistics.median(values)
        p90 = sorted(values)[int(len(values) * 0.9)]
        print(f"{name:<20} {med * 1000:>10.2f} {p90 * 1000:>8.2f} {(med - base) * 1000:>10.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
