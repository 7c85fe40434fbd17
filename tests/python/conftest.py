"""The local history service and orvex_cli for the Python tests.

Paths come from ORVEX_HQSERVER and ORVEX_CLI (set by CTest), else the default build tree.
"""

import csv
import io
import os
import subprocess
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HQSERVER = os.environ.get("ORVEX_HQSERVER", os.path.join(ROOT, "build/server/orvex_hqserver"))
CLI = os.environ.get("ORVEX_CLI", os.path.join(ROOT, "build/cli/orvex_cli"))
CREDENTIALS = {"token": "py-token", "key": "py-key", "secret": "py-secret"}
TARGETS = ["CFFEX.IF2409", "DCE.m2409", "SHFE.cu2409", "SHFE.rb2410"]


class Service:
    """orvex_hqserver on an ephemeral port of 127.0.0.1, stopped by stop()."""

    def __init__(self, *args):
        self.process = subprocess.Popen(
            [HQSERVER, "--bind", "127.0.0.1", "--port", "0", "--token", CREDENTIALS["token"],
             "--key", CREDENTIALS["key"], "--secret", CREDENTIALS["secret"], *args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"orvex_hqserver did not start: {line!r}")
        self.address = line.split()[-1]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)

    def cli(self, *args, check=True):
        """orvex_cli against this service: (exit status, standard output)."""
        run = subprocess.run(
            [CLI, "--server", self.address, "--set", "token=" + CREDENTIALS["token"],
             "--set", "fc_key=" + CREDENTIALS["key"], "--set", "fc_secret=" + CREDENTIALS["secret"],
             *args],
            capture_output=True, text=True, timeout=300)
        if check and run.returncode != 0:
            raise AssertionError(f"orvex_cli {' '.join(args)}: {run.returncode}: {run.stderr}")
        return run.returncode, run.stdout

    def cli_records(self, *args):
        """The records orvex_cli prints as CSV, as (target, key, time, value, data) tuples."""
        _, out = self.cli(*args)
        rows = list(csv.reader(io.StringIO(out)))
        assert rows[0] == ["target", "key", "time", "value", "data"]
        return [(t, k, int(ns), float(v), d) for t, k, ns, v, d in rows[1:]]


def records(frame):
    """A frame's rows as the tuples of Service.cli_records."""
    return list(zip(frame["target"].astype(str), frame["key"].astype(str),
                    frame["time"].astype("int64").tolist(), frame["value"].tolist(),
                    frame["data"].tolist()))


@pytest.fixture(scope="session")
def service():
    s = Service()
    yield s
    s.stop()


@pytest.fixture()
def client(service):
    import orvex

    with orvex.Client(service.address, **CREDENTIALS) as c:
        yield c


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("condition not met in time")
        time.sleep(0.05)
