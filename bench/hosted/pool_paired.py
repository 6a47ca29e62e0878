#!/usr/bin/env python3
"""Pools the pairs of several `editor_host_cost.py --paired --raw` outputs (runs at once on other cores, or
one after another) into one table.

    bench/hosted/pool_paired.py OUT1 OUT2 ...

A case's own share is the median of all its pairs (with the editor minus without) minus the median of all
its probe's pairs; "runs" gives the least and most of the runs' own means, each less the pooled probe
median.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor_host_cost import case_of  # noqa: E402

ROW = re.compile(r"^\| (\d+) \| (\S+) \| ([0-9.]+) \| ([0-9.]+) \| ([+-][0-9.]+) \|$")


def median(values):
    v = sorted(values)
    n = len(v)
    return (v[n // 2] + v[(n - 1) // 2]) / 2 if n else float("nan")


def baseline(name, probes):
    """The probe of a case, as the outputs name it: the still probe when the case is idle; an older build's
    own probe (`--own-probe`), else the one probe both builds were measured against."""
    idle = case_of(name)[2] == "silence"
    for suffix in (("@before", "") if name.endswith("@before") else ("",)):
        for base in (("probe-still" if idle else "probe") + suffix, "probe-still" + suffix, "probe" + suffix):
            if base in probes:
                return base
    return None


def main():
    pairs, runs = {}, {}
    for path in sys.argv[1:]:
        last = None
        with open(path) as f:
            for line in f:
                m = ROW.match(line.strip())
                if not m:
                    continue
                rnd, name, diff = m.group(1), m.group(2), float(m.group(5))
                pairs.setdefault(name, []).append(diff)
                key = (path, rnd, name)
                if key != last:
                    runs.setdefault(name, []).append([])
                    last = key
                runs[name][-1].append(diff)
    probes = {n for n in pairs if n.split("@")[0].startswith("probe")}
    for p in sorted(probes):
        print("%s: median of %d pairs %+.2f %%" % (p, len(pairs[p]), median(pairs[p])))
    print()
    print("| case | own UI share, median % | runs: least .. most | runs | pairs |")
    print("|---|---|---|---|---|")
    for name in pairs:
        if name in probes:
            continue
        base = baseline(name, probes)
        floor = median(pairs[base]) if base else 0.0
        means = [sum(r) / len(r) - floor for r in runs[name]]
        print("| %s | %+.2f | %+.2f .. %+.2f | %d | %d |" %
              (name, median(pairs[name]) - floor, min(means), max(means), len(means), len(pairs[name])))


if __name__ == "__main__":
    main()
