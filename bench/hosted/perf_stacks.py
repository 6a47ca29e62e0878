#!/usr/bin/env python3
"""One thread's samples of a perf_case.sh recording.

    bench/hosted/perf_stacks.py OUT.data TID self|child|objects [N] [FILTER]

self: the leaf functions; child: every function on the stack (counted once a
sample); objects: the leaf's object file, and how many samples pass through
a plug-in. FILTER keeps only the samples with a frame whose function or object
file name contains it.
"""
import collections
import re
import subprocess
import sys

PLUG_INS = ("TAVRO", "lattis", "ORBLEN", "BRONEK", "probe")


def samples(data, tid):
    """Each sample of the thread as its frames, leaf first: (function, object file name)."""
    text = subprocess.run(["perf", "script", "-i", data, "--tid", tid, "-F", "tid,ip,sym,dso"],
                          capture_output=True, text=True).stdout
    out, frames = [], None
    for line in text.splitlines():
        if not line.strip():
            if frames is not None:
                out.append(frames)
            frames = None
        elif line.strip().isdigit():  # a sample's header: the thread id alone (padded under 10000)
            frames = []
        else:
            m = re.match(r"\s*[0-9a-f]+\s+(.*)\s+\((.*)\)\s*$", line)
            if m and frames is not None:
                frames.append((m.group(1), m.group(2).split("/")[-1]))
    if frames:
        out.append(frames)
    return out


def main():
    data, tid = sys.argv[1], sys.argv[2]
    mode = sys.argv[3] if len(sys.argv) > 3 else "self"
    n = int(sys.argv[4]) if len(sys.argv) > 4 else 30
    wanted = sys.argv[5] if len(sys.argv) > 5 else None
    all_samples = [s for s in samples(data, tid) if not wanted or any(wanted in f or wanted in o for f, o in s)]
    print("samples", len(all_samples))
    if mode == "objects":
        leaf = collections.Counter(s[0][1] if s else "?" for s in all_samples)
        through = sum(1 for s in all_samples if any(o.endswith(".so") and any(p in o for p in PLUG_INS) for _, o in s))
        print("leaf objects:", dict(leaf.most_common()))
        print("through a plug-in:", through, "of", len(all_samples))
        return
    count = collections.Counter()
    for s in all_samples:
        if mode == "self":
            count[s[0][0] if s else "?"] += 1
        else:
            for f in {f for f, _ in s}:
                count[f] += 1
    for name, k in count.most_common(n):
        print("%5d %s" % (k, name[:160]))


if __name__ == "__main__":
    main()
