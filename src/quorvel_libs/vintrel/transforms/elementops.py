"""Element-wise column functions: calendar parts, pair hashes, distances, speed, cube and sigmoid.

The arithmetic functions use plain operators, so their result has the kind of their inputs: a number
for numbers, a numpy array for arrays, a pandas series (aligned by index) for series.
"""
import scipy
import scipy.special
import pandas as pd
import numpy as np

from quorvel_libs import _native
from quorvel_libs._compat import to_datetime as _to_datetime

_DATE_PARTS = ("day", "week", "month", "year", "dayofweek", "hour")


def _as_nanoseconds(values):
    # Dates parsed from texts may come back in microseconds; nanoseconds keep the epoch arithmetic
    # and the calendar parts the same whatever unit the parser picked.
    dtype = values.dtype
    if isinstance(dtype, pd.DatetimeTZDtype):
        return values.astype(pd.DatetimeTZDtype("ns", dtype.tz))
    return values.astype("datetime64[ns]")


def date_extract(epoch):
    """Calendar parts of a series of epoch integers (nanoseconds), date texts or datetimes.

    Returns a frame with the input's index and the columns "day", "week" (ISO-8601 week number),
    "month", "year", "dayofweek" (Monday 0) and "hour". The parts are int64; when some dates are
    missing, every column is float64 with NaN in those rows.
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
    return x, 2 * x


def _hash_input(values):
    # Integer, boolean and float columns go to the core as they are (it formats them as Python's
    # str() would); any other dtype goes as the objects str() sees when it is applied per element.
    dtype = values.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "iub":
        return values.to_numpy()
    if isinstance(dtype, np.dtype) and dtype.kind == "f":
        arr = values.to_numpy()
        # float16 widens to float32 exactly; Python's str() shows either as the same double.
        return arr.astype(np.float32) if arr.dtype.itemsize < 4 else arr
    return values.to_numpy(dtype=object)


def _result_name(x, y):
    # The name series arithmetic gives: kept only when both series carry the same one.
    return (pd.Series(dtype="float64", name=x.name) + pd.Series(dtype="float64", name=y.name)).name


def hash_pair(x, y):
    """Stable 64-bit hash of each pair of values of two series.

    Each row hashes the text ``str(a) + "," + str(b)`` of its two values (so 1 and 1.0 differ, and a
    missing float reads "nan") with FNV-1a 64 over the text's UTF-8 bytes; the 64 bits are returned
    as a signed int64. The value is the same in every process and on every run. The series are
    matched by index label as series arithmetic matches them; a label found in only one of them has
    no pair and gets 0.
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
    return ((lat1 - lat2) * (lat1 - lat2) + (long1 - long2) * (long1 - long2)) ** 0.5


def m_distance(lat1, long1, lat2, long2):
    return abs(lat1 - lat2) + abs(long1 - long2)


def speed(distance, time1, time2):
    return distance / (time2 - time1)


def cube(x):
    return np.power(x, 3)


def sigmoid(x):
    return scipy.special.expit(x)
