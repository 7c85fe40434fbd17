"""orvex.dask on a LocalCluster of two worker processes against the local service."""

import filecmp
import os
import signal
import threading

import pytest
from dask.distributed import Client as DaskClient, LocalCluster

import orvex
import orvex.dask
from conftest import CREDENTIALS, TARGETS, Service, records, wait_for

WEEK = ("2024-06-03", "2024-06-07T23:59:59.999999999Z")


@pytest.fixture(scope="module")
def dc():
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, DaskClient(cluster) as client:
        yield client


def same_tree(left, right):
    """Every file of both trees, compared byte for byte; returns how many there are."""
    count = 0
    for dirpath, _, names in os.walk(right):
        sub = os.path.relpath(dirpath, right)
        match, mismatch, errors = filecmp.cmpfiles(os.path.join(left, sub), dirpath, names,
                                                   shallow=False)
        assert (mismatch, errors) == ([], []), sub
        count += len(match)
    assert sum(len(n) for _, _, n in os.walk(left)) == count
    return count


def test_download_survives_a_killed_worker(dc, service, tmp_path):
    service.cli("download", "tick", *TARGETS, "--begin", WEEK[0], "--end", WEEK[1], "--out",
                str(tmp_path / "cli"), "--jobs", "8")
    # Slow answers, so that the download is still running when a worker dies.
    slow = Service("--fault", "kind=delay,ms=20")
    try:
        pids = list(dc.run(os.getpid).values())
        result = {}

        def run():
            try:
                result["summary"] = orvex.dask.download(dc, slow.address, "tick", TARGETS, *WEEK,
                                                        out=str(tmp_path / "dask"), **CREDENTIALS)
            finally:
                result["ended"] = True

        runner = threading.Thread(target=run)
        runner.start()
        wait_for(lambda: "ended" in result or any(
            n.endswith(".meta.json") for _, _, names in os.walk(tmp_path / "dask") for n in names))
        os.kill(pids[0], signal.SIGKILL)
        runner.join(timeout=300)
        summary = result["summary"]
        assert pids[0] not in dc.run(os.getpid).values()  # the worker did die
    finally:
        slow.stop()
    assert summary.partitions == 20 and summary.failed == 0
    assert summary.complete + summary.already_done == 20
    assert str(summary).startswith("download: 20 partitions:")
    assert same_tree(tmp_path / "dask", tmp_path / "cli") == 40  # data files and sidecars


def test_read_history_partitions_per_target_and_day(dc, service):
    args = ("tick", ["DCE.m2409", "SHFE.rb2410"], "2024-06-04T06:00:00Z", "2024-06-05T02:00:00Z")
    ddf = orvex.dask.read_history(dc, service.address, *args, **CREDENTIALS)
    assert ddf.npartitions == 4
    with orvex.Client(service.address, **CREDENTIALS) as c:
        expected = c.fetch(*args)
    frame = ddf.compute()
    assert records(frame) == records(expected)
    assert list(frame["target"].cat.categories) == args[1]
