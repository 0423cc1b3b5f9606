#!/usr/bin/python3
"""Bringing a dock proxy to the front: from the request to the manager (activateAndFocus, through
the proxy harness) to the proxy's window being the window manager's active window, the other
proxy in front before each request; medians of many. Anchor from the same run, on the same
windows: a fresh `wmctrl -ia` from its start to the same change. The change is seen by one
`xprop -spy` on the root's _NET_ACTIVE_WINDOW for both. Run on a display of its own, with the
harness and quorvi of a release build:

    taskset -c 0,1 tests/app/support/xenv --wm -- bench/app/proxy_activation_bench.py build/tests/proxy_parent

Goal: p50 ≤ 25 ms, and no slower than the anchor's p50.
"""
import os
import queue
import statistics
import subprocess
import sys
import threading
import time

os.environ["QUORVI_PROXY_PARENT"] = os.path.abspath(sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("QUORVI_SOURCE_DIR", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(HERE, "../../tests/app/x11"))
import test_proxy_process as rig  # noqa: E402

ROUNDS = 40
GOAL_MS = 25.0


class NoTest:
    def addCleanup(self, fn):
        self.cleanup = fn


class ActiveWindowWatch:
    """Each change of the active window, with the moment it was read."""

    def __init__(self):
        self.process = subprocess.Popen(["xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"],
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.changes = queue.Queue()
        self.current = None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            stamp = time.monotonic()
            value = line.rsplit("#", 1)[-1].split(",")[0].strip()
            try:
                self.current = int(value, 16)
                self.changes.put((stamp, self.current))
            except ValueError:
                pass

    def drain(self):
        while not self.changes.empty():
            self.changes.get_nowait()

    def settle_on(self, window):
        rig.wait_for(lambda: self.current == window, "the window active")

    def wait_for(self, window, deadline_s=rig.DEADLINE_S):
        end = time.monotonic() + deadline_s
        while True:
            stamp, value = self.changes.get(timeout=max(0.0, end - time.monotonic()))
            if value == window:
                return stamp

    def close(self):
        self.process.terminate()
        self.process.wait()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def harness_pending(harness):
    harness.drain()
    before = len(harness.events)
    harness.send(op="pending")
    answer = rig.wait_for(lambda: harness.drain() or next(
        (e for e in harness.events[before:] if e.get("event") == "done" and e.get("op") == "pending"), None),
        "the pending request")
    return answer["pending"]


def main():
    holder = NoTest()
    harness = rig.Harness(holder)
    windows = {}
    for key, title in (("s::A", "Alpha"), ("s::B", "Beta")):
        harness.send(op="ensure", appKey=key, title=title)
        harness.event("connected", key)
        harness.send(op="play", appKey=key, windowID=7, packets=rig.BARS)
        windows[key] = int(rig.wait_for(lambda: (rig.windows_named(title) or [None])[0], f"a window {title}"))
    for _ in range(2):
        harness.find(lambda e: e.get("event") == "done" and e.get("op") == "play", "the end of a play")
    watch = ActiveWindowWatch()
    time.sleep(0.3)  # xprop's first line: the window active now

    def bring(key, how):
        other = "s::B" if key == "s::A" else "s::A"
        subprocess.run(["wmctrl", "-ia", hex(windows[other])], check=True)
        watch.settle_on(windows[other])
        time.sleep(0.05)  # the focus settled: any late request of the last round has landed
        watch.drain()
        start = time.monotonic()
        if how == "ours":
            harness.send(op="activate", appKey=key, retry=False)
        else:
            subprocess.Popen(["wmctrl", "-ia", hex(windows[key])])
        return (watch.wait_for(windows[key]) - start) * 1000

    ours, anchor = [], []
    for i in range(ROUNDS):
        key = ("s::A", "s::B")[i % 2]
        ours.append(bring(key, "ours"))
        # The parent is not active: its request stays pending until a retry step sees the proxy in
        # front; that ends it before the anchor's round moves the focus.
        rig.wait_for(lambda: harness_pending(harness) is None, "the request to end")
        anchor.append(bring(key, "anchor"))
    watch.close()
    holder.cleanup()

    p50, p90 = statistics.median(ours), percentile(ours, 90)
    a50, a90 = statistics.median(anchor), percentile(anchor, 90)
    print(f"activateAndFocus -> proxy window active: p50 {p50:.2f} ms, p90 {p90:.2f} ms ({ROUNDS} rounds)")
    print(f"anchor wmctrl -ia -> the same window active: p50 {a50:.2f} ms, p90 {a90:.2f} ms")
    ok = p50 <= GOAL_MS and p50 <= a50
    print(f"goal p50 <= {GOAL_MS:.0f} ms and <= the anchor's p50: {'met' if ok else 'MISSED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
