"""Element-wise column functions: calendar parts, pair hashes, distances, speed, cube and sigmoid.

The arithmetic functions use plain operators, so their result has the kind of their inputs: a number
for numbers, a numpy array for arrays, a pandas series (aligned by index) for series.

No function changes its inputs. Each returns a new object, except ``dummyret2``, whose pair holds
its argument itself as first element.
"""
import scipy
import scipy.special
import pandas as pd
import numpy as np

from quorvel_libs import _native
from quorvel_libs._compat import to_datetime as _to_datetime

_DATE_PARTS = ("day", "week", "month", "year", "dayofweek", "hour")


def _as_nanoseconds(values):
    """The datetime series ``values`` as a new series in nanoseconds, keeping its time zone."""
    # Dates parsed from texts may come back in microseconds; nanoseconds keep the epoch arithmetic
    # and the calendar parts the same whatever unit the parser picked.
    dtype = values.dtype
    if isinstance(dtype, pd.DatetimeTZDtype):
        return values.astype(pd.DatetimeTZDtype("ns", dtype.tz))
    return values.astype("datetime64[ns]")


def date_extract(epoch):
    """Calendar parts of a series of epoch integers (nanoseconds), date texts or datetimes.

    Parameters
    ----------
    epoch : pandas Series
        Epoch integers in nanoseconds since 1970-01-01 00:00:00, date texts (each parsed on its
        own) or datetimes, with or without a time zone; missing values become NaT. Not modified.

    Returns
    -------
    pandas DataFrame
        A new frame with the index of ``epoch`` and, in this order, the columns "day" (1 to 31),
        "week" (ISO-8601 week number), "month" (1 to 12), "year", "dayofweek" (Monday 0 to
        Sunday 6) and "hour" (0 to 23). The columns are int64; when some dates are missing, every
        column is float64 with NaN in those rows.

    Raises
    ------
    AttributeError
        When ``epoch`` is not a series (a numpy array, a list or a single value): the parsed
        dates then have no ``dt`` accessor.
    ValueError
        pandas' parsing error, for a text that is not a date.
    """
    stamps = _as_nanoseconds(_to_datetime(epoch))
    parts = stamps.dt
    frame = pd.DataFrame(
        data={
            "day": parts.day,
            "week": parts.isocalendar().week,
            "month": parts.month,
            "year": parts.year,
            "dayofweek": parts.day_of_week,
            "hour": parts.hour,
        },
        columns=list(_DATE_PARTS),
    )
    if stamps.isna().any():
        return frame.astype("float64")
    return frame.astype("int64")


def dummyret2(x):
    """The pair of the argument itself and twice the argument.

    Parameters
    ----------
    x : object
        Anything the integer 2 can multiply (``2 * x``). Not modified.

    Returns
    -------
    tuple
        ``(x, 2 * x)``: the first element is ``x`` itself, the same object, not a copy; the second
        is the new product.
    """
    return x, 2 * x


def _hash_input(values):
    """The values of the series ``values`` as the 1-D array the pair-hash kernel takes."""
    # Integer, boolean, float32 and float64 columns go to the core as they are (it formats them as
    # Python's str() would); any other dtype goes as the objects str() sees when applied per element.
    dtype = values.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "iubf":
        arr = values.to_numpy()
        if not arr.dtype.isnative:
            arr = arr.astype(arr.dtype.newbyteorder("="))
        if arr.dtype.kind != "f" or arr.dtype.itemsize in (4, 8):
            return arr
        if arr.dtype.itemsize == 2:
            # float16 widens to float32 exactly; str() shows either as the same Python float.
            return arr.astype(np.float32)
    return values.to_numpy(dtype=object)


def _result_name(x, y):
    """The name series arithmetic gives: kept only when both series carry the same one."""
    return (pd.Series(dtype="float64", name=x.name) + pd.Series(dtype="float64", name=y.name)).name


def hash_pair(x, y):
    """Stable 64-bit hash of each pair of values of two series.

    Parameters
    ----------
    x, y : pandas Series
        The two columns, matched by index label as series arithmetic matches them. Not modified.

    Returns
    -------
    pandas Series
        A new int64 series, one hash per index label: the index of ``x`` when both series have
        the same index, otherwise the union of the two indexes as series arithmetic builds it.
        Its name is the common name of ``x`` and ``y``, or None when they differ.

    Raises
    ------
    AttributeError
        When ``x`` or ``y`` is not a series (for instance a numpy array).

    Notes
    -----
    Each row hashes the text ``str(a) + "," + str(b)`` of its two values (so 1 and 1.0 differ, and a
    missing float reads "nan") with FNV-1a 64 over the text's UTF-8 bytes; the 64 bits are returned
    as a signed int64. The value is the same in every process and on every run. A label found in
    only one of the series has no pair and gets 0.
    """
    index_x, index_y = x.index, y.index
    xs, ys = _hash_input(x), _hash_input(y)
    name = _result_name(x, y)
    if index_x.equals(index_y):
        return pd.Series(_native.pair_hash(xs, ys), index=index_x, name=name)
    pos_x, pos_y = pd.Series(np.arange(len(xs)), index=index_x).align(pd.Series(np.arange(len(ys)), index=index_y))
    have_x, have_y = pos_x.notna().to_numpy(), pos_y.notna().to_numpy()
    take_x = pos_x.fillna(0).to_numpy(dtype=np.intp)
    take_y = pos_y.fillna(0).to_numpy(dtype=np.intp)
    if len(xs) == 0 or len(ys) == 0:
        hashes = np.zeros(len(pos_x), dtype=np.int64)
    else:
        hashes = _native.pair_hash(xs[take_x], ys[take_y])
        hashes[~(have_x & have_y)] = 0
    return pd.Series(hashes, index=pos_x.index, name=name)


def distance(lat1, long1, lat2, long2):
    """Planar distance of the points (lat1, long1) and (lat2, long2), element by element.

    Parameters
    ----------
    lat1, long1, lat2, long2 : number, numpy array or pandas Series
        Coordinates of the two points, in any one unit. Not modified.

    Returns
    -------
    number, numpy array or pandas Series
        A new object of the kind of the inputs (series aligned by index): the square root, taken
        as the power 0.5, of the sum of the squared differences. This is not a great-circle
        distance.

    Raises
    ------
    TypeError
        For inputs that the arithmetic operators refuse.
    """
    return ((lat1 - lat2) * (lat1 - lat2) + (long1 - long2) * (long1 - long2)) ** 0.5


def m_distance(lat1, long1, lat2, long2):
    """Manhattan distance of the points (lat1, long1) and (lat2, long2), element by element.

    Parameters
    ----------
    lat1, long1, lat2, long2 : number, numpy array or pandas Series
        Coordinates of the two points, in any one unit. Not modified.

    Returns
    -------
    number, numpy array or pandas Series
        A new object of the kind of the inputs (series aligned by index):
        ``abs(lat1 - lat2) + abs(long1 - long2)``.

    Raises
    ------
    TypeError
        For inputs that the arithmetic operators refuse.
    """
    return abs(lat1 - lat2) + abs(long1 - long2)


def speed(distance, time1, time2):
    """Distance covered per unit of time, element by element.

    Parameters
    ----------
    distance : number, numpy array or pandas Series
        The distance covered. Not modified.
    time1, time2 : number, numpy array or pandas Series
        Start and end times. Not modified.

    Returns
    -------
    number, numpy array or pandas Series
        A new object of the kind of the inputs (series aligned by index):
        ``distance / (time2 - time1)`` by true division. Where the times are equal, arrays and
        series hold infinity (NaN for a zero distance).

    Raises
    ------
    ZeroDivisionError
        For plain numbers with ``time1 == time2``.
    TypeError
        For inputs that the arithmetic operators refuse.
    """
    return distance / (time2 - time1)


def cube(x):
    """Third power of ``x``, element by element.

    Parameters
    ----------
    x : array-like, pandas Series or number
        Anything ``numpy.power`` accepts. Not modified.

    Returns
    -------
    numpy scalar, numpy array or pandas Series
        A new object: ``numpy.power(x, 3)``. Integer inputs stay integer, floating inputs stay
        floating; a series gives a series with the same index.
    """
    return np.power(x, 3)


def sigmoid(x):
    """Logistic function ``1 / (1 + exp(-x))`` of ``x``, element by element.

    Parameters
    ----------
    x : array-like, pandas Series or number
        Anything ``scipy.special.expit`` accepts. Not modified.

    Returns
    -------
    numpy scalar, numpy array or pandas Series
        A new object: ``scipy.special.expit(x)``; a series gives a series with the same index.
    """
    return scipy.special.expit(x)
