"""DataFrames of records: the columns target and key (categoricals), time
(datetime64[ns, UTC]), value (float64) and data (str)."""

import numpy as np
import pandas as pd

COLUMNS = ["target", "key", "time", "value", "data"]
_UTC = pd.DatetimeTZDtype(tz="UTC")


def _categorical(codes, names):
    unique = list(dict.fromkeys(names))
    if len(unique) != len(names):
        # Two spellings of one name (GBK and UTF-8) become one category.
        remap = np.array([unique.index(n) for n in names], dtype=np.int32)
        codes = remap[codes] if len(codes) else codes
    return pd.Categorical.from_codes(codes, categories=unique)


def times(ns):
    """An int64 array of nanoseconds as a datetime64[ns, UTC] array, without a copy."""
    return pd.arrays.DatetimeArray(np.asarray(ns, dtype=np.int64).view("M8[ns]"), dtype=_UTC)


def frame(columns):
    """The DataFrame of the columns the extension hands over (see Columns.h)."""
    return pd.DataFrame(
        {
            "target": _categorical(columns["target"], columns["targets"]),
            "key": _categorical(columns["key"], columns["keys"]),
            "time": times(columns["time"]),
            "value": columns["value"],
            "data": columns["data"],
        },
        copy=False,
    )


def empty(targets, key):
    """A frame without rows, with the columns and categories of one of ``targets`` and ``key``."""
    return frame({
        "target": np.empty(0, np.int32), "targets": list(targets),
        "key": np.empty(0, np.int32), "keys": [key],
        "time": np.empty(0, np.int64), "value": np.empty(0, np.float64),
        "data": np.empty(0, object),
    })
