"""Result file writers: ours against pyarrow's and DuckDB's, same data, same run.

Makes a table (default 10 million rows, 64 Ki-row batches) and keeps it as an
Arrow IPC file. Its form (--form) is "mixed" columns; "expanding-dictionary",
every row pointing at the one 100-byte text of a dictionary; "wide-null", 100
columns of nulls only; or "plain-strings", the same 100-byte text held by
every row itself, which writes as many bytes as the two before (their peak
memory should be no more than twice its, and the same at any number of
rows). Then, each in a fresh process and several times, writes it
  - as CSV: result_files_bench csv  vs  pyarrow.csv.write_csv and DuckDB's
    COPY ... TO (FORMAT csv),
  - as Parquet: result_files_bench parquet  vs  pyarrow.parquet.write_table
    (without compression, as ours writes; pyarrow's default codec is shown too),
  - as JSON and JSON Lines: result_files_bench json/jsonl  vs  DuckDB's
    COPY ... TO (FORMAT json), with ARRAY true for the JSON array,
and reports the best time of each (the file flushed to disk included: ours
is when it returns, and each baseline fsyncs its file inside its timed step),
the flush time alone (ours: the write-out and flush calls of its thread
beside the writer and of the final commit, summed, which overlap the
formatting), the processor time, the ratios ours/theirs of time and
of processor time, and the peak resident memory. Ours formats CSV and JSON on as many threads as the process
may use cores: run it under `taskset -c ...` to choose them. Both sides read the same IPC file from a mapping, without
a copy: ours batch by batch, as a fetched result arrives, each batch's pages
given back once the writer is done with it; the baselines the whole table
(their peak includes it).

    pip install --target DIR -r bench/result_files/requirements.txt
    PYTHONPATH=DIR CORVANE_BUILD_DIR=build .venv/bin/python bench/result_files/run.py [--rows N] [--runs K] [--form F]
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD_DIR", ROOT / "build"))

# Each baseline reads the IPC file (memory-mapped, no copy) and times only
# the write and an fsync of the file it wrote: ours puts its file on disk
# before it returns, so both sides pay for the same durability. The time of
# that flush is shown apart, and the CPU time of the timed step beside it.
# Peak memory is the whole process's.
BASELINE = r"""
import json, os, resource, sys, time
import pyarrow as pa
kind, source, target = sys.argv[1:4]
result = pa.ipc.open_file(pa.memory_map(source)).read_all()
import pyarrow.csv, pyarrow.parquet
if kind.startswith("json") or kind == "duckdb-csv":
    import duckdb
def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime
start, start_cpu = time.perf_counter(), cpu()
if kind == "csv":
    pyarrow.csv.write_csv(result, target)
elif kind == "duckdb-csv":
    duckdb.sql(f"COPY (SELECT * FROM result) TO '{target}' (FORMAT csv, HEADER true)")
elif kind.startswith("parquet"):
    codec = "none" if kind == "parquet" else "snappy"
    pyarrow.parquet.write_table(result, target, compression=codec)
else:
    array = "true" if kind == "json" else "false"
    duckdb.sql(f"COPY (SELECT * FROM result) TO '{target}' (FORMAT json, ARRAY {array})")
flush_start = time.perf_counter()
fd = os.open(target, os.O_RDONLY)
try:
    os.fsync(fd)
finally:
    os.close(fd)
end = time.perf_counter()
print(json.dumps({"writer": kind, "seconds": round(end - start, 4), "flush_seconds": round(end - flush_start, 4),
                  "cpu_seconds": round(cpu() - start_cpu, 4), "bytes": os.path.getsize(target),
                  "peak_rss_mib": round(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, 1)}))
"""

MAKE_DATA = r"""
import sys
import pyarrow as pa
import pyarrow.compute as pc
rows, batch_rows, target, form = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
if form != "mixed":
    text = "x" * 100
    if form == "expanding-dictionary":
        make = lambda n: [pa.DictionaryArray.from_arrays(pa.array([0] * n, pa.int32()), pa.array([text]))]
        names = ["d"]
    elif form == "plain-strings":
        make = lambda n: [pa.array([text] * n)]
        names = ["s"]
    else:
        make = lambda n: [pa.nulls(n)] * 100
        names = [f"n{c}" for c in range(100)]
    first = pa.record_batch(make(1), names=names)
    with pa.OSFile(target, "wb") as sink, pa.ipc.new_file(sink, first.schema) as writer:
        for start in range(0, rows, batch_rows):
            writer.write_batch(pa.record_batch(make(min(batch_rows, rows - start)), names=names))
    sys.exit(0)
words = pa.array(["alpha", "beta", "gamma, delta", 'epsilon "quoted"', "zeta", "eta theta iota"])
schema = pa.schema([("id", pa.int64()), ("score", pa.float64()), ("name", pa.string()),
                    ("at", pa.timestamp("us")), ("flag", pa.bool_()), ("day", pa.date32())])
def uniform_ints(n, top):
    return pc.cast(pc.floor(pc.multiply(pc.random(n, initializer=n), top)), pa.int64())
with pa.OSFile(target, "wb") as sink, pa.ipc.new_file(sink, schema) as writer:
    for start in range(0, rows, batch_rows):
        n = min(batch_rows, rows - start)
        ids = pa.array(range(start, start + n), pa.int64())
        score = pc.subtract(pc.multiply(pc.random(n), 2000.0), 1000.0)
        names = pc.take(words, uniform_ints(n, len(words)))
        names = pc.if_else(pc.less(pc.random(n), 0.05), pa.scalar(None, pa.string()), names)
        at = pc.cast(pc.add(pc.multiply(ids, 1_000_003), 1_700_000_000_000_000), pa.timestamp("us"))
        day = pc.cast(pc.cast(pc.add(uniform_ints(n, 2000), 19000), pa.int32()), pa.date32())
        writer.write_batch(pa.record_batch([ids, score, names, at, pc.greater(score, 0), day], schema=schema))
"""


def run(cmd: list[str]) -> dict | None:
    out = subprocess.run(cmd, capture_output=True, text=True)
    if out.returncode != 0:
        # A baseline may not take a form (a column of the null type); ours must.
        if cmd[0] == sys.executable:
            print(f"{cmd[-3]} failed: {out.stderr.strip().splitlines()[-1]}")
            return None
        sys.exit(f"{cmd[0]} {cmd[-3:]} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def best(cmd: list[str], runs: int) -> dict | None:
    results = [run(cmd) for _ in range(runs)]
    if None in results:
        return None
    top = min(results, key=lambda r: r["seconds"])
    top["peak_rss_mib"] = max(r["peak_rss_mib"] for r in results)
    top["cpu_seconds"] = min(r["cpu_seconds"] for r in results)
    return top


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--batch-rows", type=int, default=65_536)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--formats", default="csv,json,jsonl,parquet",
                        help="the output formats to compare, separated by commas")
    parser.add_argument("--form", default="mixed",
                        choices=["mixed", "expanding-dictionary", "wide-null", "plain-strings"])
    args = parser.parse_args()

    ours = BUILD / "bench" / "result_files_bench"
    if not ours.exists():
        sys.exit(f"build the benchmark first: {ours}")
    py = sys.executable
    with tempfile.TemporaryDirectory(prefix="result-files-bench-") as tmp:
        data = pathlib.Path(tmp) / "data.arrow"
        subprocess.run([py, "-c", MAKE_DATA, str(args.rows), str(args.batch_rows), str(data), args.form], check=True)
        print(f"{args.rows} rows ({args.form}) in {args.batch_rows}-row batches, "
              f"{data.stat().st_size / 2**20:.0f} MiB as IPC")
        # The writers use the processors this process may run on (taskset
        # narrows them); the load shows how much of them others took.
        print(f"on {len(os.sched_getaffinity(0))} of {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
        # seconds include the flush to disk; flush is that part alone, and
        # cpu the processor time of the whole timed step (all threads).
        print(f"{'format':8} {'writer':28} {'seconds':>8} {'flush':>6} {'cpu':>6} {'MiB out':>8} {'peak MiB':>9} "
              f"{'ratio':>6} {'cpu ratio':>9}")
        # Each format against each of its baselines; the ratio is ours over
        # theirs, on the baseline's line.
        pairs = [
            ("csv", [("csv", "pyarrow.csv.write_csv"), ("duckdb-csv", "duckdb COPY csv")]),
            ("parquet", [("parquet", "pyarrow.parquet (none)")]),
            ("json", [("json", "duckdb COPY json array")]),
            ("jsonl", [("jsonl", "duckdb COPY json lines")]),
        ]
        for fmt, baselines in pairs:
            if fmt not in args.formats.split(","):
                continue
            out = pathlib.Path(tmp) / f"out.{fmt}"
            mine = best([str(ours), fmt, str(data), str(out)], args.runs)
            out.unlink()
            rows = [("corvane", mine, "")]
            for baseline_kind, baseline_name in baselines:
                theirs = best([py, "-c", BASELINE, baseline_kind, str(data), str(out)], args.runs)
                out.unlink(missing_ok=True)
                if theirs is not None:
                    rows.append((baseline_name, theirs, f"{mine['seconds'] / theirs['seconds']:6.2f} "
                                 f"{mine['cpu_seconds'] / max(theirs['cpu_seconds'], 1e-6):9.2f}"))
            for name, r, shown in rows:
                print(f"{fmt:8} {name:28} {r['seconds']:8.3f} {r['flush_seconds']:6.3f} {r['cpu_seconds']:6.3f} "
                      f"{r['bytes'] / 2**20:8.0f} {r['peak_rss_mib']:9.1f} {shown}")
        print(f"load average at the end {os.getloadavg()[0]:.1f}")
        if "parquet" not in args.formats.split(","):
            return
        snappy = best([py, "-c", BASELINE, "parquet-snappy", str(data), str(pathlib.Path(tmp) / "s.parquet")], 1)
        if snappy is not None:
            print(f"(pyarrow.parquet with its default codec: {snappy['seconds']:.3f} s)")


if __name__ == "__main__":
    main()
