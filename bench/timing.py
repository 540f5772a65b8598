"""Common timing helper for the benchmarks: interleaved runs, medians, ratios."""
import statistics
import time
from typing import Callable, Dict


def interleaved_medians(cases: Dict[str, Callable[[], object]], repeats: int = 15,
                        warmup: int = 2) -> Dict[str, float]:
    """Runs every case once per round, round after round, and returns each case's median time
    in seconds, so that drifts of the machine touch all cases alike."""
    for _ in range(warmup):
        for fn in cases.values():
            fn()
    samples: Dict[str, list] = {name: [] for name in cases}
    for _ in range(repeats):
        for name, fn in cases.items():
            t0 = time.perf_counter()
            fn()
            samples[name].append(time.perf_counter() - t0)
    return {name: statistics.median(times) for name, times in samples.items()}


def report(title: str, medians: Dict[str, float], baseline: str, *, payload_bytes: int = 0,
           items: int = 0) -> None:
    """Prints one line per case: median time, throughput, and the ratio to the baseline."""
    print(f"-- {title}")
    base = medians[baseline]
    for name, t in medians.items():
        extra = []
        if payload_bytes:
            extra.append(f"{payload_bytes / t / 1e6:9.1f} MB/s")
        if items:
            extra.append(f"{t / items * 1e9:7.2f} ns/item")
        print(f"   {name:<34} {t * 1e3:9.3f} ms  {'  '.join(extra)}  x{t / base:6.2f} of {baseline}")


def check_target(label: str, ratio: float, limit: float, *, at_most: bool = True) -> bool:
    ok = ratio <= limit if at_most else ratio >= limit
    sign = "<=" if at_most else ">="
    print(f"   target {label}: {ratio:.2f} {sign} {limit} {'OK' if ok else 'MISSED'}")
    return ok
