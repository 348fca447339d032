"""Drawing a capped random sample of candidate column pairs.

Workload: the ordered pairs of distinct columns among 5,000 (24,995,000 candidates), capped at 1,000.
Ours: a candidate-space descriptor handed to the estimator base's capping, which counts the space and
decodes only the 1,000 drawn indices. Reference: listing every pair with itertools, then drawing
1,000 of them with random.sample.
"""
import itertools
import random

from _harness import report

from quorvel_libs.vintrel.transforms.estimatorshim import VintrelTransformer
from quorvel_libs.vintrel.transforms.featurecraft import CandidatesSpaceDescriptor

N_COLUMNS = 5000
CAP = 1000


def ours():
    cols = list(range(N_COLUMNS))
    desc = CandidatesSpaceDescriptor()
    desc.add_dimension_spec(cols)
    desc.add_dimension_spec(cols)
    picked = VintrelTransformer().reduce_count_of_candidates_from_search_space_descriptor(desc, CAP)
    assert len(picked) == CAP
    return picked


def listed():
    pairs = list(itertools.permutations(range(N_COLUMNS), 2))
    picked = random.sample(pairs, CAP)
    assert len(picked) == CAP
    return picked


if __name__ == "__main__":
    random.seed(0)
    report(
        "draw %d of the %d ordered pairs of %d columns" % (CAP, N_COLUMNS * (N_COLUMNS - 1), N_COLUMNS),
        ours,
        listed,
        "itertools listing",
        repeat=3,
        warmup=0,
    )
