"""The summary of a fetch benchmark: per client the best of its runs."""

from __future__ import annotations


def best_of(runs: list[dict]) -> dict:
    """Rows, batches, best time, throughput and the highest peak memory of one client's runs."""
    best = min(runs, key=lambda r: r["seconds"])
    return {
        "rows": best["rows"],
        "batches": best["batches"],
        "best_seconds": best["seconds"],
        "rows_per_second": round(best["rows"] / best["seconds"]),
        "mib_per_second": round(best["bytes"] / best["seconds"] / 2**20, 1),
        "peak_rss_mib": max(r["peak_rss_mib"] for r in runs),
    }
