#!/usr/bin/python3
"""The application's start beside its goals: from the start of `quorvi` to its main panel mapped
(median of 10 starts) and the idle resident memory of the process (three core runtimes) once the
panel has shown. Run on a display of its own:

    tests/app/support/xenv --wm --keyring -- bench/app/app_start_bench.py build/bin/quorvi

(with --keyring the host password is read from an unlocked keyring, as on a desktop; without it
the Secret Service would be started on demand and prompt).

Each start gets folders of its own and is ended by its PID with SIGTERM.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

STARTS = 10
DEADLINE_S = 20
IDLE_S = 3


def panel_mapped():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvi$"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, timeout=DEADLINE_S).stdout
    return bool(out.split())


def rss_mb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def one_start(quorvi, measure_rss):
    root = tempfile.mkdtemp(prefix="quorvi-bench-")
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        path = os.path.join(root, name.lower())
        os.makedirs(path, mode=0o700)
        env[name] = path
    env.pop("QUORVI_CONFIG_DIR", None)
    start = time.monotonic()
    process = subprocess.Popen([quorvi], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not panel_mapped():
            if time.monotonic() - start > DEADLINE_S:
                raise RuntimeError(f"no panel within {DEADLINE_S} s")
            if process.poll() is not None:
                raise RuntimeError(f"quorvi ended with {process.returncode} before its panel mapped")
            time.sleep(0.01)
        elapsed = time.monotonic() - start
        rss = None
        if measure_rss:
            time.sleep(IDLE_S)
            rss = rss_mb(process.pid)
        return elapsed, rss
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=DEADLINE_S)
        shutil.rmtree(root, ignore_errors=True)


def report(what, value, unit, goal, met):
    print(f"{what:<52} {value:12.3f} {unit:<8} goal {goal:<14} {'met' if met else 'MISSED'}")


def main(argv):
    if len(argv) != 1 or "DISPLAY" not in os.environ:
        print(__doc__, file=sys.stderr)
        return 2
    quorvi = argv[0]
    times, rss = [], None
    for i in range(STARTS):
        elapsed, measured = one_start(quorvi, measure_rss=(i == 0))
        times.append(elapsed)
        rss = measured if measured is not None else rss
    median = statistics.median(times)
    report("start to panel mapped, median of 10", median, "s", "<= 1 s", median <= 1.0)
    report("start to panel mapped, slowest of 10", max(times), "s", "(shown)", True)
    report("idle RSS, three runtimes", rss, "MB", "<= 120 MB", rss <= 120)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
