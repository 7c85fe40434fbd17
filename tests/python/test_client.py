"""orvex.Client against the local service: the records equal orvex_cli's for the same request."""

import datetime
import filecmp
import os
import signal
import threading

import pandas as pd
import pytest

import orvex
from conftest import CREDENTIALS, TARGETS, Service, records

DAY = ("2024-06-04", "2024-06-04T23:59:59.999999999Z")


def test_lookups_equal_cli(service, client):
    assert client.name() == service.cli("name")[1].strip()
    assert records(client.last("tick", TARGETS)) == service.cli_records("last", "tick", *TARGETS)
    assert records(client.cache("tick", "DCE.m2409")) == service.cli_records(
        "cache", "tick", "DCE.m2409")
    window = ("2024-06-04T01:30:00Z", "2024-06-04T01:39:59Z")
    frame = client.range("kline1m", "CFFEX.IF2409", *window, max=10)
    assert records(frame) == service.cli_records(
        "range", "kline1m", "CFFEX.IF2409", "--begin", window[0], "--end", window[1], "--max", "10")
    assert list(frame.columns) == ["target", "key", "time", "value", "data"]
    assert str(frame["time"].dtype) == "datetime64[ns, UTC]"
    assert isinstance(frame["target"].dtype, pd.CategoricalDtype)


def test_fetch_and_stream_equal_cli(service, client):
    targets = ["CFFEX.IF2409", "SHFE.cu2409"]
    expected = service.cli_records("fetch", "tick", *targets, "--begin", DAY[0], "--end", DAY[1],
                                   "--max", "1000000", "--threads", "2")
    frame = client.fetch("tick", targets, *DAY)
    assert sorted(records(frame)) == sorted(expected)
    # Targets in the order given, each ascending.
    assert frame["target"].astype(str).tolist() == sorted(
        frame["target"].astype(str), key=targets.index)
    assert all(g["time"].is_monotonic_increasing for _, g in frame.groupby("target"))

    streamed = list(client.stream("tick", targets, *DAY))
    assert len(streamed) > 1
    assert sorted(records(pd.concat(streamed))) == sorted(expected)

    window = ("2024-06-05T08:00:00Z", "2024-06-05T08:00:00.5Z")
    assert records(client.fetch("kline1m", ["SHFE.cu2409"], *window, by_mtime=True)) == \
        service.cli_records("fetch", "kline1m", "SHFE.cu2409", "--by-mtime", "--begin",
                            window[0], "--end", window[1])


def test_download_equals_cli_and_reads_back(service, client, tmp_path):
    args = ("tick", ["CFFEX.IF2409", "DCE.m2409"], "2024-06-03T05:00:00Z", DAY[1])
    summary = client.download(*args, out=tmp_path / "py", jobs=3)
    assert (summary.partitions, summary.complete, summary.records) == (4, 4, len(
        client.fetch(*args)))
    assert str(summary).startswith("download: 4 partitions: 4 complete, 0 already done, 0 failed")
    service.cli("download", args[0], *args[1], "--begin", args[2], "--end", args[3], "--out",
                str(tmp_path / "cli"))
    compare = filecmp.dircmp(tmp_path / "py", tmp_path / "cli")
    for sub in ("tick/CFFEX.IF2409", "tick/DCE.m2409"):
        names = sorted(os.listdir(tmp_path / "cli" / sub))
        match, mismatch, errors = filecmp.cmpfiles(tmp_path / "py" / sub, tmp_path / "cli" / sub,
                                                   names, shallow=False)
        assert (mismatch, errors, len(match)) == ([], [], 4)
    assert compare.left_only == compare.right_only == []
    # Run again: everything is there already.
    assert client.download(*args, out=tmp_path / "py").already_done == 4

    read = orvex.read(tmp_path / "py", *args)
    assert records(read) == records(client.fetch(*args))
    (tmp_path / "py/tick/DCE.m2409/2024-06-04.meta.json").unlink()
    with pytest.raises(orvex.IncompleteError) as missing:
        orvex.read(tmp_path / "py", *args)
    assert "tick/DCE.m2409/2024-06-04" in str(missing.value)
    assert set(missing.value.frame["time"].dt.day) == {3, 4}


def test_times_and_bad_arguments(client):
    forms = [
        ("2024-06-04T01:30:00Z", "2024-06-04 09:31:00+08:00"),
        (datetime.datetime(2024, 6, 4, 1, 30), datetime.datetime(2024, 6, 4, 1, 31)),
        (pd.Timestamp("2024-06-04T09:30+08:00"), pd.Timestamp("2024-06-04T01:31Z")),
        (1717464600000000000, 1717464660000000000),
    ]
    frames = [records(client.range("kline1m", "SHFE.rb2410", b, e)) for b, e in forms]
    assert len(frames[0]) == 2 and all(f == frames[0] for f in frames)

    for bad in [lambda: client.range("kline1m", "SHFE.rb2410", "2024-06-05", "2024-06-04"),
                lambda: client.fetch("tick", [], *DAY),
                lambda: client.fetch("tick", ["A,B"], *DAY),
                lambda: client.last("tick", "CFFEX.IF2409\n")]:
        with pytest.raises(orvex.UsageError):
            bad()
    with pytest.raises(ValueError, match="bad time"):
        client.range("kline1m", "SHFE.rb2410", "June 4th", DAY[1])
    with pytest.warns(orvex.OrvexWarning, match="no record of NOPE.x"):
        assert client.fetch("tick", ["NOPE.x"], *DAY).empty


def test_refused_token(service):
    with pytest.raises(orvex.RefusedError) as refused:
        orvex.Client(service.address, **dict(CREDENTIALS, token="wrong"))
    error = refused.value
    assert (error.exit_status, error.code_name) == (4, "EN_ICE_NET_ERROR")
    assert "wrong access token" in error.message and "refused by the service" in str(error)
    # The later --set wins.
    status, _ = service.cli("name", "--set", "token=wrong", check=False)
    assert status == error.exit_status


@pytest.mark.filterwarnings("ignore::orvex.OrvexWarning")
def test_configuration_file_then_environment_then_keywords(service, tmp_path, monkeypatch):
    config = tmp_path / "orvex.conf"
    config.write_text(f"server={service.address}\ntoken={CREDENTIALS['token']}\n"
                      f"fc_key={CREDENTIALS['key']}\nfc_secret={CREDENTIALS['secret']}\ntokn=x\n")
    with pytest.warns(orvex.OrvexWarning, match="unknown configuration key 'tokn'"):
        with orvex.Client(config=config) as c:
            assert c.address == service.address
    monkeypatch.setenv("ORVEX_TOKEN", "wrong")
    with pytest.raises(orvex.RefusedError):
        orvex.Client(config=config)
    orvex.Client(config=config, token=CREDENTIALS["token"]).close()


def test_keyboard_interrupt_cancels_a_stalled_fetch():
    stalled = Service("--fault", "kind=delay,ms=60000,path=/QryCodeType")
    try:
        with orvex.Client(stalled.address, **CREDENTIALS) as c:
            main = threading.get_ident()
            timer = threading.Timer(0.5, signal.pthread_kill, (main, signal.SIGINT))
            timer.start()
            with pytest.raises(KeyboardInterrupt):
                c.fetch("tick", TARGETS, *DAY)
            timer.join()
            # The client stays usable for what is not stalled.
            assert c.name() == "orvex-hqserver"
    finally:
        stalled.stop()
