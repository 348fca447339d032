"""Calls that write their results into the array they are given, run on a writeable array and on a
read-only one (pandas 3 hands those out: ``frame.to_numpy(dtype=object)`` is a view of the frame)."""
import numpy as np

# How the read-only array of a case is made from the frame's own view of a column.
SOURCES = ["read-only flag", "pandas view"]


def arrays(view, source):
    """(writeable array, read-only array) holding the values of `view`, a read-only view of a frame.

    "read-only flag": a copy of the view with its writeable flag cleared; "pandas view": the view itself.
    """
    assert not view.flags.writeable   # pandas 3 gives a view that refuses writes
    writable = view.copy()
    if source == "pandas view":
        return writable, view
    read_only = view.copy()
    read_only.flags.writeable = False
    return writable, read_only


def _same_cell(x, y):
    return x is y or (type(x) is type(y) and (x == y or (x != x and y != y)))


def assert_same(got, expected):
    """Equal values (NaN equal to NaN, each cell of an object array of the same type), and for an
    array the same type, dtype and shape."""
    if not isinstance(expected, np.ndarray):
        assert got == expected
        return
    assert type(got) is type(expected) and got.dtype == expected.dtype and got.shape == expected.shape
    if got.dtype == object:
        cells = zip(got.ravel().tolist(), expected.ravel().tolist())
        assert [(k, x, y) for k, (x, y) in enumerate(cells) if not _same_cell(x, y)] == []
    else:
        np.testing.assert_array_equal(got, expected)


def assert_kept(a, before):
    """`a` holds what `before` (a copy taken earlier) holds: the same objects in an object array."""
    assert a.dtype == before.dtype and a.shape == before.shape
    if a.dtype == object:
        cells = zip(a.ravel().tolist(), before.ravel().tolist())
        assert [(k, x, y) for k, (x, y) in enumerate(cells) if x is not y] == []
    else:
        np.testing.assert_array_equal(a, before)


def check_both(run, writable, read_only, returns_input, written):
    """``run`` gives the same output on both arrays; the read-only one is left as it was, the
    writeable one is written in place as ever.

    Parameters
    ----------
    run : callable
        The call, given the array; returns what is compared.
    returns_input : bool
        Whether the call hands back the array it is given: the writeable array itself, and for the
        read-only one its written copy.
    written : callable or None
        ``written(output, writable_before)``: what the writeable array holds afterwards; None when
        ``returns_input`` (it then holds the output).
    """
    before, kept = writable.copy(), read_only.copy()
    out = run(writable)
    out_read_only = run(read_only)
    assert_same(out_read_only, out)
    assert_kept(read_only, kept)
    assert not read_only.flags.writeable
    if returns_input:
        assert out is writable and out_read_only is not read_only and out_read_only.flags.writeable
        return
    assert_same(writable, written(out, before))
