#!/usr/bin/python3
"""The client's application actions over real windows and processes (run under
tests/app/support/xenv --wm): sharing_probe lists the running applications and carries out actions as
the store dispatches them; xwin makes the applications' windows (also as a desktop entry's new-window
action launches them); wmctrl and xprop tell the truth."""
import os
import signal
import subprocess
import tempfile
import unittest

from sharing_rig import DEADLINE_S, Probe, XWIN, wait_for, wmctrl_lines

APP = "org.quorvi.ActApp"
NEW_WINDOW_TITLE = "Act New Window"


def wmctrl_windows():
    """Window id -> (pid, WM_CLASS, title) of the managed windows."""
    windows = {}
    for line in wmctrl_lines("px"):
        parts = line.split(None, 5)
        if len(parts) >= 4:
            windows[int(parts[0], 16)] = (int(parts[2]), parts[3], parts[5] if len(parts) > 5 else "")
    return windows


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A child of ours that ended stays until reaped.
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] != "Z"


class AppActionsTest(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.TemporaryDirectory()
        apps = os.path.join(self.data.name, "applications")
        os.makedirs(apps)
        self.entry = os.path.join(apps, APP + ".desktop")
        with open(self.entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Act App\nStartupWMClass=ActApp\n"
                    f"Exec={XWIN} --ignore-stdin --class actapp,ActApp --title \"Act App\"\n"
                    "Actions=new-window;\n\n"
                    "[Desktop Action new-window]\nName=New Window\n"
                    f"Exec={XWIN} --ignore-stdin --class actapp,ActApp --title \"{NEW_WINDOW_TITLE}\" "
                    "--geometry 640x480+300+200\n")
        env = dict(os.environ)
        env["XDG_DATA_DIRS"] = self.data.name
        env["XDG_DATA_HOME"] = os.path.join(self.data.name, "home")
        self.probe = Probe(env)
        self.children = []

    def tearDown(self):
        self.probe.ask("stopall")
        self.probe.close()
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait(timeout=DEADLINE_S)
            child.stdout.close()
        # What the new-window action launched is detached from us: ended by its window's pid.
        ours = [c.pid for c in self.children]
        for window, (pid, klass, title) in wmctrl_windows().items():
            if klass == "actapp.ActApp" and pid > 0 and pid not in ours:
                os.kill(pid, signal.SIGKILL)
        self.data.cleanup()

    def xwin(self, *args, prefix=()):
        child = subprocess.Popen([*prefix, XWIN, "--ignore-stdin", "--class", "actapp,ActApp", *args],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.children.append(child)
        line = child.stdout.readline()
        self.assertTrue(line.startswith("mapped "), line)
        window = int(line.split()[1], 16)
        wait_for(lambda: window in wmctrl_windows(), "the window manager")
        return child, window

    def listed(self):
        return {(a["bundleID"], a["pid"]): a["windows"] for a in self.probe.ask("listed")["apps"]}

    def action(self, code, pid, window=0, bundle=APP):
        return self.probe.ask(f"action {code} {bundle} {pid} {window}")

    def test_fixture_entry_is_valid(self):
        result = subprocess.run(["desktop-file-validate", self.entry], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_close_takes_a_listed_window_off_the_screen(self):
        child, window = self.xwin("--title", "to close")
        self.assertIn(window, self.listed()[(APP, child.pid)])
        self.assertFalse(self.action(2, child.pid, window)["refused"])
        wait_for(lambda: window not in wmctrl_windows(), "the closed window to leave wmctrl -l")

    def test_close_of_a_full_screen_window_leaves_full_screen_first(self):
        child, window = self.xwin("--title", "full", "--state", "fullscreen")
        wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in subprocess.run(
            ["xprop", "-id", str(window), "_NET_WM_STATE"], stdout=subprocess.PIPE, text=True).stdout,
            "full screen")
        self.listed()
        self.action(2, child.pid, window)
        wait_for(lambda: window not in wmctrl_windows(), "the full-screen window to close")

    def test_another_users_window_is_not_closed(self):
        child, window = self.xwin("--title", "nobody's", prefix=["setpriv", "--reuid", "65534", "--regid", "65534",
                                                                 "--clear-groups"])
        own, own_window = self.xwin("--title", "ours")
        self.assertNotIn((APP, child.pid), self.listed())
        self.assertTrue(self.action(2, child.pid, window)["refused"])
        # With no process named the store lets it through; the window is still no listed one.
        self.assertFalse(self.action(2, 0, window)["refused"])
        # A close asked after those reaches the window manager after them: once it is done, so
        # would theirs be.
        self.action(2, own.pid, own_window)
        wait_for(lambda: own_window not in wmctrl_windows(), "our own window to close")
        self.assertIn(window, wmctrl_windows())
        self.assertTrue(alive(child.pid))

    def test_quit_ends_the_application(self):
        child, window = self.xwin("--title", "to quit")
        self.listed()
        self.assertFalse(self.action(3, child.pid)["refused"])
        self.assertEqual(child.wait(timeout=DEADLINE_S), -signal.SIGTERM)

    def test_force_quit_ends_one_that_ignores_terminate(self):
        child, window = self.xwin("--title", "stubborn", "--ignore-term")
        self.listed()
        passes = self.probe.ask("engines")["passes"]
        self.action(3, child.pid)
        # The quit's wait ends (after 2.4 s) with a pass; the application keeps running.
        wait_for(lambda: self.probe.ask("engines")["passes"] > passes, "the pass after the quit's wait")
        self.assertIsNone(child.poll())
        self.action(4, child.pid)
        self.assertEqual(child.wait(timeout=DEADLINE_S), -signal.SIGKILL)

    def test_quit_of_an_unlisted_or_relisted_process_is_refused(self):
        child, window = self.xwin("--title", "unlisted")
        self.assertTrue(self.action(3, child.pid)["refused"])
        other, other_window = self.xwin("--title", "listed")
        self.listed()
        self.assertTrue(self.action(3, child.pid, bundle="org.quorvi.Other")["refused"])
        # A quit that goes through, signalled after the refused ones: once its process has ended,
        # theirs would have too.
        self.action(3, other.pid)
        self.assertEqual(other.wait(timeout=DEADLINE_S), -signal.SIGTERM)
        self.assertIsNone(child.poll())

    def test_new_window_comes_from_the_entrys_action_and_is_shared(self):
        child, window = self.xwin("--title", "Act App", "--geometry", "640x480+50+50")
        self.listed()
        self.assertFalse(self.action(1, child.pid)["refused"])

        def new_window():
            for w, (pid, klass, title) in wmctrl_windows().items():
                if klass == "actapp.ActApp" and title == NEW_WINDOW_TITLE:
                    return w
            return None
        fresh = wait_for(new_window, "the new-window action's window")

        def in_topology():
            self.probe.ask("engines")  # reads the topologies sent by now
            return any(fresh in t for t in self.probe.topologies)
        wait_for(in_topology, "the new window in a published topology")
        wait_for(lambda: fresh in self.probe.ask("state")["engines"], "the new window's engine")


if __name__ == "__main__":
    unittest.main()
