#!/usr/bin/env python3
"""Draws one day of one-minute bars of one target into a PNG: candles and volume, from the
DataFrame that orvex.Client.fetch returns.

Usage: bars_chart.py CONFIG TARGET DAY PNG   (CONFIG: a configuration file with server, token,
fc_key and fc_secret; DAY: 2024-06-04)
"""

import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402

import orvex  # noqa: E402


def bars_of(config, target, day):
    with orvex.Client(config=config) as client:
        bars = client.fetch("kline1m", [target], day, f"{day}T23:59:59.999999999Z")
    # A bar's value is its close; its data "open,high,low,volume".
    fields = bars["data"].str.split(",", expand=True).astype(float)
    fields.columns = ["open", "high", "low", "volume"]
    fields["close"] = bars["value"]
    fields.index = bars["time"].dt.tz_convert("Asia/Shanghai")
    return fields


def draw(bars, target, png):
    fig, (price, volume) = plt.subplots(2, 1, sharex=True, figsize=(12, 6),
                                        gridspec_kw={"height_ratios": [3, 1]})
    x = range(len(bars))  # one slot per bar, so the midday break leaves no gap
    up = bars["close"] >= bars["open"]
    colours = up.map({True: "tab:red", False: "tab:green"})  # rising red, as in China
    price.vlines(x, bars["low"], bars["high"], colors=colours, linewidth=0.8)
    price.bar(x, (bars["close"] - bars["open"]).abs().clip(lower=0.2),
              bottom=bars[["open", "close"]].min(axis=1), color=colours, width=0.7)
    volume.bar(x, bars["volume"], color=colours, width=0.7)
    step = max(1, len(bars) // 8)
    volume.set_xticks(list(x)[::step])
    volume.set_xticklabels([t.strftime("%H:%M") for t in bars.index[::step]])
    price.set_title(f"{target} one-minute bars, {bars.index[0]:%Y-%m-%d} (UTC+8)")
    price.set_ylabel("price")
    volume.set_ylabel("volume")
    price.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(png, dpi=100)


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__.strip())
    _, config, target, day, png = argv
    bars = bars_of(config, target, day)
    if bars.empty:
        sys.exit(f"no bars of {target} on {day}")
    draw(bars, target, png)
    print(f"{len(bars)} bars of {target} on {day}: {png}")


if __name__ == "__main__":
    main(sys.argv)
