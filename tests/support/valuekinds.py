"""The kinds of value the core's counting and masks are told of, as the column analysis tells them."""
import numpy as np
import pandas as pd

from quorvel_libs import _native

KINDS = _native.ValueKinds(numpy_floats=(np.float64,), numpy_ints=(np.int64, np.uint8), numpy_bools=(np.bool_,),
                           null_objects=(pd.NA, pd.NaT), timestamp_type=pd.Timestamp, tz_types=())
