#!/usr/bin/env python3
"""kill -9 at random moments of a large run: the earlier workbook of the same name stays whole
and nothing else is left in the output folder. Not run by CI.

    bench/kill_during_save.py --cli build/bin/vorpane-cli [--objects 1000000] [--times 10]
                              [--work DIR] [--seed N] [--late FRACTION]

Builds a demo repository (kept in the work folder for later runs), runs generate once to time
it and to have an earlier workbook, then ten times: puts that workbook under the name the run
will save to (the name of the current minute), starts the run and kills it with SIGKILL at a
random moment within the measured run time. After each kill the folder must hold exactly that
name; its content must be the earlier workbook byte for byte, or, when the run got to the end
first, a new whole workbook. Prints one line per kill and exits 1 on any fault.
"""
import argparse
import hashlib
import os
import random
import signal
import subprocess
import tempfile
import sys
import time
import zipfile


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def name_for(t):
    lt = time.localtime(t)
    return f"MSTR_VorpaneSheet_{lt.tm_mday}_{lt.tm_mon}_{lt.tm_year}_{lt.tm_hour}_{lt.tm_min}.xls"


def whole(path):
    try:
        with zipfile.ZipFile(path) as z:
            return z.testzip() is None and "xl/workbook.xml" in z.namelist()
    except zipfile.BadZipFile:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--objects", type=int, default=1000000)
    ap.add_argument("--times", type=int, default=10)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "vorpane-kill"))
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--late", type=float, default=0.0,
                    help="kill only in the last part of the run, e.g. 0.2 for its last fifth (the save)")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.work, exist_ok=True)
    repo = os.path.join(a.work, f"demo-{a.objects}.sqlite")
    if not os.path.exists(repo):
        subprocess.run([a.cli, "make-demo", "--out", repo, "--objects", str(a.objects), "--projects", "1"],
                       check=True, stdout=subprocess.DEVNULL)
    out = os.path.join(a.work, "sheets")
    os.makedirs(out, exist_ok=True)
    for f in os.listdir(out):
        os.remove(os.path.join(out, f))
    env = dict(os.environ, VORPANE_PASSWORD="")
    cmd = [a.cli, "generate", "--server", repo, "--user", "Administrator",
           "--project", "MicroStrategy Tutorial", "--out", out]

    start = time.monotonic()
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
    duration = time.monotonic() - start
    (earlier,) = os.listdir(out)
    earlier_path = os.path.join(out, earlier)
    with open(earlier_path, "rb") as f:
        earlier_bytes = f.read()
    earlier_sha = hashlib.sha256(earlier_bytes).hexdigest()
    os.remove(earlier_path)
    print(f"a whole run takes {duration:.1f} s; {a.times} kills within it")

    faults = 0
    for i in range(a.times):
        # Not across a minute's turn, where the run would save under the next minute's name.
        while 60 - time.time() % 60 < duration + 2:
            time.sleep(0.5)
        target = os.path.join(out, name_for(time.time()))
        with open(target, "wb") as f:
            f.write(earlier_bytes)
        when = rng.uniform(max(0.05, duration * (1 - a.late)) if a.late else 0.05, duration)
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(when)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        left = sorted(os.listdir(out))
        finished = proc.returncode == 0
        if left != [os.path.basename(target)]:
            outcome, ok = f"left {left}", False
        elif sha(target) == earlier_sha:
            outcome, ok = "earlier workbook whole", True
        elif whole(target):
            outcome, ok = "the run had saved: a new whole workbook", True
        else:
            outcome, ok = "the workbook is damaged", False
        faults += not ok
        status = "exited 0" if finished else f"killed (status {proc.returncode})"
        print(f"kill {i + 1:2d} at {when:6.2f} s: {status}; {outcome}{'' if ok else '  <-- FAULT'}")
        for f in left:
            os.remove(os.path.join(out, f))
    print("no fault" if faults == 0 else f"{faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
