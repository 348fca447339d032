"""X1: memory of the text features on a column that holds one long text.

A table of 20,001 rows: a free-text column of short texts (eight words each) and a number column.
In one case one of the texts has 20,000 characters; in the other that row holds a short text too.
Ours: the peak memory of each step on the table with the long text. Reference, in the same run: the
same step on the table without it. A text column read at one fixed width takes every sampled row at
the width of its longest text (20,001 x 20,000 x 4 bytes, 1.6 GB a copy); read text by text, the long
text costs its own size. Aim: at most 1.5x. Quick mode (`all.py --quick`): 2,000 rows and a text of
2,000 characters.

The steps: `SmallDataTextDetector.detect_sentence_type`, `TextTransformer.fit` (which detects the
text column itself), and `TextTransformer.transform` of the fitted transformer. Each case runs in a
process of its own; a step's peak is the process's high-water mark of resident memory during the
step (reset just before it), less the memory before it. The times of the steps are printed beside.
"""
import json
import os
import subprocess
import sys
import time

import numpy as np

import _harness  # noqa: F401  (before quorvel_libs: which package the measuring processes import)
from _harness import child_env, record_peaks, scaled
from text_memory import _reset_peak, _rss_bytes

ROWS = scaled(20_000)
LONG_CHARS = scaled(20_000)
STEPS = ("detect_sentence_type", "TextTransformer.fit", "TextTransformer.transform")


def table(with_long):
    rng = np.random.default_rng(0)
    vocab = [f"w{i}" for i in range(3000)]
    texts = [" ".join(rng.choice(vocab, size=8)) for _ in range(ROWS + 1)]
    if with_long:
        line = " ".join(vocab) + " "
        texts[ROWS // 2] = (line * (LONG_CHARS // len(line) + 1))[:LONG_CHARS]
    data = np.empty((ROWS + 1, 2), dtype=object)
    data[:, 0] = texts
    data[:, 1] = np.arange(ROWS + 1) * 0.5
    return data


def measure(with_long):
    from quorvel_libs.transformers import wordfeatures as W

    data = table(with_long)
    np.random.seed(0)
    transformer = W.TextTransformer({W.WordfeaturesList.word2vec: {}})
    calls = {
        "detect_sentence_type": lambda: W.SmallDataTextDetector().detect_sentence_type(data, 3),
        "TextTransformer.fit": lambda: transformer.fit(data.copy()),
        "TextTransformer.transform": lambda: transformer.transform(data.copy()),
    }
    out = {}
    for step in STEPS:
        before = _rss_bytes("VmRSS")
        _reset_peak()
        t0 = time.perf_counter()
        calls[step]()
        seconds = time.perf_counter() - t0
        out[step] = {"peak": _rss_bytes("VmHWM") - before, "seconds": seconds}
    return out


def run(with_long):
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", str(int(with_long))],
                          env=child_env(), capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    longer, short = run(True), run(False)
    for step in STEPS:
        record_peaks(f"X1: {step}, one text of {LONG_CHARS:,} characters among {ROWS:,} short ones: peak memory",
                     longer[step]["peak"], short[step]["peak"], "without that text", size=f"{ROWS + 1:,} x 2",
                     aim=1.5)
        print(f"  time: {longer[step]['seconds'] * 1e3:.0f} ms with the long text, "
              f"{short[step]['seconds'] * 1e3:.0f} ms without")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--measure":
        print(json.dumps(measure(bool(int(sys.argv[2])))))
    else:
        main()
