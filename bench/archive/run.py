"""Project packing benchmark: our run archive beside `zip -r` of the same tree, same run.

Builds two project trees in a temporary directory, then packs each several times
with our archive builder (bench/archive_bench, one fresh process per run) and
with `zip -r` (deflate level 6 as ours, writing to a file beside the project),
alternating, and reports the best wall time of each, their ratio and the peak
resident memory of each process next to the size of the files packed.

- "many-small": 10,000 small SQL files in 100 directories, taken by an
  include pattern, plus a few top-level Python files;
- "few-large": 3 SQL files of 100 MiB each of generated INSERT statements
  (random values, so deflate gets about half of them back).

Every file of the trees is one the archive takes, so both tools pack the same files.

    CORVANE_BUILD_DIR=build .venv/bin/python bench/archive/run.py [--small N] [--large-mib M] [--runs K]
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD_DIR", ROOT / "build"))
TIME = "/usr/bin/time"  # GNU time, Debian package time
PROJECT_ID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"


def sql_lines(rng: random.Random, count: int) -> list[str]:
    words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"]
    return [
        f"INSERT INTO events VALUES ({rng.randrange(10**9)}, '{rng.choice(words)}_{rng.randrange(10**6):06d}', "
        f"{rng.random() * 1000:.4f}, '{rng.getrandbits(64):016x}');\n"
        for _ in range(count)
    ]


def write_project(root: pathlib.Path, include_paths: list[str]) -> None:
    root.mkdir(parents=True)
    text = f"project:\n  id: {PROJECT_ID}\n  name: bench\n"
    if include_paths:
        text += "include_paths:\n" + "".join(f"  - {p}\n" for p in include_paths)
    (root / "corvane_project.yaml").write_text(text)


def make_many_small(root: pathlib.Path, count: int, rng: random.Random) -> None:
    write_project(root, ["models/**/*.sql"])
    pool = sql_lines(rng, 4096)
    for i in range(count):
        directory = root / "models" / f"d{i % 100:02d}"
        directory.mkdir(parents=True, exist_ok=True)
        (directory / f"m{i:05d}.sql").write_text("".join(rng.choices(pool, k=rng.randrange(2, 30))))
    for i in range(5):
        (root / f"step{i}.py").write_text(f"def step{i}(x):\n    return x + {i}\n")


def make_few_large(root: pathlib.Path, count: int, mib: int, rng: random.Random) -> None:
    write_project(root, [])
    pool = sql_lines(rng, 1 << 16)
    block_lines = (1 << 20) // 80
    for i in range(count):
        with open(root / f"load{i}.sql", "w") as f:
            written = 0
            while written < mib << 20:
                block = "".join(rng.choices(pool, k=block_lines))
                f.write(block)
                written += len(block)


def tree_bytes(root: pathlib.Path) -> int:
    return sum(p.stat().st_size for p in root.rglob("*") if p.is_file())


def run_measured(cmd: list[str], cwd: pathlib.Path | None = None) -> tuple[float, float, str]:
    """Runs one process; returns its wall seconds, its own peak RSS in MiB and its standard output.

    The peak comes from GNU time rather than from wait4 here: a child forked
    from this interpreter starts with the interpreter's resident pages counted
    in its peak, which would hide a small program's own figure.
    """
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        proc = subprocess.run([TIME, "-f", "%M", "-o", report.name, *cmd], cwd=cwd, capture_output=True, text=True)
        seconds = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"{cmd[0]} failed ({proc.returncode}): {proc.stderr.strip()}")
        peak_kib = int(report.read().split()[-1])
    return seconds, peak_kib / 1024, proc.stdout


def measure(name: str, project: pathlib.Path, work: pathlib.Path, runs: int, bench: pathlib.Path) -> dict:
    zip_out = work / f"{name}.zip"
    ours: list[tuple[float, float]] = []
    theirs: list[tuple[float, float]] = []
    archive_bytes = 0
    for _ in range(runs):
        seconds, rss, out = run_measured([str(bench), str(project)])
        archive_bytes = json.loads(out)["archive_bytes"]
        ours.append((seconds, rss))
        zip_out.unlink(missing_ok=True)
        seconds, rss, _ = run_measured(["zip", "-r", "-q", "-6", str(zip_out), "."], cwd=project)
        theirs.append((seconds, rss))
    size = tree_bytes(project)
    best_ours = min(s for s, _ in ours)
    best_zip = min(s for s, _ in theirs)
    return {
        "project": name,
        "project_mib": round(size / (1 << 20), 1),
        "ours_seconds": round(best_ours, 3),
        "zip_seconds": round(best_zip, 3),
        "time_ratio": round(best_ours / best_zip, 2),
        "ours_peak_rss_mib": round(max(r for _, r in ours), 1),
        "zip_peak_rss_mib": round(max(r for _, r in theirs), 1),
        "ours_archive_mib": round(archive_bytes / (1 << 20), 1),
        "zip_archive_mib": round(zip_out.stat().st_size / (1 << 20), 1),
    }


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--small", type=int, default=10_000, help="files of the many-small project")
    parser.add_argument("--large", type=int, default=3, help="files of the few-large project")
    parser.add_argument("--large-mib", type=int, default=100, help="size of each large file")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    bench = BUILD / "bench" / "archive_bench"
    if not bench.exists():
        sys.exit(f"build the benchmark first: {bench}")
    if shutil.which("zip") is None or not os.access(TIME, os.X_OK):
        sys.exit("the benchmark needs zip and GNU time (Debian packages zip and time)")

    rng = random.Random(13)
    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-archive-bench-"))
    try:
        small = work / "many-small"
        large = work / "few-large"
        make_many_small(small, args.small, rng)
        make_few_large(large, args.large, args.large_mib, rng)
        results = [measure("many-small", small, work, args.runs, bench),
                   measure("few-large", large, work, args.runs, bench)]
    finally:
        shutil.rmtree(work, ignore_errors=True)

    header = f"{'project':<12}{'size MiB':>10}{'ours s':>9}{'zip s':>9}{'ratio':>7}{'ours RSS':>10}{'zip RSS':>9}"
    print(header)
    for r in results:
        print(f"{r['project']:<12}{r['project_mib']:>10}{r['ours_seconds']:>9}{r['zip_seconds']:>9}"
              f"{r['time_ratio']:>7}{r['ours_peak_rss_mib']:>10}{r['zip_peak_rss_mib']:>9}")
    print(json.dumps(results))


if __name__ == "__main__":
    main()
