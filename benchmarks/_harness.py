"""Tiny timing harness shared by the benchmark scripts.

Each script times our call and the reference call on the same data in the same run and prints both
medians with their ratio (reference time / our time: above 1 means we are faster).
"""
import statistics
import time


def median_time(fn, repeat=5, warmup=1):
    """Median wall time of `fn()` in seconds over `repeat` runs, after `warmup` untimed runs."""
    for _ in range(warmup):
        fn()
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def report(workload, ours, reference, reference_name, repeat=5, warmup=1):
    """Time `ours` and `reference`, print one line each and the ratio; return the ratio."""
    t_ours = median_time(ours, repeat, warmup)
    t_ref = median_time(reference, repeat, warmup)
    ratio = t_ref / t_ours if t_ours > 0 else float("inf")
    print(f"{workload}")
    print(f"  quorvel_libs        : {t_ours * 1e3:10.2f} ms")
    print(f"  {reference_name:<20}: {t_ref * 1e3:10.2f} ms")
    print(f"  speed-up            : {ratio:10.2f}x")
    return ratio
