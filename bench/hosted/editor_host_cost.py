#!/usr/bin/env python3
"""Every editor's CPU cost in JUCE's host, measured beside the probe editor.

Each case runs tools/plugin-check on one bundle with its editor open in a
private Xvfb and the test signal playing under it in real time
(--editor-audio), drives the editor to the case's state with xdotool
actions, lets it settle, then measures N seconds of the whole host process
(measure-cpu: the process, its UI thread, its other threads, the X server).
The canvas-probe bundle's bare editor runs in every round beside the
others, so the host's own share is seen apart: an editor's own share is
its process figure minus the probe's of the same round.

    bench/hosted/editor_host_cost.py [--build build] [--vst3 DIR] [--plugin-check PATH]
        [--seconds 15] [--settle 3] [--rounds 2] [--cpus 2,3] [--cases probe,lattis,...]

--vst3 measures other bundles with the same plugin-check (for example a
copy of an older build's bundles, for figures before a change).
"""
import argparse
import os
import signal
import re
import subprocess
import sys
import tempfile
import time

# name: (bundle, actions that bring the editor to the case's state)
SETTINGS = "click 1067 35; await-region 588 140 252 36"
CASES = {
    "probe": ("canvas-probe", ""),
    "lattis": ("lattis-pilot", ""),
    "lattis-settings": ("lattis-pilot", SETTINGS),
    "lattis-time": ("lattis-pilot", SETTINGS + "; click 714 482; await-region 590 81 164 46"),
    # Settings, the theme page, "Advanced colors...": the theme dialog over
    # the editor. The dialog's loop holds plugin-check's action runner, so
    # this case is measured from outside (/proc) and ended with SIGTERM.
    "lattis-theme-dialog": ("lattis-pilot", SETTINGS + "; click 982 452; await-region 588 133 520 171; click 982 346"),
    "bronek": ("BRONEK", ""),
    "tavro-eq": ("Vaskaudio TAVRO", ""),
    "tavro-output": ("Vaskaudio TAVRO", "wait 500; click 523 30; await-region 0 62 1040 570"),
    "tavro-utility": ("Vaskaudio TAVRO", "wait 500; click 598 30; await-region 0 62 1040 570"),
    "orblen": ("Vaskaudio ORBLEN", ""),
}
LINE = re.compile(r"cpu over ([0-9.]+) s: process ([0-9.]+) % of a core, UI thread ([0-9.]+) %, "
                  r"other threads ([0-9.-]+) %(?:, X server ([0-9.]+) %)?")


EXTERNAL = {"lattis-theme-dialog"}


def cpu_seconds(stat_path):
    """utime + stime of /proc/.../stat in seconds (0 when it cannot be read)."""
    try:
        with open(stat_path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def run_external(args, name, out_dir):
    bundle, actions = CASES[name]
    command = ["taskset", "-c", args.cpus, args.plugin_check, os.path.join(args.vst3, bundle + ".vst3"), "--no-process",
               "--no-state", "--editor", "--xvfb", "--editor-audio", "--editor-wait", "10000", "--editor-actions",
               actions + "; wait 100000", "--out-dir", out_dir]
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    xserver = 0
    try:
        time.sleep(25 + args.settle)  # the editor opened and the actions done
        pid = child.pid
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                xserver = int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            pass
        stat = lambda: (cpu_seconds("/proc/%d/stat" % pid), cpu_seconds("/proc/%d/task/%d/stat" % (pid, pid)),
                        cpu_seconds("/proc/%d/stat" % xserver) if xserver else 0.0)
        start, t0 = stat(), time.monotonic()
        time.sleep(args.seconds)
        end, wall = stat(), time.monotonic() - t0
    finally:
        child.terminate()
        try:
            child.wait(timeout=20)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        if xserver:
            try:
                os.kill(xserver, signal.SIGTERM)  # its private Xvfb, left behind by the signal
            except OSError:
                pass
    process, ui, x = ((e - s) * 100.0 / wall for s, e in zip(start, end))
    return {"process": process, "ui": ui, "other": process - ui, "x": x}


def run_case(args, name, out_dir):
    if name in EXTERNAL:
        return run_external(args, name, out_dir)
    bundle, actions = CASES[name]
    script = "; ".join(a for a in (actions, "wait %d" % (args.settle * 1000),
                                   "measure-cpu %d" % (args.seconds * 1000)) if a)
    command = ["taskset", "-c", args.cpus, args.plugin_check,
               os.path.join(args.vst3, bundle + ".vst3"), "--no-process", "--no-state", "--editor", "--xvfb",
               "--editor-audio", "--editor-wait", "10000", "--editor-actions", script, "--out-dir", out_dir]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=args.seconds + 180)
    except subprocess.TimeoutExpired:
        sys.stderr.write("%s: timed out\n" % name)
        return None
    found = LINE.search(done.stdout)
    if not found:
        sys.stderr.write("%s: no measurement\n%s\n%s\n" % (name, done.stdout[-2000:], done.stderr[-2000:]))
        return None
    wall, process, ui, other, xserver = found.groups()
    return {"process": float(process), "ui": float(ui), "other": float(other), "x": float(xserver or 0)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--vst3", default=None, help="bundle folder (default BUILD/vst3)")
    parser.add_argument("--plugin-check", default=None, help="the plugin-check program (default BUILD/tools/plugin-check)")
    parser.add_argument("--seconds", type=int, default=15)
    parser.add_argument("--settle", type=int, default=3, help="seconds between the actions and the measurement")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--cpus", default="2,3", help="taskset core list for the host and its Xvfb")
    parser.add_argument("--cases", default=",".join(CASES))
    args = parser.parse_args()
    args.vst3 = args.vst3 or os.path.join(args.build, "vst3")
    args.plugin_check = args.plugin_check or os.path.join(args.build, "tools", "plugin-check")
    names = [n for n in args.cases.split(",") if n]
    for n in names:
        if n not in CASES:
            parser.error("unknown case %s (cases: %s)" % (n, ", ".join(CASES)))
    if "probe" not in names:
        names.insert(0, "probe")
    print("| round | case | process % | UI thread % | other threads % | X server % | process - probe % |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="editor-host-cost-") as out_dir:
        for r in range(1, args.rounds + 1):
            probe = None
            for name in names:
                m = run_case(args, name, out_dir)
                if not m:
                    continue
                if name == "probe":
                    probe = m
                own = "%.2f" % (m["process"] - probe["process"]) if probe and name != "probe" else ""
                print("| %d | %s | %.2f | %.2f | %.2f | %.2f | %s |" % (r, name, m["process"], m["ui"], m["other"], m["x"], own),
                      flush=True)


if __name__ == "__main__":
    main()
