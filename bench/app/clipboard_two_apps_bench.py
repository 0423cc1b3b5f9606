#!/usr/bin/python3
"""Clipboard and notifications between two applications, beside their goals: a hosting quorvi A on
one desktop, its client quorvi B on a second, dialled on loopback; each on a session bus of its own
with a python3-dbusmock notification server (tests/app/support/mock_notifications).

- Text copied on A (a cliphelper owning A's clipboard) until B's clipboard reads it (xclip -o on B
  in a loop): p50 <= 200 ms, p95 <= 350 ms, and p50 at most 20 ms over that of the anchor in the
  same run: a shell loop that runs `xclip -o` on A each 0.3 s into `xclip -i` on B (the
  applications' clipboard sync turned off meanwhile).
- A host notification (Notify on A's bus) until B's server has been asked to show it: p50 <= 50 ms.

    taskset -c 0,1 bench/app/clipboard_two_apps_bench.py BUILD [--rounds N]

It runs itself again under tests/app/support/xenv (two displays, openbox on each, a network
namespace with only its loopback). BUILD is a build with the test hook (-DQUORVI_TEST_HOOKS=ON) and
the cliphelper fixture (tests/cliphelper).
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUPPORT = os.path.join(ROOT, "tests", "app", "support")
XENV = os.path.join(SUPPORT, "xenv")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from quorvi_hook import ask, dial, start_hosting, wait_for  # noqa: E402

EDITOR = "org.quorvi.FakeEditor"
SHELL_LOOP = ('while :; do xclip -display "$A" -selection clipboard -o 2>/dev/null | '
              'xclip -display "$B" -selection clipboard -i 2>/dev/null; sleep 0.3; done')


class App:
    """A hooked quorvi with folders of its own on a session bus with a mock notification server."""

    def __init__(self, name, program, display, work):
        self.name = name
        self.display = display
        root = os.path.join(work, name)
        self.env = dict(os.environ, DISPLAY=display, LANGUAGE="en", LANG="C.UTF-8")
        for variable in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                         "XDG_RUNTIME_DIR"):
            path = os.path.join(root, variable.lower())
            os.makedirs(path, mode=0o700)
            self.env[variable] = path
        os.makedirs(os.path.join(root, "hook"), mode=0o700)
        self.hook = os.path.join(root, "hook", "control.sock")
        self.env["QUORVI_TEST_CONTROL"] = self.hook
        bus_file = os.path.join(root, "bus-address")
        self.process = subprocess.Popen([os.path.join(SUPPORT, "session_env"), "--keyring",
                                         os.path.join(SUPPORT, "mock_notifications"), bus_file, program],
                                        env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.dump().get("ok"), f"the {name}'s start", 60)
        with open(bus_file) as address:
            self.bus = address.read()

    def call(self, action, **args):
        answer = ask(self.hook, {"op": "call", "action": action, "args": args})
        if answer != {"ok": True}:
            raise RuntimeError(f"{self.name}: {action}: {answer}")

    def dump(self, secrets=False):
        return ask(self.hook, {"op": "dump", "secrets": secrets})

    def set(self, field, value):
        ask(self.hook, {"op": "set", "field": field, "value": value})

    def clipboard(self):
        result = subprocess.run(["xclip", "-display", self.display, "-selection", "clipboard", "-o"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def end(self):
        if self.process.poll() is None:
            ask(self.hook, {"op": "quit"})
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))]


def copy_times(cliphelper, a, b, rounds, tag):
    """Milliseconds from each copy on A (cliphelper owning its clipboard) to B's clipboard reading it."""
    times = []
    with tempfile.TemporaryDirectory() as folder:
        for i in range(rounds):
            text = f"{tag} copy {i} {time.monotonic_ns()}"
            path = os.path.join(folder, f"{i}.txt")
            with open(path, "w") as out:
                out.write(text)
            owner = subprocess.Popen([cliphelper, "put", "text/plain=" + path, "UTF8_STRING=" + path],
                                     env=dict(os.environ, DISPLAY=a.display, XDG_RUNTIME_DIR=a.env["XDG_RUNTIME_DIR"]),
                                     stdout=subprocess.PIPE, text=True)
            if owner.stdout.readline().strip() != "owned":
                raise RuntimeError("cliphelper did not take the clipboard")
            start = time.monotonic()
            # Read back to back: each read is one xclip run (a few ms).
            while b.clipboard() != text.encode():
                if time.monotonic() - start > 20:
                    raise RuntimeError(f"copy {i} never reached B")
            times.append((time.monotonic() - start) * 1000)
            owner.kill()
            owner.wait()
            # Apart, as a user's copies are, at no fixed phase to the anchor's loop or the managers' polls.
            time.sleep(random.uniform(0.4, 0.8))
    return times


def notification_times(a, b, rounds):
    """Milliseconds from each Notify on A's bus to B's server being asked to show it."""
    import dbus
    a_bus = dbus.bus.BusConnection(a.bus)
    b_bus = dbus.bus.BusConnection(b.bus)
    a_server = a_bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
    b_mock = b_bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")

    def shown(summary):
        calls = b_mock.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
        return any(name == "Notify" and str(args[3]) == summary for _, name, args in calls)
    times = []
    for i in range(rounds):
        summary = f"Message {i}"
        start = time.monotonic()
        a_server.Notify("fake-editor", dbus.UInt32(0), "", summary, "body", dbus.Array([], signature="s"),
                        {"desktop-entry": dbus.String(EDITOR)}, -1, dbus_interface="org.freedesktop.Notifications")
        deadline = start + 20
        while not shown(summary):
            if time.monotonic() > deadline:
                raise RuntimeError(f"notification {i} never reached B")
            time.sleep(0.001)
        times.append((time.monotonic() - start) * 1000)
        time.sleep(0.2)
    return times


def report(what, value, goal):
    met = value <= goal
    print(f"{what:<52} {value:8.1f} ms (goal <= {goal:.0f}) {'ok' if met else 'MISSED'}")
    return met


def bench(build, rounds):
    program = os.path.join(build, "bin", "quorvi")
    cliphelper = os.path.join(build, "tests", "cliphelper")
    host_display, client_display = os.environ["DISPLAY"], os.environ["XENV_SECOND_DISPLAY"]
    with tempfile.TemporaryDirectory(prefix="quorvi-clip-bench-") as work:
        a = App("host", program, host_display, work)
        b = App("client", program, client_display, work)
        try:
            a.set("suppressAntiFraudWarning", True)
            port, pin = start_hosting(a)
            dial(b, port, pin, alias="Desk A")
            wait_for(lambda: any(EDITOR in c for c in a.dump().get("calls", [])
                                 if c.startswith("NotificationBadgeMonitor.updateWatchedApps")),
                     "the editor watched on the host", 30)
            ours = copy_times(cliphelper, a, b, rounds, "synced")
            # The anchor: the applications' sync off, the shell loop doing the work.
            for app in (a, b):
                app.set("clipboardSyncEnabled", False)
            loop = subprocess.Popen(["sh", "-c", SHELL_LOOP], env=dict(os.environ, A=a.display, B=b.display))
            try:
                theirs = copy_times(cliphelper, a, b, rounds, "looped")
            finally:
                loop.kill()
                loop.wait()
            for app in (a, b):
                app.set("clipboardSyncEnabled", True)
            notified = notification_times(a, b, rounds)
        finally:
            b.end()
            a.end()
    met = True
    print(f"text A -> B over {rounds} copies; shell loop p50 {statistics.median(theirs):.1f} ms, "
          f"p95 {percentile(theirs, 0.95):.1f} ms")
    met &= report("text copied on A readable on B, p50", statistics.median(ours), 200)
    met &= report("text copied on A readable on B, p95", percentile(ours, 0.95), 350)
    met &= report("  p50 over the shell loop's", statistics.median(ours) - statistics.median(theirs), 20)
    met &= report("host Notify -> client Notify, p50", statistics.median(notified), 50)
    return 0 if met else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()
    if "XENV_SECOND_DISPLAY" not in os.environ:
        os.execv(XENV, [XENV, "--wm", "--keyring", "--second-display", "1280x720", "--",
                        sys.executable, os.path.abspath(__file__), os.path.abspath(args.build),
                        "--rounds", str(args.rounds)])
    return bench(args.build, args.rounds)


if __name__ == "__main__":
    sys.exit(main())
