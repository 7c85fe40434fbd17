"""History on a Dask cluster (dask.distributed).

``download`` runs a download's partitions (key, target, UTC day) as tasks: every worker process
loads the plug-in once and keeps one connected Client for all its tasks; each task writes its
partition as orvex_cli does (whole or not at all, resumable), so the directory must be one that
all workers share. ``read_history`` gives a Dask DataFrame with one partition per target and day,
fetched when computed.
"""

import threading
import time

import dask.dataframe as dd

from . import Client, DownloadSummary, _frames, _name, _partitions, _range, _targets

__all__ = ["download", "read_history"]

# One Client per worker process and service configuration, kept for the process's life.
_clients = {}
_clients_lock = threading.Lock()


def _client(address, client_kwargs):
    signature = (address, tuple(sorted((k, repr(v)) for k, v in client_kwargs.items())))
    with _clients_lock:
        client = _clients.get(signature)
        if client is None:
            client = Client(address, **client_kwargs)
            _clients[signature] = client
        return client


def _download_partition(address, client_kwargs, key, target, begin, end, out, retries, format):
    return _client(address, client_kwargs).download(
        key, [target], begin, end, out=out, jobs=1, retries=retries, format=format)


def _fetch_partition(part, address, client_kwargs, key, targets):
    target, _, begin, end = part
    frame = _client(address, client_kwargs).fetch(key, [target], begin, end)
    # Every partition carries every target as a category, so that they concatenate as one.
    frame["target"] = frame["target"].cat.set_categories(targets)
    return frame


def _total(summaries, seconds):
    total = DownloadSummary(seconds=seconds)
    for s in summaries:
        for field in ("partitions", "complete", "already_done", "failed", "records", "requests",
                      "repaired", "unrecovered", "duplicates", "dropped", "retries"):
            setattr(total, field, getattr(total, field) + getattr(s, field))
        total.refused = total.refused or s.refused
        total.cancelled = total.cancelled or s.cancelled
        total.failures += s.failures
    return total


def download(dc, address, key, targets, begin, end, /, *, out, retries=3, format="csv.gz",
             **client_kwargs):
    """orvex_cli's download with its partitions as tasks on the cluster of the dask.distributed
    client ``dc``; ``out`` is a directory every worker reaches under that name. The keywords
    after ``format`` are those of orvex.Client (``key=`` among them is the signing key: the
    topic key is the third argument). A partition whose worker dies is run again by
    Dask on another one. Returns the summary of all partitions; raises as Client.download."""
    key = _name(key, "key")
    targets = _targets(targets)
    b, e = _range(begin, end)
    start = time.monotonic()
    futures = [
        dc.submit(_download_partition, address, client_kwargs, key, target, lo, hi, str(out),
                  retries, format, key=f"orvex-download-{key}-{target}-{day}-{lo}-{hi}",
                  pure=False)
        for target, day, lo, hi in _partitions(key, targets, b, e)
    ]
    results, errors = [], []
    for future in futures:
        try:
            results.append(future.result())
        except Exception as error:  # one partition's error must not hide the others' results
            summary = getattr(error, "summary", None)
            if summary is None:
                errors.append(error)
            else:
                results.append(summary)
    if errors:
        raise errors[0]
    return _total(results, time.monotonic() - start)._check()


def read_history(dc, address, key, targets, begin, end, /, **client_kwargs):
    """The records of ``targets`` in [begin, end] as a Dask DataFrame with one partition per
    target and UTC day, each fetched (Client.fetch) by a worker when computed. ``dc`` is the
    dask.distributed client the computation is meant for; the keywords are those of
    orvex.Client."""
    del dc  # the graph runs on whichever client computes it; the argument keeps calls uniform
    key = _name(key, "key")
    targets = _targets(targets)
    b, e = _range(begin, end)
    meta = _frames.empty(targets, key)
    return dd.from_map(_fetch_partition, _partitions(key, targets, b, e), address=address,
                       client_kwargs=client_kwargs, key=key, targets=targets, meta=meta,
                       enforce_metadata=False, label="orvex-history")

