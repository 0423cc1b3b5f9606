#!/usr/bin/python3
"""The discovery pass over real windows (run under tests/app/support/xenv --wm): sharing_probe's
manager runs its passes by itself with the real capture engines; xwin makes the windows, the X
tools (xdotool, wmctrl, xwininfo) move them and tell the truth."""
import json
import queue
import subprocess
import threading
import unittest

from sharing_rig import DEADLINE_S, PROBE, Window, end_probe, wait_for, wmctrl_ids


class Probe:
    """sharing_probe with its topologies, which come whenever the manager sends one, kept apart."""

    def __init__(self):
        self.process = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.answers = queue.Queue()
        self.lock = threading.Lock()
        self.topologies = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            message = json.loads(line)
            if message["kind"] == "topology":
                with self.lock:
                    self.topologies.append([item["window_id"] for item in message["items"]])
            else:
                self.answers.put(message)
        self.answers.put(None)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.answers.get(timeout=DEADLINE_S)
        if answer is None:
            raise AssertionError(f"sharing_probe ended on {line!r}")
        return answer

    def engines(self):
        return self.ask("engines")

    def last_topology(self):
        with self.lock:
            return self.topologies[-1] if self.topologies else []

    def every_topology(self):
        with self.lock:
            return list(self.topologies)

    def close(self):
        end_probe(self.process, self.reader)


def current_desktop():
    out = subprocess.run(["wmctrl", "-d"], stdout=subprocess.PIPE, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) > 1 and fields[1] == "*":
            return int(fields[0])
    return None


def geometry(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], stdout=subprocess.PIPE, text=True, check=True).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
            int(values["Height"]))


def root_size():
    out = subprocess.run(["xwininfo", "-root"], stdout=subprocess.PIPE, text=True, check=True).stdout
    values = dict(line.strip().partition(":")[::2] for line in out.splitlines() if ":" in line)
    return int(values["Width"]), int(values["Height"])


class DiscoveryPassTest(unittest.TestCase):
    def setUp(self):
        self.windows = []
        subprocess.run(["wmctrl", "-s", "0"], check=True)
        self.probe = Probe()

    def tearDown(self):
        self.probe.close()
        for w in self.windows:
            w.close()

    def window(self, *args, prefix=()):
        w = Window(*args, prefix=prefix)
        self.windows.append(w)
        wait_for(lambda: w.id in wmctrl_ids(), "the window manager")
        return w

    def shared(self, window):
        """Waits until the window has an engine and is in the last published topology."""
        wait_for(lambda: window.id in self.probe.engines()["ids"] and window.id in self.probe.last_topology(),
                 f"window {window.id} shared")

    def passes_go_by(self, count):
        start = self.probe.engines()["passes"]
        wait_for(lambda: self.probe.engines()["passes"] >= start + count, f"{count} more passes")

    def test_polling_shares_new_windows_and_drops_minimized_ones(self):
        self.probe.ask("share Poll")
        first = self.window("--geometry", "400x300+40+40", "--class", "poll,Poll")
        self.probe.ask("poll")
        self.shared(first)
        second = self.window("--geometry", "400x300+300+200", "--class", "poll,Poll")
        self.shared(second)
        subprocess.run(["xdotool", "windowminimize", str(second.id)], check=True)
        wait_for(lambda: second.id not in self.probe.engines()["ids"] and second.id not in self.probe.last_topology(),
                 "the minimised window out")
        self.assertIn(first.id, self.probe.engines()["ids"])

    def test_a_window_beyond_the_displays_comes_back(self):
        self.probe.ask("share Lost")
        w = self.window("--geometry", "400x300+40+40", "--class", "lost,Lost")
        self.probe.ask("poll")
        self.shared(w)
        subprocess.run(["xdotool", "windowmove", str(w.id), "5000", "5000"], check=True)
        width, height = root_size()

        def on_screen():
            x, y, w_, h_ = geometry(w.id)
            return 0 <= x and x + w_ <= width and 0 <= y and y + h_ <= height and (x, y) != (40, 40)
        # The window manager keeps a corner of it on the display: too little to count as shown.
        wait_for(on_screen, "the window back on screen")
        x, y, _, _ = geometry(w.id)
        self.assertGreaterEqual(x, 24)
        self.assertGreaterEqual(y, 44)

    def test_a_window_left_20_px_on_the_display_comes_back(self):
        # 20 px of a 400x300 window on the display: far less than a quarter of it, its centre off.
        width, height = root_size()
        for edge, x, y in [("right", width - 20, 60), ("bottom", 60, height - 20), ("left", -380, 60)]:
            with self.subTest(edge=edge):
                self.probe.ask(f"share Edge{edge}")
                w = self.window("--geometry", "400x300+60+60", "--class", f"edge{edge},Edge{edge}")
                self.probe.ask("poll")
                self.shared(w)
                subprocess.run(["xdotool", "windowmove", str(w.id), str(x), str(y)], check=True)

                # Back at the first place of the rescue cascade: 60 and 40 px into the usable area
                # that starts 24 px from the left and 44 px from the top.
                wait_for(lambda: geometry(w.id)[:2] == (84, 84), f"the window past the {edge} edge back on screen")
                self.probe.ask("stopall")
                w.close()
                self.windows.remove(w)

    def test_a_window_a_third_on_the_display_stays_where_it_is(self):
        width, _ = root_size()
        self.probe.ask("share Third")
        w = self.window("--geometry", "300x300+60+60", "--class", "third,Third")
        self.probe.ask("poll")
        self.shared(w)
        # A third of it on the display, its centre off: the user put it there.
        subprocess.run(["xdotool", "windowmove", str(w.id), str(width - 100), "60"], check=True)
        wait_for(lambda: geometry(w.id)[0] >= width - 120, "the window moved")
        moved = geometry(w.id)
        self.passes_go_by(3)
        self.assertEqual(geometry(w.id), moved)

    def test_a_new_window_on_another_desktop_is_surfaced_once(self):
        self.probe.ask("share Far")
        near = self.window("--geometry", "400x300+40+40", "--class", "far,Far")
        far = self.window("--geometry", "400x300+200+200", "--class", "far,Far")
        subprocess.run(["wmctrl", "-i", "-r", far.hex, "-t", "2"], check=True)
        wait_for(lambda: current_desktop() == 0 and far.id in wmctrl_ids(), "the window on desktop 3")
        self.probe.ask("poll")
        wait_for(lambda: current_desktop() == 2, "the window manager showing the surfaced window's desktop")
        # The pass that surfaced it ends first: the window manager may still be acting on its
        # activation, which would show that desktop again after the user left it.
        self.passes_go_by(1)
        subprocess.run(["wmctrl", "-s", "0"], check=True)
        wait_for(lambda: current_desktop() == 0, "desktop 1 again")
        self.shared(near)
        # Known open now: later passes leave it where it is.
        self.passes_go_by(3)
        self.assertEqual(current_desktop(), 0)

    def test_another_users_window_is_never_listed_nor_captured(self):
        self.probe.ask("share Guarded")
        foreign = self.window("--geometry", "400x300+40+40", "--class", "guarded,Guarded",
                              prefix=("setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"))
        ours = self.window("--geometry", "400x300+80+80", "--class", "guarded,Guarded")
        self.probe.ask("poll")
        self.shared(ours)
        self.passes_go_by(2)
        self.assertNotIn(foreign.id, self.probe.engines()["ids"])
        for topology in self.probe.every_topology():
            self.assertNotIn(foreign.id, topology)


if __name__ == "__main__":
    unittest.main()
