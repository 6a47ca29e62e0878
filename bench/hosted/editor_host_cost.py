#!/usr/bin/env python3
"""Every editor's CPU cost in JUCE's host, measured beside the probe editor.

Each case runs tools/plugin-check on one bundle with its editor open in a
private Xvfb and audio running under it in real time (--editor-audio: the
test signal with the transport playing; the idle cases --editor-silence:
silence with the transport stopped), drives the editor to the case's state
with xdotool actions, lets it settle, then measures the whole host process
(measure-cpu: the process, its UI thread, its other threads, the X server)
over --windows windows of --seconds in all; a run's figure is its median
window.

Every case runs between two runs of the canvas-probe bundle's bare editor
(the idle cases: of the probe with its timer stopped, VASK_PROBE_STILL=1),
round after round, the order of the cases reversed every other round. A
case's own share in a round is its UI thread figure minus the mean of the
two probe runs around it; the table gives the median over the rounds and
the least and most.

    bench/hosted/editor_host_cost.py [--build build] [--vst3 DIR] [--plugin-check PATH]
        [--seconds 6] [--windows 3] [--settle 2] [--rounds 3] [--cpus 2,3] [--cases lattis,...] [--raw]

--paired CYCLES measures each case against itself instead: one host process
opens the editor CYCLES times, measures the UI thread with the editor after
the actions and, the editor closed and a plain window put in its place,
without it; a run's figure is its mean difference, a case's own share the
median of its differences minus the probe's. The machine's speed moves by
tens of percent from run to run on a shared machine; within one process, a
few seconds apart, it cancels.

--vst3 measures other bundles with the same plugin-check (for example a
copy of an older build's bundles); --before DIR runs every case also with
the bundles of DIR, next to each other in every round (NAME@before);
with --own-probe those runs sit between runs of DIR's own probe (a change
of the platform layer changes the probe's editor too).
"""
import argparse
import os
import signal
import re
import subprocess
import sys
import tempfile
import time

# TAVRO: the Rack button, the rack strip's "Add" tile with only the EQ in
# the rack, and the add-module popup's "Add" column; a module added shows its
# page, and the second Rack click closes the rack over it.
TAVRO_RACK = "wait 500; click 343 30; wait 400"
ADD_ROWS = {"dehum": 242, "noise": 270, "gate": 326, "trackcomp": 354, "deesser": 382, "multiband": 410,
            "glue": 438, "smooth": 466, "transient": 494, "clip": 522}


def tavro_stage(row):
    return TAVRO_RACK + "; click 159 585; wait 400; click 321 %d; wait 600; click 343 30; wait 600" % ADD_ROWS[row]


# name: (bundle, actions that bring the editor to the case's state, audio)
# audio: "audio" plays the test signal with the transport running, "silence"
# processes silence with the transport stopped (the idle cases).
SETTINGS = "click 1067 35; await-region 588 140 252 36"
SYNC_IN_OUT = SETTINGS + "; click 982 194; await-region 303 186 520 414; click 560 454; wait 600"
TAVRO = "Vaskaudio TAVRO"
CASES = {
    "probe": ("canvas-probe", "", "audio"),
    # The probe with its timer stopped (nothing moving): the baseline of the idle cases.
    "probe-still": ("canvas-probe", "", "silence"),
    "lattis": ("lattis-pilot", "", "audio"),
    "lattis-idle": ("lattis-pilot", "", "silence"),
    "lattis-kick": ("lattis-pilot", "click 189 101; wait 600", "audio"),
    "lattis-kick-idle": ("lattis-pilot", "click 189 101; wait 600", "silence"),
    "lattis-live": ("lattis-pilot", "click 299 101; wait 600", "audio"),
    # KICK opens with Follow (Kick Behavior's default): lattis-kick shows the KICK history view;
    # lattis-kick-follow clicks Follow again (the same view). lattis-kick-curve clicks Curve: the
    # curve view over the captured kick window.
    "lattis-kick-follow": ("lattis-pilot", "click 189 101; wait 500; click 548 101; wait 600", "audio"),
    "lattis-kick-curve": ("lattis-pilot", "click 189 101; wait 500; click 419 101; wait 600", "audio"),
    "lattis-kick-curve-idle": ("lattis-pilot", "click 189 101; wait 500; click 419 101; wait 600", "silence"),
    "lattis-routing": ("lattis-pilot", "click 1011 101; wait 600", "audio"),
    "lattis-settings": ("lattis-pilot", SETTINGS, "audio"),
    "lattis-time": ("lattis-pilot", SETTINGS + "; click 714 482; await-region 590 81 164 46", "audio"),
    # SYNC with the waves "In + Out" (settings, "Waveform", the sixth row), then
    # with the settings panel open over them.
    "lattis-sync-inout": ("lattis-pilot", SYNC_IN_OUT, "audio"),
    "lattis-sync-inout-settings": ("lattis-pilot", SYNC_IN_OUT + "; " + SETTINGS, "audio"),
    "lattis-time-idle": ("lattis-pilot", SETTINGS + "; click 714 482; await-region 590 81 164 46", "silence"),
    # Settings, the theme page, "Advanced colors...": the theme dialog over
    # the editor. The dialog's loop holds plugin-check's action runner, so
    # this case is measured from outside (/proc) and ended with SIGTERM.
    "lattis-theme-dialog": ("lattis-pilot", SETTINGS + "; click 982 452; await-region 588 133 520 171; click 982 346",
                            "audio"),
    "bronek": ("BRONEK", "", "audio"),
    "bronek-idle": ("BRONEK", "", "silence"),
    "bronek-entry": ("BRONEK", "click 180 338; wait 600", "audio"),
    "tavro-eq": (TAVRO, "", "audio"),
    "tavro-idle": (TAVRO, "", "silence"),
    "tavro-output": (TAVRO, "wait 500; click 523 30; await-region 0 62 1040 570", "audio"),
    "tavro-output-idle": (TAVRO, "wait 500; click 523 30; await-region 0 62 1040 570", "silence"),
    "tavro-utility": (TAVRO, "wait 500; click 598 30; await-region 0 62 1040 570", "audio"),
    "tavro-rack": (TAVRO, TAVRO_RACK, "audio"),
    "tavro-add-module": (TAVRO, TAVRO_RACK + "; click 159 585; wait 400", "audio"),
    "tavro-advanced": (TAVRO, "wait 500; click 437 30; wait 400", "audio"),
    "tavro-output-advanced": (TAVRO, "wait 500; click 523 30; wait 400; click 437 30; wait 400", "audio"),
    "tavro-session": (TAVRO, "wait 500; click 891 657; wait 800", "audio"),
    "tavro-context-menu": (TAVRO, "wait 500; click 598 30; wait 400; click 83 190 3; wait 600", "audio"),
}
for _row in ADD_ROWS:
    CASES["tavro-" + _row] = (TAVRO, tavro_stage(_row), "audio")
CASES["tavro-gate-idle"] = (TAVRO, tavro_stage("gate"), "silence")
CASES["orblen"] = ("Vaskaudio ORBLEN", "", "audio")
# ORBLEN at 1160 x 760: the reverb's power switch (top-left of its strip
# button) turns a module on, so the displays move with the audio; then a
# view, the split module with the audio trigger row (Clock menu, "Audio
# In"), or the factory preset menu open.
ORBLEN = "Vaskaudio ORBLEN"
ORBLEN_ON = "click 30 151; await-region 14 117 1132 72"
ORBLEN_VIEW = "await-region 21 365 1118 300"
ORBLEN_SPLIT = (ORBLEN_ON + "; click 60 210; await-region 14 194 350 160; click 130 95; wait 500; click 72 143; "
                "await-region 14 112 1132 60")
# The pointer away from the editor: "scroll X Y 0" only moves it (here to
# the Xvfb screen's corner, outside the 1160 x 760 editor). The private
# Xvfb's pointer starts at the screen's centre, inside ORBLEN's editor but
# outside the still probe's 480 x 300 window.
ORBLEN_AWAY = "scroll 1270 1015 0; wait 500"
CASES.update({
    "orblen-idle": (ORBLEN, "", "silence"),
    "orblen-idle-away": (ORBLEN, ORBLEN_AWAY, "silence"),
    "orblen-on": (ORBLEN, ORBLEN_ON, "audio"),
    "orblen-curve": (ORBLEN, ORBLEN_ON + "; click 118 349; " + ORBLEN_VIEW, "audio"),
    "orblen-curve-idle": (ORBLEN, ORBLEN_ON + "; click 118 349; " + ORBLEN_VIEW, "silence"),
    "orblen-scope": (ORBLEN, ORBLEN_ON + "; click 184 349; " + ORBLEN_VIEW, "audio"),
    "orblen-multiband-trigger": (ORBLEN, ORBLEN_SPLIT, "audio"),
    "orblen-preset-menu": (ORBLEN, ORBLEN_ON + "; click 950 32; wait 500", "audio"),
})
LINE = re.compile(r"cpu (?:without the editor )?over ([0-9.]+) s: process ([0-9.]+) % of a core, UI thread ([0-9.]+) %, "
                  r"other threads ([0-9.-]+) %(?:, X server ([0-9.]+) %)?")


PAIR_LINE = re.compile(r"cpu (without the editor )?over [0-9.]+ s: process [0-9.]+ % of a core, UI thread ([0-9.]+) %")

EXTERNAL = {"lattis-theme-dialog"}


def cpu_seconds(stat_path):
    """utime + stime of /proc/.../stat in seconds (0 when it cannot be read)."""
    try:
        with open(stat_path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def case_of(name):
    """The case of a run name ("NAME@before": the case with the --before bundles)."""
    return CASES[name.split("@")[0]]


def bundle_dir(args, name):
    return args.before if name.endswith("@before") else args.vst3


def baseline(name, own_probe=False):
    """The probe run beside a case: the still probe for the idle (silence) cases; with own_probe, a
    case with the --before bundles runs beside the probe of those bundles."""
    base = "probe-still" if case_of(name)[2] == "silence" else "probe"
    return base + "@before" if own_probe and name.endswith("@before") else base


BEFORE_ENV = {}


def case_env(name):
    env = dict(os.environ)
    if name.endswith("@before"):
        env.update(BEFORE_ENV)
    if name.split("@")[0] == "probe-still":
        env["VASK_PROBE_STILL"] = "1"
    return env


def audio_flag(name):
    return "--editor-silence" if case_of(name)[2] == "silence" else "--editor-audio"


def run_external(args, name, out_dir):
    bundle, actions, _ = case_of(name)
    command = ["taskset", "-c", args.cpus, args.plugin_check, os.path.join(bundle_dir(args, name), bundle + ".vst3"), "--no-process",
               "--no-state", "--editor", "--xvfb", audio_flag(name), "--editor-wait", "10000", "--editor-actions",
               actions + "; wait 100000", "--out-dir", out_dir]
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=case_env(name))
    xserver = 0
    try:
        time.sleep(12 + args.settle)  # the editor opened and the actions done
        pid = child.pid
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                xserver = int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            pass
        stat = lambda: (cpu_seconds("/proc/%d/stat" % pid), cpu_seconds("/proc/%d/task/%d/stat" % (pid, pid)),
                        cpu_seconds("/proc/%d/stat" % xserver) if xserver else 0.0)
        windows = []
        for _ in range(args.windows):
            start, t0 = stat(), time.monotonic()
            time.sleep(args.seconds / args.windows)
            end, wall = stat(), time.monotonic() - t0
            process, ui, x = ((e - s) * 100.0 / wall for s, e in zip(start, end))
            windows.append({"process": process, "ui": ui, "other": process - ui, "x": x})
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
    return median_window(windows)


def median_window(windows):
    """The window whose UI thread figure is the median (a one-off spike in one window does not count)."""
    if not windows:
        return None
    return sorted(windows, key=lambda w: w["ui"])[len(windows) // 2]


def run_case(args, name, out_dir):
    if name.split("@")[0] in EXTERNAL:
        return run_external(args, name, out_dir)
    bundle, actions, _ = case_of(name)
    window_ms = max(1, args.seconds * 1000 // args.windows)
    script = "; ".join(a for a in [actions, "wait %d" % (args.settle * 1000)] +
                       ["measure-cpu %d" % window_ms] * args.windows if a)
    command = ["taskset", "-c", args.cpus, args.plugin_check,
               os.path.join(bundle_dir(args, name), bundle + ".vst3"), "--no-process", "--no-state", "--editor", "--xvfb",
               audio_flag(name), "--editor-wait", "10000", "--editor-actions", script, "--out-dir", out_dir]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=args.seconds + 180, env=case_env(name))
    except subprocess.TimeoutExpired:
        sys.stderr.write("%s: timed out\n" % name)
        return None
    windows = [{"process": float(p), "ui": float(u), "other": float(o), "x": float(x or 0)}
               for _, p, u, o, x in LINE.findall(done.stdout)]
    if not windows:
        sys.stderr.write("%s: no measurement\n%s\n%s\n" % (name, done.stdout[-2000:], done.stderr[-2000:]))
        return None
    return median_window(windows)


def run_paired(args, name, out_dir):
    """One host process that opens the editor --paired times: each time the case's actions, --settle, the UI
    thread measured for --seconds; then the editor closed, a plain window of its size in its place, --settle,
    and the UI thread measured again. Gives each cycle's UI figure with the editor minus without it."""
    bundle, actions, _ = case_of(name)
    ms = args.seconds * 1000
    script = "; ".join(a for a in [actions, "wait %d" % (args.settle * 1000), "measure-cpu %d" % ms] if a)
    command = ["taskset", "-c", args.cpus, args.plugin_check,
               os.path.join(bundle_dir(args, name), bundle + ".vst3"), "--no-process", "--no-state", "--editor", "--xvfb",
               audio_flag(name), "--editor-wait", "10000", "--editor-actions", script,
               "--editor-cycles", str(args.paired), "--editor-closed", "%d,%d" % (args.settle * 1000, ms),
               "--out-dir", out_dir]
    try:
        done = subprocess.run(command, capture_output=True, text=True,
                              timeout=args.paired * (2 * args.seconds + 2 * args.settle + 40) + 60, env=case_env(name))
    except subprocess.TimeoutExpired:
        sys.stderr.write("%s: timed out\n" % name)
        return None
    pairs, opened = [], None
    for without, ui in PAIR_LINE.findall(done.stdout):
        if not without:
            opened = float(ui)
        elif opened is not None:
            pairs.append((opened, float(ui)))
            opened = None
    if not pairs:
        sys.stderr.write("%s: no measurement\n%s\n%s\n" % (name, done.stdout[-2000:], done.stderr[-2000:]))
        return None
    return pairs


def main_paired(args, names):
    """--paired: every case (and its probe) measured against itself with the editor closed, in one process."""
    bases = sorted({baseline(n, args.own_probe) for n in names})
    runs = bases + names
    diffs = {n: [] for n in runs}
    run_means = {n: [] for n in runs}
    if args.raw:
        print("| round | case | with the editor, UI % | without, UI % | difference |")
        print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="editor-host-cost-") as out_dir:
        for r in range(1, args.rounds + 1):
            order = runs if r % 2 else list(reversed(runs))
            for name in order:
                pairs = run_paired(args, name, out_dir)
                if not pairs:
                    continue
                d = [w - wo for w, wo in pairs]
                diffs[name].extend(d)
                run_means[name].append(sum(d) / len(d))
                if args.raw:
                    for w, wo in pairs:
                        print("| %d | %s | %.2f | %.2f | %+.2f |" % (r, name, w, wo, w - wo), flush=True)
            sys.stderr.write("round %d done\n" % r)
    print()
    for b in bases:
        if diffs[b]:
            print("%s: with the editor minus without, median of %d pairs %+.2f %% (runs %s)" %
                  (b, len(diffs[b]), median(diffs[b]), ", ".join("%+.2f" % m for m in run_means[b])))
    print()
    print("| case | audio | own UI share, median % | runs: least .. most | with minus without, median % | pairs |")
    print("|---|---|---|---|---|---|")
    for n in names:
        b = baseline(n, args.own_probe)
        if not diffs[n] or not diffs[b]:
            print("| %s | %s | (not measured) | | | 0 |" % (n, case_of(n)[2]))
            continue
        floor = median(diffs[b])
        print("| %s | %s | %+.2f | %+.2f .. %+.2f | %+.2f | %d |" %
              (n, case_of(n)[2], median(diffs[n]) - floor, min(run_means[n]) - floor, max(run_means[n]) - floor,
               median(diffs[n]), len(diffs[n])), flush=True)


def median(values):
    v = sorted(values)
    n = len(v)
    return (v[n // 2] + v[(n - 1) // 2]) / 2 if n else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--vst3", default=None, help="bundle folder (default BUILD/vst3)")
    parser.add_argument("--plugin-check", default=None, help="the plugin-check program (default BUILD/tools/plugin-check)")
    parser.add_argument("--seconds", type=int, default=6, help="measured seconds per run")
    parser.add_argument("--windows", type=int, default=3,
                        help="the measured time is cut into this many windows; a run's figure is the median window's")
    parser.add_argument("--settle", type=int, default=2, help="seconds between the actions and the measurement")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpus", default="2,3", help="taskset core list for the host and its Xvfb")
    parser.add_argument("--cases", default=",".join(n for n in CASES if not n.startswith("probe")))
    parser.add_argument("--raw", action="store_true", help="print every run's figures as well")
    parser.add_argument("--own-probe", action="store_true",
                        help="with --before, the before cases run beside the before bundles' probe (for a change of "
                             "the platform layer, which the probe's editor shares)")
    parser.add_argument("--before-env", action="append", default=[], metavar="NAME=VALUE",
                        help="with --before, an environment variable for the before runs only (repeatable): "
                             "--before DIR may then be the same bundles, say with VASK_X11_SHM=0")
    parser.add_argument("--paired", type=int, default=0, metavar="CYCLES",
                        help="measure each case against itself: one host process opens the editor CYCLES times and "
                             "measures the UI thread with the editor open and, after closing it, without (a plain "
                             "window in its place); a case's own share is the median of its differences minus the "
                             "probe's (the machine's speed, which moves from run to run, then cancels)")
    parser.add_argument("--before", default=None,
                        help="a second bundle folder (say, an older build's): every case runs with both, side by side")
    args = parser.parse_args()
    args.vst3 = args.vst3 or os.path.join(args.build, "vst3")
    for item in args.before_env:
        if "=" not in item:
            parser.error("--before-env takes NAME=VALUE")
        BEFORE_ENV[item.split("=", 1)[0]] = item.split("=", 1)[1]
    args.plugin_check = args.plugin_check or os.path.join(args.build, "tools", "plugin-check")
    names = [n for n in args.cases.split(",") if n and not n.startswith("probe")]
    for n in names:
        if n not in CASES:
            parser.error("unknown case %s (cases: %s)" % (n, ", ".join(CASES)))
    if args.before:
        names = [v for n in names for v in (n + "@before", n)]
    if args.paired:
        main_paired(args, names)
        return
    # Every case runs between two runs of its probe (the still probe for the
    # idle cases); its own share of a round is its figure minus the mean of
    # those two.
    own = {n: [] for n in names}
    own_process = {n: [] for n in names}
    xserver = {n: [] for n in names}
    probes = {"probe": [], "probe-still": [], "probe@before": [], "probe-still@before": []}
    if args.raw:
        print("| round | case | process % | UI thread % | other threads % | X server % |")
        print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="editor-host-cost-") as out_dir:
        for r in range(1, args.rounds + 1):
            # Alternate the order of the cases from round to round, so slow
            # drifts of the machine's load do not favour one end of the list.
            order = names if r % 2 else list(reversed(names))
            before = {}
            for name in order:
                base = baseline(name, args.own_probe)
                if base not in before:
                    before[base] = run_case(args, base, out_dir)
                    if before[base]:
                        probes[base].append(before[base]["ui"])
                m = run_case(args, name, out_dir)
                after = run_case(args, base, out_dir)
                if after:
                    probes[base].append(after["ui"])
                if args.raw:
                    for label, fig in ((name, m), (base, after)):
                        if fig:
                            print("| %d | %s | %.2f | %.2f | %.2f | %.2f |" %
                                  (r, label, fig["process"], fig["ui"], fig["other"], fig["x"]), flush=True)
                b = before[base]
                if m and b and after:
                    own[name].append(m["ui"] - (b["ui"] + after["ui"]) / 2)
                    own_process[name].append(m["process"] - (b["process"] + after["process"]) / 2)
                    xserver[name].append(m["x"] - (b["x"] + after["x"]) / 2)
                before[base] = after
            sys.stderr.write("round %d done\n" % r)
    print()
    for base, values in probes.items():
        if values:
            print("%s UI thread over %d runs: median %.2f %%, least %.2f, most %.2f" %
                  (base, len(values), median(values), min(values), max(values)))
    print()
    print("| case | audio | own UI share, median % | least .. most | process - probe, median % | X server - probe, median % | rounds |")
    print("|---|---|---|---|---|---|---|")
    for n in names:
        v = own[n]
        if not v:
            print("| %s | %s | (not measured) | | | | 0 |" % (n, case_of(n)[2]))
            continue
        print("| %s | %s | %+.2f | %+.2f .. %+.2f | %+.2f | %+.2f | %d |" %
              (n, case_of(n)[2], median(v), min(v), max(v), median(own_process[n]), median(xserver[n]), len(v)),
              flush=True)


if __name__ == "__main__":
    main()
