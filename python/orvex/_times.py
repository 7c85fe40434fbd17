"""Times as the orvex package accepts them, turned into nanoseconds since 1970 (UTC)."""

import datetime

import numpy as np
import pandas as pd

from . import _orvex

_INT64 = (-(2**63), 2**63 - 1)


def to_ns(value, name="time"):
    """Nanoseconds of ``value``: an ISO-8601 text (as orvex_cli reads it), a ``datetime`` or
    ``date``, a pandas ``Timestamp``, a ``numpy.datetime64`` or integer nanoseconds. Times without
    a zone are UTC."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}: a time, not {value!r}")
    if isinstance(value, (int, np.integer)):
        ns = int(value)
        if not _INT64[0] <= ns <= _INT64[1]:
            raise ValueError(f"{name}: {ns} is out of range for nanoseconds")
        return ns
    if isinstance(value, str):
        try:
            return _orvex.parse_time(value)
        except ValueError as e:
            raise ValueError(f"{name}: {e}") from None
    if isinstance(value, (datetime.datetime, np.datetime64)):
        stamp = pd.Timestamp(value)
    elif isinstance(value, datetime.date):
        stamp = pd.Timestamp(value.year, value.month, value.day)
    else:
        raise TypeError(f"{name}: a time (ISO text, datetime, Timestamp or int ns), "
                        f"not {type(value).__name__}")
    if stamp is pd.NaT:
        raise ValueError(f"{name}: not a time (NaT)")
    if stamp.tzinfo is None:
        stamp = stamp.tz_localize("UTC")
    return int(stamp.value)
