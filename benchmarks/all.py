"""Run every benchmark script in this folder in one process and print one table.

    python benchmarks/all.py            # every script: about 42 minutes and 7.5 GB on 8 cores
    python benchmarks/all.py --quick    # every script at a tenth of its sizes, for a first look
    python benchmarks/all.py text_cleaning rankcoder   # only these scripts (with or without --quick)

The full run takes about 42 minutes on an eight-core machine at a load average of about 4.5, its
largest process using up to 7.5 GB of memory. `--quick` runs every workload at a tenth of its size
(see `_harness.scaled`): much shorter and lighter, but its ratios are a first look only, as the
aims are set for the full sizes.

Columns: workload, size, ours, reference, ratio (ours / reference: below 1 is faster) and aim.
Then the growth checks: time per row at 1e5, 1e6 and 1e7 rows (a tenth of each in quick mode).
"""
import gc
import os
import runpy
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import _harness  # noqa: E402  (before quorvel_libs: it chooses which package is timed)
import quorvel_libs  # noqa: E402


def _scripts(names):
    found = sorted(f[:-3] for f in os.listdir(HERE)
                   if f.endswith(".py") and not f.startswith("_") and f != "all.py")
    unknown = [n for n in names if n not in found]
    if unknown:
        # A mistyped name would otherwise time nothing and end as a clean run.
        sys.exit("no benchmark script named %s; the scripts are: %s" % (", ".join(unknown), " ".join(found)))
    return [n for n in found if not names or n in names]


def _ms(t):
    return "%.2f ms" % (t * 1e3)


def _amount(row, key):
    """A row's figure: a time, or a peak of memory for the rows that measure memory."""
    return "%.1f MB" % (row[key] / 2**20) if row.get("unit") == "bytes" else _ms(row[key])


def main(argv):
    if "-h" in argv or "--help" in argv:
        print(__doc__.strip())
        return
    options = [a for a in argv if a.startswith("-")]
    if any(a != "--quick" for a in options):
        unknown = ", ".join(a for a in options if a != "--quick")
        sys.exit("unknown option %s; the options are --quick and --help" % unknown)
    if "--quick" in options:
        _harness.set_quick()
    scripts = _scripts([a for a in argv if not a.startswith("-")])
    print("quorvel_libs from", os.path.dirname(quorvel_libs.__file__))
    if _harness.is_quick():
        print("quick mode: every workload at a tenth of its size, for a first look "
              "(the aims are set for the full sizes)")
    failed, seconds = [], {}
    for name in scripts:
        print("=" * 20, name)
        started = time.perf_counter()
        path = os.path.join(HERE, name + ".py")
        # Each script sees the command line it would see run on its own (no arguments): a script
        # that reads its arguments must not take this runner's for its own.
        saved_argv, sys.argv = sys.argv, [path]
        try:
            runpy.run_path(path, run_name="__main__")
        except Exception:
            # One broken script must not hide the others' rows.
            traceback.print_exc()
            failed.append(name)
        finally:
            sys.argv = saved_argv
        seconds[name] = time.perf_counter() - started
        gc.collect()
    rows = _harness.RESULTS
    header = ("workload", "size", "ours", "reference", "ratio", "aim")
    table = [header] + [
        (r["workload"], r["size"], _amount(r, "ours"), "%s (%s)" % (_amount(r, "reference"), r["reference_name"]),
         "%.3fx" % r["ratio"],
         "" if r["aim"] is None else "<= %.2fx %s" % (r["aim"], "met" if r["ratio"] <= r["aim"] else "NOT met"))
        for r in rows
    ]
    widths = [min(70, max(len(str(row[i])) for row in table)) for i in range(len(header))]
    print()
    for row in table:
        print(" | ".join(str(c)[:70].ljust(w) for c, w in zip(row, widths)))
    if _harness.GROWTH:
        print("\ngrowth (time per row; drift = last / first, about 1 when linear)")
        for g in _harness.GROWTH:
            cells = ", ".join("%s: %.1f ns" % (_harness.short(n), p * 1e9)
                              for n, p in zip(g["sizes"], g["per_row"]))
            print("  %s: %s; drift %.2f" % (g["workload"], cells, g["drift"]))
    print("\ntime per script: " + ", ".join("%s %.0f s" % item for item in seconds.items()))
    missed = [r for r in rows if r["aim"] is not None and r["ratio"] > r["aim"]]
    print("\n%d workloads, %d with an aim, %d aims not met" % (
        len(rows), sum(r["aim"] is not None for r in rows), len(missed)))
    if failed:
        print("scripts that failed: " + ", ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv[1:])
