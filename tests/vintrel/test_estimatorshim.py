import random

import numpy as np
import pytest
from sklearn.preprocessing import OneHotEncoder, StandardScaler

from quorvel_libs.vintrel.transforms.estimatorshim import VintrelTransformer

SHIM = "quorvel_libs.vintrel.transforms.estimatorshim"


class Holder(VintrelTransformer):
    def __init__(self, fun, name=None, datatypes=None, tgraph=None, trobj=None):
        self.fun = fun
        self.name = name
        self.datatypes = datatypes
        self.tgraph = tgraph
        self.trobj = trobj

    def fit(self, X, y=None):
        return self

    def transform(self, df, n_jobs=1):
        return ("seen", df)


class Leaf(VintrelTransformer):
    def __init__(self, colids_to_remove):
        self.colids_to_remove = colids_to_remove


class Renamed(VintrelTransformer):
    def __init__(self, alpha):
        self.beta = alpha


class StrSub(str):
    pass


class Space:
    """Candidate-space stand-in that records how it is used."""

    def __init__(self, size):
        self.size = size
        self.size_calls = 0
        self.asked = []

    def get_size(self):
        self.size_calls += 1
        return self.size

    def get_candidate(self, index):
        self.asked.append(index)
        return (index, index + 100)


class BatchSpace(Space):
    """A stand-in that also decodes many indices in one call."""

    def __init__(self, size):
        super().__init__(size)
        self.batches = []

    def get_candidates_at(self, indices):
        self.batches.append(list(indices))
        return [(i, i + 100) for i in indices]


# ----------------------------------------------------------------------------- parameters


def test_get_params_reads_constructor_attributes_in_order():
    leaf = Leaf([2, 5])
    h = Holder(np.sqrt, "sqrt", ["numeric"], None, leaf)
    p = h.get_params()
    assert list(p) == ["fun", "name", "datatypes", "tgraph", "trobj"]
    assert p["trobj"] is leaf and p["datatypes"] is h.datatypes
    assert h.get_params(deep=False) == p and h.get_params(True) == p
    assert h.get_params() is not p
    assert VintrelTransformer().get_params() == {}


def test_missing_constructor_attribute_raises_keyerror():
    r = Renamed(1)
    with pytest.raises(KeyError, match="alpha"):
        r.get_params()
    with pytest.raises(KeyError, match="alpha"):
        repr(r)


def test_set_params_refuses_and_changes_nothing():
    leaf = Leaf([1])
    with pytest.raises(NotImplementedError, match="^set_params not implemented yet$"):
        leaf.set_params(colids_to_remove=[9])
    assert leaf.colids_to_remove == [1]


def test_transform_is_not_wrapped_by_output_containers():
    h = Holder(None)
    assert h.transform(df="x") == ("seen", "x")
    assert h.fit_transform("x") == ("seen", "x")


# ----------------------------------------------------------------------------- representation


def test_representation_of_bare_and_nested_objects():
    assert repr(VintrelTransformer()) == SHIM + ".VintrelTransformer()"
    leaf = Leaf([2, 5])
    h = Holder(np.sqrt, "sqrt", ["numeric"], None, leaf)
    mod = __name__
    expected = (
        mod + ".Holder(fun = numpy.sqrt, name = 'sqrt', datatypes = ['numeric'], tgraph = None, "
        "trobj=" + mod + ".Leaf(colids_to_remove = [2, 5]))"
    )
    assert repr(h) == expected
    assert str(h) == expected


@pytest.mark.parametrize(
    "value, text",
    [
        ("it's", "fun = 'it's'"),
        (StrSub("abc"), "fun = abc"),
        (np.str_("abc"), "fun = abc"),
        (np.add, "fun = numpy.add"),
        (5, "fun = 5"),
        (StandardScaler(), "fun=sklearn.preprocessing._data.StandardScaler(copy = True, with_mean = True, with_std = True)"),
    ],
)
def test_representation_items(value, text):
    assert repr(Holder(value)).split("(", 1)[1].startswith(text + ", name = None")


def test_estimator_class_prints_as_plain_value():
    # A held estimator class has get_params as an unbound function: it must print, not raise.
    text = repr(Holder(OneHotEncoder))
    assert "fun = <class 'sklearn.preprocessing._encoders.OneHotEncoder'>" in text


# ----------------------------------------------------------------------------- capping


@pytest.mark.parametrize("cap", [True, np.int64(5), 5.0, None])
def test_non_plain_int_caps_never_cap(cap):
    cands = list(range(8))
    assert VintrelTransformer().reduce_count_of_candidates(cands, cap) is cands
    space = Space(8)
    assert VintrelTransformer().reduce_count_of_candidates_from_search_space_descriptor(space, cap) is None
    assert space.size_calls == 0


def test_list_capping_matches_random_sample():
    cands = ["c%d" % i for i in range(8)]
    random.seed(7)
    expected = sorted(random.sample(range(8), 5))
    random.seed(7)
    got = VintrelTransformer().reduce_count_of_candidates(cands, 5)
    assert got == [cands[i] for i in expected]
    same = cands[:5]
    assert VintrelTransformer().reduce_count_of_candidates(same, 5) is same


@pytest.mark.parametrize("space_class", [Space, BatchSpace])
def test_space_capping_matches_random_sample_and_does_not_list_the_space(space_class):
    random.seed(3)
    expected = sorted(random.sample(range(1000), 4))
    random.seed(3)
    space = space_class(1000)
    got = VintrelTransformer().reduce_count_of_candidates_from_search_space_descriptor(space, 4)
    assert got == [(i, i + 100) for i in expected]
    assert space.size_calls == 2
    if space_class is BatchSpace:
        # One call for all drawn indices, none one by one.
        assert space.batches == [expected] and space.asked == []
    else:
        assert space.asked == expected
    assert VintrelTransformer().reduce_count_of_candidates_from_search_space_descriptor(space_class(5), 5) is None


def test_cap_zero_and_negative():
    v = VintrelTransformer()
    assert v.reduce_count_of_candidates([1, 2, 3], 0) == []
    empty = []
    assert v.reduce_count_of_candidates(empty, 0) is empty
    assert v.reduce_count_of_candidates_from_search_space_descriptor(Space(0), 0) is None
    assert v.reduce_count_of_candidates_from_search_space_descriptor(Space(3), 0) == []
    with pytest.raises(ValueError):
        v.reduce_count_of_candidates([], -1)
    with pytest.raises(ValueError):
        v.reduce_count_of_candidates_from_search_space_descriptor(Space(0), -1)


# ----------------------------------------------------------------------------- cloning and joining


def test_clone_or_new_class_object():
    v = VintrelTransformer()
    a, b = v.get_obj_clone_or_new_class_obj(StandardScaler), v.get_obj_clone_or_new_class_obj(StandardScaler)
    assert isinstance(a, StandardScaler) and a is not b
    inst = StandardScaler(with_mean=False)
    c = v.get_obj_clone_or_new_class_obj(inst)
    assert c is not inst and c.with_mean is False
    assert v.get_obj_clone_or_new_class_obj(np.sqrt) is np.sqrt


def test_joining_blocks():
    X = np.arange(6, dtype=np.int64).reshape(3, 2)
    A = np.ones((3, 1))
    B = np.zeros((3, 2))
    assert VintrelTransformer.safe_computed_columns([], X, False) is X
    empty = VintrelTransformer.safe_computed_columns([], X, True)
    assert empty.shape == (3, 0) and empty.dtype == np.float32
    only = VintrelTransformer.safe_computed_columns([A, B], X, True)
    np.testing.assert_array_equal(only, np.hstack([A, B]))
    full = VintrelTransformer.safe_computed_columns([A], X, False)
    np.testing.assert_array_equal(full, np.hstack([X, A]))
    none = VintrelTransformer.safe_concat_columns(None, X)
    assert none.shape == (3, 0) and none.dtype == np.float32
    np.testing.assert_array_equal(VintrelTransformer.safe_concat_columns((A, B), X), np.hstack([A, B]))
    with pytest.raises(ValueError):
        VintrelTransformer.safe_computed_columns([np.ones((2, 1))], X, False)
