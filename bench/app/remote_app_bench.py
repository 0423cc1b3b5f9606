#!/usr/bin/python3
"""A remote application used on another desktop, beside its goals. A hosting quorvi A on the second
display shares an inputlog, a textsink and an xterm; a client quorvi B on the first opens each as a
remote application (a proxy window of its own). Timed with xdotool on B's proxy windows, each from
the tool's start to what the host's window prints or the client's window shows:

  - a click on B's inputlog proxy -> the press in A's inputlog; a key on B's textsink proxy -> its
    character in textsink (p50, p99);
  - floor, same run: the same xdotool event injected on A itself, straight into those windows;
  - a key on B's xterm proxy -> its glyph in that proxy window (bench_window_change, MIT-SHM every
    2 ms);
  - openAppByBundleID of the xterm -> its proxy window on B showing it (closed by the window
    manager in between; medians of a few).

    taskset -c 0,1 bench/app/remote_app_bench.py BUILD [--samples N]

It runs itself again under tests/app/support/xenv (two displays of 1280x800, openbox on each, a
network namespace with only its loopback). BUILD is a build with the test hook
(-DQUORVI_TEST_HOOKS=ON) and the inputlog and textsink fixtures. Goals: ours <= floor + 10 ms
(p50), <= 40 ms (p99); a key to its glyph p50 <= 90 ms; opening an application to its proxy window
showing it <= 1.5 s.
"""
import argparse
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
XENV = os.path.join(ROOT, "tests", "app", "support", "xenv")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from quorvi_hook import Quorvi, dial, start_hosting, wait_for  # noqa: E402

LOG_APP = "QuorviBenchLog"
XTERM_APP = "debian-xterm"  # xterm's desktop entry, from the xterm package
XTERM_TITLE = "Quorvi bench xterm"
PROXY_CLASS = "quorvi-proxy-"
WAIT_S = 20


class Lines:
    """A fixture's standard output, each line with the CLOCK_MONOTONIC time it was read."""

    def __init__(self, argv, env):
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put((time.monotonic(), line.rstrip("\n")))

    def expect(self, predicate, what, deadline_s=WAIT_S):
        end = time.monotonic() + deadline_s
        while True:
            try:
                at, line = self.lines.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                raise RuntimeError(f"waited {deadline_s} s for {what}") from None
            if predicate(line):
                return at, line

    def drain(self):
        while not self.lines.empty():
            self.lines.get_nowait()

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def tool(display, *args):
    done = subprocess.run(["timeout", "10", *args], env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, check=False)
    return done.stdout if done.returncode == 0 else ""


def proxy_window(display, app):
    """B's managed proxy window of that application: by its class, which holds the app's safe key,
    or by its name, the application's, for a window the host streams under a key of its own."""
    out = tool(display, "xprop", "-root", "_NET_CLIENT_LIST")
    ids = [int(w.strip(), 16) for w in out.split("#", 1)[1].split(",") if w.strip()] if "#" in out else []
    safe = "".join(ch if ch.isalnum() else "-" for ch in app).lower()
    for window in ids:
        cls = tool(display, "xprop", "-id", str(window), "WM_CLASS").lower()
        named = tool(display, "xprop", "-id", str(window), "_NET_WM_NAME").endswith(f'= "{app}"\n')
        if PROXY_CLASS in cls and (safe in cls or named) and \
                "IsViewable" in tool(display, "xwininfo", "-id", str(window)):
            return window
    return None


def percentile(samples, q):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * q))]


def report(name, samples_s, goal):
    ms = [s * 1000 for s in samples_s]
    p50, p99 = statistics.median(ms), percentile(ms, 0.99)
    print(f"{name:52} p50 {p50:7.1f} ms  p99 {p99:7.1f} ms  n={len(ms):3}  (goal: {goal})", flush=True)
    return p50, p99


def timed(display, argv, sink, predicate, what):
    """Seconds from starting the xdotool command on the display to the sink's line."""
    start = time.monotonic()
    subprocess.Popen(["xdotool", *argv], env=dict(os.environ, DISPLAY=display)).wait()
    at, _ = sink.expect(predicate, what)
    return at - start


def clicks(display, window, log, samples):
    out = []
    for i in range(samples):
        log.drain()
        # The pointer is moved there first, untimed, so that the click alone is timed.
        x, y = 40 + (i * 13) % 200, 40 + (i * 7) % 150
        tool(display, "xdotool", "mousemove", "--window", str(window), str(x), str(y))
        time.sleep(0.1)
        log.drain()
        out.append(timed(display, ["click", "1"], log, lambda l: l.startswith("button press 1 "),
                         "the press in inputlog"))
        log.expect(lambda l: l.startswith("button release 1 "), "the release")
    return out


def keys(display, window, sink, samples, typed):
    tool(display, "xdotool", "windowactivate", "--sync", str(window))
    out = []
    for i in range(samples):
        letter = "abcdefghij"[i % 10]
        typed.append(letter)
        text = "".join(typed)
        out.append(timed(display, ["key", letter], sink, lambda l, t=text: l == f'text "{t}"', "the character"))
    return out


def glyphs(display, window, watch, samples):
    tool(display, "xdotool", "windowactivate", "--sync", str(window))
    out = []
    for i in range(samples):
        if i % 40 == 0:  # a fresh line before the row is full
            tool(display, "xdotool", "key", "Return")
            time.sleep(0.5)
        watch.process.stdin.write("arm\n")
        watch.expect(lambda l: l == "armed", "the watch armed")
        start = time.monotonic()
        subprocess.Popen(["xdotool", "key", "x"], env=dict(os.environ, DISPLAY=display)).wait()
        at, line = watch.expect(lambda l: l.startswith("changed "), "the glyph in the proxy window")
        out.append(int(line.split()[1]) / 1e9 - start)
        time.sleep(0.05)
    return out


def openings(client, sid, display, rounds):
    out = []
    for _ in range(rounds):
        window = proxy_window(display, XTERM_APP)
        if window:
            tool(display, "wmctrl", "-i", "-c", hex(window))
            wait_for(lambda: not proxy_window(display, XTERM_APP), "the xterm's proxy window closed")
            time.sleep(1)
        start = time.monotonic()
        client.call("openAppByBundleID", session=sid, bundleID=XTERM_APP)
        window = wait_for(lambda: proxy_window(display, XTERM_APP), "the xterm's proxy window", WAIT_S)
        # Showing it: the xterm's black text on white, not an empty window.
        wait_for(lambda: shows_text(display, window), "the xterm in its proxy window", WAIT_S)
        out.append(time.monotonic() - start)
    return out


def shows_text(display, window):
    out = subprocess.run(["timeout", "10", "import", "-display", display, "-window", str(window), "-depth", "8",
                          "gray:-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False).stdout
    return bool(out) and min(out) < 64 and max(out) > 192


def run(build, samples):
    client_display = os.environ["DISPLAY"]
    host_display = os.environ["XENV_SECOND_DISPLAY"]
    tests = os.path.join(build, "tests")
    work = tempfile.mkdtemp(prefix="quorvi-remote-app-bench-")
    host_env = dict(os.environ, DISPLAY=host_display)
    fixtures, apps = [], []
    try:
        log = Lines([os.path.join(tests, "inputlog"), "--class", LOG_APP, "--geometry", "640x400+40+40"], host_env)
        fixtures.append(log)
        log_xid = int(log.expect(lambda l: l.startswith("mapped "), "inputlog")[1].split()[1], 16)
        sink = Lines([os.path.join(tests, "textsink"), "-geometry", "500x200+700+40"],
                     dict(host_env, QT_QPA_PLATFORM="xcb"))
        fixtures.append(sink)
        sink_xid = int(sink.expect(lambda l: l.startswith("ready "), "textsink")[1].split()[1], 16)
        xterm = Lines(["xterm", "-title", XTERM_TITLE, "-geometry", "60x12+40+500", "-fa", "Monospace", "-fs", "12",
                       "-e", "/bin/cat"], host_env)
        fixtures.append(xterm)
        sink_class = tool(host_display, "xprop", "-id", str(sink_xid), "WM_CLASS").split(",")[-1].strip().strip('"')

        program = os.path.join(build, "bin", "quorvi")
        host = Quorvi("host", program, host_display, work)
        apps.append(host)
        host.ready()
        port, pin = start_hosting(host)
        client = Quorvi("client", program, client_display, work)
        apps.append(client)
        client.ready()
        sid = dial(client, port, pin)
        windows = {}
        for app in (LOG_APP, sink_class, XTERM_APP):
            client.call("openAppByBundleID", session=sid, bundleID=app)
            windows[app] = wait_for(lambda a=app: proxy_window(client_display, a), f"{app}'s proxy window")
        time.sleep(2)  # the streams past their first pictures

        print(f"-- {samples} of each, xdotool on the client's proxy window and on the host's own window", flush=True)
        ours_click, floor_click = [], []
        for _ in range(samples // 10):
            ours_click += clicks(client_display, windows[LOG_APP], log, 10)
            floor_click += clicks(host_display, log_xid, log, 10)
        typed = []
        ours_key = keys(client_display, windows[sink_class], sink, samples, typed)
        floor_key = keys(host_display, sink_xid, sink, samples, typed)
        oc, fc = report("click on B -> press in A's inputlog", ours_click, "p50 <= floor + 10, p99 <= 40"), \
            report("floor: the click on A itself", floor_click, "-")
        ok, fk = report("key on B -> character in A's textsink", ours_key, "p50 <= floor + 10, p99 <= 40"), \
            report("floor: the key on A itself", floor_key, "-")
        print(f"   click: ours - floor p50 {oc[0] - fc[0]:+.1f} ms; key: ours - floor p50 {ok[0] - fk[0]:+.1f} ms")

        watch = Lines([os.path.join(build, "bench", "app", "bench_window_change"), hex(windows[XTERM_APP])],
                      dict(os.environ, DISPLAY=client_display))
        fixtures.append(watch)
        report("key on B -> its glyph in B's proxy window", glyphs(client_display, windows[XTERM_APP], watch,
                                                                   samples), "p50 <= 90")
        watch.process.stdin.write("quit\n")
        watch.process.stdin.flush()
        samples_open = openings(client, sid, client_display, 5)
        print(f"{'open the xterm -> its proxy window showing it':52} p50 {statistics.median(samples_open):7.2f} s  "
              f"max {max(samples_open):7.2f} s  n={len(samples_open):3}  (goal: <= 1.5 s; import polls, "
              "about 50 ms)", flush=True)
    except RuntimeError:
        print("the client's windows:\n" + tool(os.environ["DISPLAY"], "wmctrl", "-lxp"), flush=True)
        raise
    finally:
        for app in apps:
            app.end()
        for fixture in fixtures:
            fixture.end()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--samples", type=int, default=100)
    options = parser.parse_args()
    build = os.path.realpath(options.build)
    if not os.environ.get("XENV_SECOND_DISPLAY"):
        os.execv(XENV, [XENV, "--wm", "--size", "1280x800", "--second-display", "1280x800", "--",
                        sys.executable, os.path.abspath(__file__), build, "--samples", str(options.samples)])
    run(build, max(10, options.samples // 10 * 10))


if __name__ == "__main__":
    main()
