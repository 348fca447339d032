"""Drawing a capped random sample of candidate column pairs.

Workload: the ordered pairs of distinct columns among 5,000 (24,995,000 candidates), capped at 1,000.
Ours: a candidate-space descriptor handed to the estimator base's capping, which counts the space and
decodes the 1,000 drawn indices in one call to the core. Reference: listing every pair with itertools,
then drawing 1,000 of them with random.sample.

The aim is absolute: at most 5 ms for the capped draw. The harness takes a ratio, so the aim passed is
5 ms over the reference time measured beforehand; the absolute time is printed on a line of its own.

Growth: the capped draw from the same space for 1,000 to 100,000 draws, as time per draw.

Quick mode (`all.py --quick`): 500 columns, and 100 to 10,000 draws.
"""
import itertools
import random

from _harness import RESULTS, growth, median_time, report, scaled

from quorvel_libs.vintrel.transforms.estimatorshim import VintrelTransformer
from quorvel_libs.vintrel.transforms.featurecraft import CandidatesSpaceDescriptor

N_COLUMNS = scaled(5000)
CAP = 1000
AIM_SECONDS = 0.005


def capped_draw(cap):
    cols = list(range(N_COLUMNS))
    desc = CandidatesSpaceDescriptor()
    desc.add_dimension_spec(cols)
    desc.add_dimension_spec(cols)
    picked = VintrelTransformer().reduce_count_of_candidates_from_search_space_descriptor(desc, cap)
    assert len(picked) == cap
    return picked


def ours():
    return capped_draw(CAP)


def listed():
    pairs = list(itertools.permutations(range(N_COLUMNS), 2))
    picked = random.sample(pairs, CAP)
    assert len(picked) == CAP
    return picked


if __name__ == "__main__":
    random.seed(0)
    reference_time = median_time(listed, repeat=1, warmup=0)
    report(
        "draw %d of the %d ordered pairs of %d columns" % (CAP, N_COLUMNS * (N_COLUMNS - 1), N_COLUMNS),
        ours,
        listed,
        "itertools listing",
        repeat=3,
        warmup=1,
        size="%d candidates" % (N_COLUMNS * (N_COLUMNS - 1)),
        aim=AIM_SECONDS / reference_time,
    )
    row = RESULTS[-1]
    print("  absolute            : %10.2f ms  (aim <= %.0f ms, a ratio of %.5fx: %s)"
          % (row["ours"] * 1e3, AIM_SECONDS * 1e3, row["aim"], "met" if row["ours"] <= AIM_SECONDS else "NOT met"))
    growth("capped draw of ordered pairs of %d columns, per draw" % N_COLUMNS,
           lambda n: lambda: capped_draw(n), sizes=(1_000, 10_000, 100_000))
