"""Run every benchmark script in this folder in one process and print one table.

    python benchmarks/all.py            # every script: about 42 minutes and 7.5 GB on 8 cores
    python benchmarks/all.py --quick    # every script at a tenth of its sizes, for a first look
    python benchmarks/all.py text_cleaning rankcoder   # only these scripts (with or without --quick)

The full run takes about 42 minutes on an eight-core machine at a load average of about 4.5, its
largest process using up to 7.5 GB of memory. `--quick` runs every workload at a tenth of its size
(see `_harness.scaled`): much shorter and lighter, but its ratios are a first look only, as the
aims are set for the full sizes.

The table's columns: ours, the reference, their ratio (ours / reference: below 1 is faster) and its
aim (the largest ratio aimed for: met or NOT met; in quick mode only within or above it), then the
workload with its size in brackets and the reference's name, wrapped to fit 120 characters. Then
the growth checks: time per row at 1e5, 1e6 and 1e7 rows (a tenth of each in quick mode).
"""
import gc
import os
import runpy
import sys
import textwrap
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


# The table and the notes under it fit a terminal this wide: the figures in columns, then each row's
# workload, size and reference wrapped under their own column.
WIDTH = 120


def _say(text, indent, more):
    """Print a note wrapped to WIDTH, its first line after `indent`, the others after `more`."""
    print("\n".join(textwrap.wrap(text, WIDTH, initial_indent=indent, subsequent_indent=more,
                                   break_on_hyphens=False)))


def _table(rows):
    """The lines of the table of `rows`: ours, the reference, the ratio and the aim, then what was
    timed (the workload, its size in brackets and the reference's name), whole, wrapped."""
    header = ("ours", "reference", "ratio", "aim", "workload [size] vs reference")
    table = [header] + [
        (_amount(r, "ours"), _amount(r, "reference"), "%.3fx" % r["ratio"], _harness.aim_text(r["ratio"], r["aim"]),
         "%s%s vs %s" % (r["workload"], " [%s]" % r["size"] if r["size"] else "", r["reference_name"]))
        for r in rows
    ]
    widths = [max(len(row[i]) for row in table) for i in range(4)]
    lead = sum(widths) + 3 * 4
    lines = []
    for row in table:
        figures = " | ".join([cell.rjust(w) for cell, w in zip(row[:3], widths)] + [row[3].ljust(widths[3])])
        text = textwrap.wrap(row[4], WIDTH - lead, subsequent_indent="  ", break_on_hyphens=False) or [""]
        lines.append(figures + " | " + text[0])
        lines.extend(" " * (lead - 3) + " | " + part for part in text[1:])
    return lines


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
    print()
    for line in _table(rows):
        print(line)
    if _harness.GROWTH:
        print("\ngrowth (time per row; drift = last / first, about 1 when linear)")
        for g in _harness.GROWTH:
            cells = ", ".join("%s: %.1f ns" % (_harness.short(n), p * 1e9)
                              for n, p in zip(g["sizes"], g["per_row"]))
            _say("%s: %s; drift %.2f" % (g["workload"], cells, g["drift"]), "  ", "      ")
    print()
    _say("time per script: " + ", ".join("%s %.0f s" % item for item in seconds.items()), "", "  ")
    with_aim = [r for r in rows if r["aim"] is not None]
    above = sum(r["ratio"] > r["aim"] for r in with_aim)
    print()
    if _harness.is_quick():
        _say("%d workloads, %d with an aim, %d of them above it at a tenth of the sizes; quick mode does "
             "not judge the aims, which are set for the full sizes" % (len(rows), len(with_aim), above), "", "  ")
    else:
        print("%d workloads, %d with an aim, %d aims not met" % (len(rows), len(with_aim), above))
    if failed:
        print("scripts that failed: " + ", ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv[1:])
