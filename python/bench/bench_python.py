#!/usr/bin/env python3
"""Python module benchmarks against the local service (scripts/bench.sh runs them).

1. fetch of the demo week (4 targets x 5 days of ticks, 1,152,000 records) into a DataFrame,
   against orvex_cli fetch of the same to a file: records per second (goal: at least 0.8 of the
   CLI's), and the fetch's peak memory against the final DataFrame's (goal: at most 2x).
2. orvex.dask.download of the demo week on a LocalCluster of 2 worker processes (4 threads each)
   against orvex_cli download --jobs 8, every answer delayed by 20 ms.

Usage: bench_python.py BUILD_DIR [--rounds N]   (PYTHONPATH must reach BUILD_DIR/python)
"""

import argparse
import filecmp
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TARGETS = ["CFFEX.IF2409", "DCE.m2409", "SHFE.cu2409", "SHFE.rb2410"]
WEEK = ["2024-06-03", "2024-06-07T23:59:59.999999999Z"]

# Run in a fresh interpreter, so that its peak memory is the fetch's.
FETCH_CHILD = """
import json, resource, sys, time
import orvex
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
with orvex.Client(sys.argv[1]) as c:
    c.name()
    before, start = rss(), time.perf_counter()
    frame = c.fetch("tick", %r, *%r)
    seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
# What the frame holds: its arrays and each distinct str object once (equal texts share one).
held = int(frame.memory_usage(deep=False).sum()) + sum(
    sys.getsizeof(s) for s in {id(s): s for s in frame["data"]}.values())
print(json.dumps({"records": len(frame), "seconds": seconds, "peak": peak - before,
                  "held": held, "deep": int(frame.memory_usage(deep=True).sum())}))
""" % (TARGETS, WEEK)


class Service:
    def __init__(self, build, *args):
        self.process = subprocess.Popen(
            [os.path.join(build, "server/orvex_hqserver"), "--port", "0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().split()[-1]

    def stop(self):
        self.process.terminate()
        self.process.wait()


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, **kwargs)
    return time.perf_counter() - start


def bench_fetch(build, rounds):
    service = Service(build)
    cli = [os.path.join(build, "cli/orvex_cli"), "--server", service.address, "fetch", "tick",
           *TARGETS, "--begin", WEEK[0], "--end", WEEK[1], "--max", "1000000", "--threads", "4"]
    cli_rates, py_rates, peaks = [], [], []
    try:
        with tempfile.TemporaryFile() as out:
            for _ in range(rounds):
                out.seek(0)
                out.truncate()
                cli_rates.append(1152000 / timed(cli, stdout=out, stderr=subprocess.DEVNULL))
                child = subprocess.run([sys.executable, "-c", FETCH_CHILD, service.address],
                                       check=True, capture_output=True, text=True)
                result = json.loads(child.stdout)
                assert result["records"] == 1152000, result
                py_rates.append(result["records"] / result["seconds"])
                peaks.append(result)
    finally:
        service.stop()
    cli_rate, py_rate = statistics.median(cli_rates), statistics.median(py_rates)
    peak = statistics.median(p["peak"] for p in peaks)
    held, deep = peaks[0]["held"], peaks[0]["deep"]
    print(f"fetch of the demo week (1,152,000 ticks), median of {rounds} rounds:")
    print(f"  orvex_cli fetch --threads 4 > file   {cli_rate:12,.0f} rec/s")
    print(f"  Client.fetch into a DataFrame        {py_rate:12,.0f} rec/s  "
          f"{py_rate / cli_rate:.2f}x the CLI ({'ok' if py_rate >= 0.8 * cli_rate else 'NO'}: "
          ">= 0.8)")
    print(f"  peak memory of the fetch             {peak / 2**20:9.1f} MiB  "
          f"{peak / held:.2f}x the {held / 2**20:.1f} MiB the DataFrame holds "
          f"({'ok' if peak <= 2 * held else 'NO'}: <= 2x; pandas' deep memory_usage, which "
          f"counts a shared str at every row, says {deep / 2**20:.1f} MiB)")


def bench_dask(build, rounds):
    from dask.distributed import Client as DaskClient, LocalCluster

    import orvex.dask

    service = Service(build, "--fault", "kind=delay,ms=20", "--threads", "128")
    work = tempfile.mkdtemp(prefix="orvex-bench-")
    cli = [os.path.join(build, "cli/orvex_cli"), "--server", service.address, "download",
           "tick", *TARGETS, "--begin", WEEK[0], "--end", WEEK[1], "--jobs", "8", "--out"]
    cli_s, dask_s = [], []
    try:
        with LocalCluster(n_workers=2, threads_per_worker=4, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, \
                DaskClient(cluster) as dc:
            for i in range(rounds):
                cli_s.append(timed(cli + [f"{work}/cli{i}"], stderr=subprocess.DEVNULL))
                start = time.perf_counter()
                orvex.dask.download(dc, service.address, "tick", TARGETS, *WEEK,
                                    out=f"{work}/dask{i}")
                dask_s.append(time.perf_counter() - start)
        same = not filecmp.dircmp(f"{work}/cli0", f"{work}/dask0").diff_files and all(
            not filecmp.cmpfiles(os.path.join(work, "cli0", d), os.path.join(work, "dask0", d),
                                 os.listdir(os.path.join(work, "cli0", d)), shallow=False)[1]
            for d in (f"tick/{t}" for t in TARGETS))
    finally:
        service.stop()
        shutil.rmtree(work)
    cli_m, dask_m = statistics.median(cli_s), statistics.median(dask_s)
    print(f"download of the demo week (20 partitions), every answer delayed by 20 ms, median of "
          f"{rounds} rounds:")
    print(f"  orvex_cli download --jobs 8                    {cli_m:6.2f} s")
    print(f"  orvex.dask.download, 2 workers x 4 threads     {dask_m:6.2f} s  "
          f"{cli_m / dask_m:.2f}x the CLI's speed")
    print(f"  files: {'identical' if same else 'DIFFERENT'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    print(f"load average at start: {os.getloadavg()[0]:.2f}")
    bench_fetch(args.build, args.rounds)
    bench_dask(args.build, max(1, args.rounds // 2))


if __name__ == "__main__":
    main()
