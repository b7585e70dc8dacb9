#!/usr/bin/env python3
"""Cost of `import corvane`, measured beside `import json` in the same run.

Each sample is a fresh interpreter that runs one statement; the samples are
interleaved so that all see the same machine load. The interpreter's own
start-up (`pass`) is the base: the "+ms" column is the import alone.
Importing corvane must not load pyarrow (checked on every sample).

    .venv/bin/python bench/import_time.py [--runs 100] [--build build]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys

from startup import ROOT, interleaved_samples, print_medians

STATEMENTS = {
    "python (start-up)": "pass",
    "import json": "import json",
    "import corvane": "import corvane, sys; assert 'pyarrow' not in sys.modules, 'pyarrow was imported'",
}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--build", default=os.environ.get("CORVANE_BUILD_DIR", str(ROOT / "build")))
    args = parser.parse_args()
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(args.build) / "python"))
    env.pop("PYTHONSTARTUP", None)
    commands = {name: [sys.executable, "-c", statement] for name, statement in STATEMENTS.items()}
    print_medians(interleaved_samples(commands, env, args.runs), "python (start-up)", "statement")
    return 0


if __name__ == "__main__":
    sys.exit(main())
