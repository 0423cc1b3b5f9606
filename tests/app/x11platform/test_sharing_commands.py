#!/usr/bin/python3
"""The sharing commands over real windows and real capture engines (run under
tests/app/support/xenv --wm): sharing_probe's manager shares, launches, stops and frames; xwin makes
the windows (also as the application a desktop entry launches); wmctrl and xprop tell the truth."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

import sharing_rig
from sharing_rig import DEADLINE_S, XWIN, wait_for

DESKTOP_ID = 2147483392
APP = "org.quorvi.CmdApp"


def wmctrl_windows():
    """Window id -> (pid, WM_CLASS) of the managed windows."""
    windows = {}
    for line in sharing_rig.wmctrl_lines("px"):
        parts = line.split()
        if len(parts) >= 4:
            windows[int(parts[0], 16)] = (int(parts[2]), parts[3])
    return windows


class Probe(sharing_rig.Probe):
    def latest_topology(self):
        """The last topology sent by now (the lines before an answer are read with it)."""
        self.ask("engines")
        return self.topologies[-1] if self.topologies else None

    def frames(self, window):
        return self.ask("frames")["counts"].get(str(window), 0)


class SharingCommandsTest(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.TemporaryDirectory()
        apps = os.path.join(self.data.name, "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, APP + ".desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Cmd App\nStartupWMClass=CmdApp\n"
                    f"Exec={XWIN} --ignore-stdin --class cmdapp,CmdApp --title \"Cmd App\" --bars --counter /dev/null\n")
        env = dict(os.environ)
        env["XDG_DATA_DIRS"] = self.data.name
        env["XDG_DATA_HOME"] = os.path.join(self.data.name, "home")
        self.probe = Probe(env)
        self.children = []

    def tearDown(self):
        self.probe.ask("stopall")
        self.probe.close()
        for child in self.children:
            child.stdin.close()
            child.wait(timeout=DEADLINE_S)
            child.stdout.close()
        # The launched application is detached from us: ended by its window's process id.
        for window, (pid, klass) in wmctrl_windows().items():
            if klass == "cmdapp.CmdApp" and pid > 0 and pid not in [c.pid for c in self.children]:
                os.kill(pid, signal.SIGTERM)
        self.data.cleanup()

    def xwin(self, *args, prefix=()):
        child = subprocess.Popen([*prefix, XWIN, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.children.append(child)
        line = child.stdout.readline()
        self.assertTrue(line.startswith("mapped "), line)
        window = int(line.split()[1], 16)
        wait_for(lambda: window in wmctrl_windows(), "the window manager")
        return window

    def launched_window(self):
        def find():
            for window, (pid, klass) in wmctrl_windows().items():
                if klass == "cmdapp.CmdApp":
                    return window
            return None
        return wait_for(find, "the launched application's window")

    def framed(self, window):
        wait_for(lambda: self.probe.frames(window) > 0, f"frames of {window}")

    def test_add_cold_launches_shares_and_stops(self):
        self.probe.ask(f"add {APP}")
        first = self.launched_window()
        wait_for(lambda: first in self.probe.ask("state")["engines"], "the launched window's engine")
        self.framed(first)
        self.assertTrue(any(first in t for t in self.probe.topologies))
        # A new window of the application joins by itself.
        second = self.xwin("--class", "cmdapp,CmdApp", "--title", "second", "--bars", "--counter", "/dev/null",
                           "--geometry", "300x240+600+100")
        wait_for(lambda: second in self.probe.ask("state")["engines"], "the new window's engine")
        self.framed(second)
        state = self.probe.ask("state")
        primary = state["primary"][APP]
        other = second if primary == first else first
        # Stopping the window that is not the primary keeps the application and its primary.
        self.probe.ask(f"stop {other}")
        state = wait_for(lambda: (lambda s: s if other not in s["engines"] else None)(self.probe.ask("state")),
                         "the stopped window's engine to go")
        self.assertIn(other, state["suppressed"])
        self.assertIn(APP, state["sharedBundleIDs"])
        self.assertIn(primary, state["engines"])
        wait_for(lambda: (lambda t: t is not None and other not in t)(self.probe.latest_topology()),
                 "a topology without it")
        # Its frames stop while the primary's go on.
        stopped_at = self.probe.frames(other)
        primary_at = self.probe.frames(primary)
        wait_for(lambda: self.probe.frames(primary) > primary_at + 5, "more frames of the primary")
        self.assertEqual(self.probe.frames(other), stopped_at)
        self.assertEqual(len([w for w, (p, k) in wmctrl_windows().items() if k == "cmdapp.CmdApp"]), 2)
        # Stopping everything leaves no engine.
        self.probe.ask("stopall")
        state = self.probe.ask("state")
        self.assertEqual(state["engines"], [])
        self.assertEqual(state["sharedBundleIDs"], [])

    def test_focus_makes_the_window_primary_and_minimised_windows_leave(self):
        first = self.xwin("--class", "cmdapp,CmdApp", "--title", "one", "--bars", "--counter", "/dev/null",
                          "--geometry", "500x400+50+50")
        second = self.xwin("--class", "cmdapp,CmdApp", "--title", "two", "--bars", "--counter", "/dev/null",
                           "--geometry", "500x400+600+50")
        self.probe.ask(f"focus {APP} {second}")
        state = wait_for(lambda: (lambda s: s if {first, second} <= set(s["engines"]) else None)(
            self.probe.ask("state")), "both windows' engines")
        self.assertEqual(state["primary"][APP], second)
        wait_for(lambda: subprocess.run(["xdotool", "getactivewindow"], stdout=subprocess.PIPE, text=True)
                 .stdout.strip() == str(second), "the focused window to be active")
        # Minimised on the host: out of the share, its frames end.
        subprocess.run(["xdotool", "windowminimize", str(first)], check=True)
        wait_for(lambda: first not in self.probe.ask("state")["engines"], "the minimised window's engine to go")
        wait_for(lambda: (lambda t: t is not None and first not in t and second in t)(self.probe.latest_topology()),
                 "a topology without the minimised window")
        at = self.probe.frames(first)
        second_at = self.probe.frames(second)
        wait_for(lambda: self.probe.frames(second) > second_at + 5, "more frames of the other window")
        self.assertEqual(self.probe.frames(first), at)

    def test_another_users_window_of_the_class_is_never_shared(self):
        ours = self.xwin("--class", "cmdapp,CmdApp", "--title", "ours", "--bars", "--counter", "/dev/null")
        theirs = self.xwin("--class", "cmdapp,CmdApp", "--title", "theirs", "--bars", "--geometry", "400x300+700+80",
                           prefix=("setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"))
        self.probe.ask(f"add {APP}")
        wait_for(lambda: ours in self.probe.ask("state")["engines"], "our window's engine")
        passes = self.probe.ask("engines")["passes"]
        wait_for(lambda: self.probe.ask("engines")["passes"] >= passes + 3, "three more passes")
        self.framed(ours)
        self.assertNotIn(theirs, self.probe.ask("state")["engines"])
        self.assertFalse(any(theirs in t for t in self.probe.topologies))
        self.assertEqual(self.probe.frames(theirs), 0)

    def test_desktop_frames_and_stop(self):
        self.probe.ask("desktop")
        wait_for(lambda: DESKTOP_ID in self.probe.ask("state")["engines"], "the desktop engine")
        self.framed(DESKTOP_ID)
        self.assertTrue(any(DESKTOP_ID in t for t in self.probe.topologies))
        self.probe.ask(f"stop {DESKTOP_ID}")
        wait_for(lambda: DESKTOP_ID not in self.probe.ask("state")["engines"], "the desktop engine to go")
        wait_for(lambda: (lambda t: t is not None and DESKTOP_ID not in t)(self.probe.latest_topology()),
                 "a topology without the desktop")

    def test_ids_that_name_no_entry_launch_nothing(self):
        for name in ["../x", "/bin/sh", f"{APP};true", APP.lower()]:
            self.probe.ask(f"add {name}")
            self.assertIn(name, self.probe.ask("state")["sharedBundleIDs"])
        self.probe.ask("engines")
        time_limit = time.monotonic() + 1.5
        while time.monotonic() < time_limit:
            self.assertFalse(any(k == "cmdapp.CmdApp" for p, k in wmctrl_windows().values()))
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
