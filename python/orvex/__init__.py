"""Market-data history in pandas DataFrames, through the orvex history plug-in.

``orvex.Client`` is a host of the plug-in, as ``orvex_cli`` is: it loads it, sets the configuration
and the authentication service, connects, and hands the records back as DataFrames with the
columns ``target`` and ``key`` (categoricals), ``time`` (datetime64[ns, UTC]), ``value`` (float64)
and ``data`` (str). ``orvex.read`` reads a download directory; ``orvex.dask`` spreads a download
over a Dask cluster. Reference: docs/python.md.
"""

import atexit
import dataclasses
import hashlib
import json
import os
import warnings

import numpy as np
import pandas as pd

from . import _frames, _orvex
from ._errors import (Error, FailedError, IncompleteError, OrvexWarning, RefusedError,
                      UsageError, from_problem, from_problems)
from ._times import to_ns

__all__ = ["Client", "DownloadSummary", "Error", "FailedError", "IncompleteError",
           "OrvexWarning", "RefusedError", "UsageError", "read", "to_ns"]
__version__ = "1.0.0"

# Shown as orvex.RefusedError, not where they are defined.
for _cls in (Error, FailedError, IncompleteError, OrvexWarning, RefusedError, UsageError):
    _cls.__module__ = __name__

# The counts the plug-in takes: at most 2,147,483,647 records per request.
_MAX_COUNT = 2**31 - 1
_DAY_NS = 86400 * 10**9
# The configuration keys a Client takes as keywords besides token, key and secret.
_SETTINGS = ("user", "user_name", "user_group", "user_extra", "product", "product_number",
             "version", "mac", "access_key", "access_secret", "access_extra", "tls_ca_file",
             "tls_verify", "http_gzip")

# Requests left running by an interrupted call end at their next service call; the interpreter's
# exit gives them a moment rather than tearing the plug-in down under them.
atexit.register(_orvex.wait_idle, 1.0)


def _name(value, what):
    if not isinstance(value, str):
        raise TypeError(f"{what}: a str, not {type(value).__name__}")
    if not value or "," in value or any(ord(c) < 0x20 or c == "\x7f" for c in value):
        raise UsageError(f"{what} {value!r}: must be non-empty, without commas or control "
                         "characters")
    return value


def _targets(targets):
    if isinstance(targets, str):
        targets = [targets]
    targets = [_name(t, "target") for t in targets]
    if not targets:
        raise UsageError("no target given")
    return targets


def _max(value, default):
    if value is None:
        return default
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"max: an int, not {type(value).__name__}")
    if not 1 <= value <= _MAX_COUNT:
        raise UsageError(f"max must be 1 to {_MAX_COUNT}, not {value}")
    return int(value)


def _range(begin, end):
    b, e = to_ns(begin, "begin"), to_ns(end, "end")
    if b > e:
        raise UsageError(f"begin {_orvex.format_iso(b)} is after end {_orvex.format_iso(e)}")
    return b, e


def _setting(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def _finish(result, stacklevel=3):
    """The frame of an extension result; warns and raises as orvex_cli reports."""
    frame = _frames.frame(result["columns"])
    for text in result["warnings"]:
        warnings.warn(text, OrvexWarning, stacklevel=stacklevel)
    if result["failures"]:
        raise from_problems(result["failures"], frame)
    return frame


@dataclasses.dataclass(repr=False)
class DownloadSummary:
    """What a download did, as orvex_cli's summary line says it (``str()`` gives that line)."""

    partitions: int = 0
    complete: int = 0
    already_done: int = 0
    failed: int = 0
    records: int = 0
    requests: int = 0
    repaired: int = 0
    unrecovered: int = 0
    duplicates: int = 0
    dropped: int = 0
    retries: int = 0
    refused: bool = False
    cancelled: bool = False
    seconds: float = 0.0
    # One (partition name, data file, error) per failed partition.
    failures: list = dataclasses.field(default_factory=list)

    def __repr__(self):
        return f"<DownloadSummary {self}>"

    def __str__(self):
        not_run = self.partitions - self.complete - self.already_done - self.failed
        line = (f"download: {self.partitions} partitions: {self.complete} complete, "
                f"{self.already_done} already done, {self.failed} failed")
        if not_run > 0:
            line += f", {not_run} not done"
        line += f"; {self.records:,} records in {self.seconds:.2f} s; {self.requests:,} requests"
        if self.repaired > 0:
            line += f", {self.repaired:,} tied records at step boundaries"
        if self.retries > 0:
            line += f"; {self.retries} retries"
        return line

    @classmethod
    def _of(cls, counts):
        fields = dict(counts)
        fields["failures"] = [(name, path, from_problem(problem))
                              for name, path, *problem in counts["failures"]]
        return cls(**fields)

    def _check(self):
        """Raises as orvex_cli's exit status would tell: refused, or incomplete."""
        if self.refused:
            refused = [e for _, _, e in self.failures if isinstance(e, RefusedError)]
            error = refused[0] if refused else RefusedError("download: refused by the service")
            error.summary = self
            raise error
        if self.failed or self.unrecovered:
            texts = [str(e) for _, _, e in self.failures]
            if self.unrecovered:
                texts.append(f"{self.unrecovered:,} times hold 1,000 records or more; more may "
                             "exist at those times")
            error = IncompleteError(f"{self}: " + "; ".join(texts))
            error.summary = self
            raise error
        if self.duplicates:
            warnings.warn(f"duplicate records written once: {self.duplicates:,}", OrvexWarning,
                          stacklevel=3)
        if self.dropped:
            warnings.warn(f"records outside the partitions' days left out: {self.dropped:,}",
                          OrvexWarning, stacklevel=3)
        return self


class Client:
    """A connection to the history service through the plug-in.

    ``address`` is the service's URL (``host:port`` gets ``http://``); without it the
    configuration's ``server``. The configuration comes, a later source winning, from ``config``
    (a key=value file; by default ``$XDG_CONFIG_HOME/orvex/orvex.conf`` when it exists), the
    ``ORVEX_<KEY>`` environment variables, then the keywords: ``token``, ``key`` and ``secret``
    (``fc_key``, ``fc_secret``) and any of the configuration keys of docs/cli.md (``user``,
    ``product``, ``mac``, ...). ``threads`` worker pools deliver batches, and as many requests
    run at once in ``fetch``. The configuration is the process's: a new Client replaces the
    values of the one before (whose token and key were read when it connected).

    Raises UsageError for a bad configuration, RefusedError when the service refuses the
    credentials, FailedError when the plug-in cannot be loaded or the service cannot be reached.
    """

    def __init__(self, address=None, *, token=None, key=None, secret=None, config=None,
                 threads=4, plugin=None, log_level="warn", log_config=None, **settings):
        unknown = sorted(set(settings) - set(_SETTINGS))
        if unknown:
            raise TypeError(f"Client() got unknown configuration keys: {', '.join(unknown)}")
        values = [("token", token), ("fc_key", key), ("fc_secret", secret)]
        values += [(k, settings[k]) for k in _SETTINGS if k in settings]
        options = _orvex._SessionOptions()
        options.address = address or ""
        options.config_file = os.fspath(config) if config is not None else ""
        options.settings = [(k, _setting(v)) for k, v in values if v is not None]
        options.plugin = os.fspath(plugin) if plugin is not None else ""
        options.threads = int(threads)
        options.log_level = log_level
        options.log_config = os.fspath(log_config) if log_config is not None else ""
        self._session = _orvex._Session(options)
        for text in self._session.warnings:
            warnings.warn(text, OrvexWarning, stacklevel=2)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Releases the plug-in's object (once no request of an interrupted call still uses it)."""
        self._session.close()

    @property
    def address(self):
        return self._session.address

    def name(self):
        """The service's name (getServerName)."""
        return self._session.name()

    def last(self, key, targets):
        """The latest record of each target (getLastData)."""
        return _finish(self._session.last(_name(key, "key"), _targets(targets)))

    def cache(self, key, target):
        """The cached latest record of one topic (getDataCache)."""
        return _finish(self._session.cache(_name(key, "key"), _name(target, "target")))

    def range(self, key, target, begin, end, max=1000):
        """The latest ``max`` records of one target in [begin, end], ascending (getData: at most
        100,000; IncompleteError, with the records in ``frame``, when older ones may exist)."""
        b, e = _range(begin, end)
        return _finish(self._session.range(_name(key, "key"), _name(target, "target"), b, e,
                                           _max(max, 1000)))

    def _order(self, key, targets, begin, end, max, by_mtime):
        b, e = _range(begin, end)
        return _orvex._fetch_order(_name(key, "key"), _targets(targets), b, e,
                                  _max(max, _MAX_COUNT), bool(by_mtime))

    def fetch(self, key, targets, begin, end, *, max=None, by_mtime=False):
        """Every record of the targets in [begin, end] (reqData) as one DataFrame: by record
        time, each target a request of at most ``max`` records, targets in the order given, each
        in ascending time; ``by_mtime``: the records modified in [begin, end], pages in the
        service's order. A failure raises with what arrived in the exception's ``frame``."""
        return _finish(self._session.fetch(self._order(key, targets, begin, end, max, by_mtime)))

    def stream(self, key, targets, begin, end, *, max=None, by_mtime=False):
        """As fetch, one DataFrame per batch as the plug-in delivers it (by record time each
        target's newest block comes first). Leaving the loop early cancels the requests."""
        stream = self._session.stream(self._order(key, targets, begin, end, max, by_mtime))
        try:
            while True:
                columns = stream.next()
                if columns is None:
                    break
                yield _frames.frame(columns)
            outcome = stream.outcome()
            for text in outcome["warnings"]:
                warnings.warn(text, OrvexWarning, stacklevel=2)
            if outcome["failures"]:
                raise from_problems(outcome["failures"])
        finally:
            stream.close()

    def download(self, key, targets, begin, end, *, out, jobs=4, retries=3, format="csv.gz"):
        """orvex_cli's download with the same files: one per key, target and UTC day in
        ``out``/KEY/TARGET/YYYY-MM-DD.csv.gz (or .csv) with a sidecar, written whole or not at
        all; complete partitions are skipped, so running it again resumes. Returns the summary;
        raises RefusedError, or IncompleteError (with ``summary``) when a partition failed."""
        if format not in ("csv.gz", "csv"):
            raise UsageError(f"format must be 'csv.gz' or 'csv', not {format!r}")
        b, e = _range(begin, end)
        options = _orvex._DownloadOptions()
        options.out = os.fspath(out)
        options.key = _name(key, "key")
        options.targets = _targets(targets)
        options.begin, options.end = b, e
        options.jobs = int(jobs)
        options.retries = int(retries)
        options.gzip = format == "csv.gz"
        return DownloadSummary._of(self._session.download(options))._check()


def _partitions(key, targets, begin, end):
    """(target, day, span begin, span end) of every partition of a download, in its order."""
    parts = []
    for target in targets:
        day = begin // _DAY_NS * _DAY_NS
        while day <= end:
            name = pd.Timestamp(day, tz="UTC").strftime("%Y-%m-%d")
            parts.append((target, name, max(begin, day), min(end, day + _DAY_NS - 1)))
            day += _DAY_NS
    return parts


def _read_partition(directory, key, target, day):
    """The records of one complete partition file, or None when it is missing or not whole."""
    base = os.path.join(directory, key, target, day)
    try:
        with open(base + ".meta.json", encoding="utf-8") as f:
            meta = json.load(f)
    except (OSError, ValueError):
        return None
    for path in (base + ".csv.gz", base + ".csv"):
        if meta.get("status") != "complete" or not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            content = f.read()
        if len(content) != meta.get("bytes") or hashlib.sha256(content).hexdigest() != meta.get(
                "sha256"):
            return None
        return pd.read_csv(path, dtype={"time": np.int64, "value": np.float64, "data": object},
                           keep_default_na=False, na_filter=False, float_precision="round_trip")
    return None


def read(directory, key, targets, begin, end):
    """The records of ``targets`` in [begin, end] from a download directory as one DataFrame:
    targets in the order given, each in ascending time. Partitions that are missing, failed or
    whose file does not match its sidecar raise IncompleteError, with the rest in ``frame``."""
    key = _name(key, "key")
    targets = _targets(targets)
    b, e = _range(begin, end)
    parts, missing = [], []
    for target, day, lo, hi in _partitions(key, targets, b, e):
        part = _read_partition(os.fspath(directory), key, target, day)
        if part is None:
            missing.append(f"{key}/{target}/{day}")
            continue
        part = part[(part["time"] >= lo) & (part["time"] <= hi)]
        codes = np.full(len(part), targets.index(target), dtype=np.int32)
        parts.append((codes, part))
    frame = _frames.frame({
        "target": np.concatenate([c for c, _ in parts]) if parts else np.empty(0, np.int32),
        "targets": targets,
        "key": np.zeros(sum(len(c) for c, _ in parts), dtype=np.int32),
        "keys": [key],
        "time": np.concatenate([p["time"].to_numpy() for _, p in parts]) if parts
        else np.empty(0, np.int64),
        "value": np.concatenate([p["value"].to_numpy() for _, p in parts]) if parts
        else np.empty(0, np.float64),
        "data": np.concatenate([p["data"].to_numpy(dtype=object) for _, p in parts]) if parts
        else np.empty(0, object),
    })
    if missing:
        raise IncompleteError(f"{len(missing)} partitions missing or not complete in "
                              f"{os.fspath(directory)}: {', '.join(missing)}", frame=frame)
    return frame
