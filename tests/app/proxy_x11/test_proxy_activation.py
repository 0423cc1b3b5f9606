#!/usr/bin/python3
"""Bringing real dock proxies to the front on a display of their own (Xvfb, openbox): the proxy
harness asks its manager to activate a proxy while another proxy, the harness's own window or an
unrelated window (xwin) holds the focus; xdotool tells which window is active and the harness
reports each control message the manager sends."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from test_proxy_process import DEADLINE_S, Harness, run, wait_for, windows_named  # noqa: E402

BARS = os.path.join(os.environ["QUORVI_SOURCE_DIR"], "tests/app/fixtures/video/bars-h264.packets")
XWIN = os.environ["QUORVI_XWIN"]


def active_window():
    out = run(["xdotool", "getactivewindow"]).strip()
    return int(out) if out else 0


def activate(window):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=True, timeout=DEADLINE_S)


class ProxyActivationTest(unittest.TestCase):
    def setUp(self):
        self.harness = Harness(self)
        self.pid = {}
        self.window = {}
        for key, title in (("s::A", "Alpha"), ("s::B", "Beta")):
            self.harness.send(op="ensure", appKey=key, title=title)
            self.pid[key] = self.harness.event("connected", key)["pid"]
            self.harness.send(op="play", appKey=key, windowID=7, packets=BARS)
            self.window[key] = int(wait_for(lambda: (windows_named(title) or [None])[0], f"a window {title}"))

    def sent(self, key, kind):
        self.harness.drain()
        return [e["message"] for e in self.harness.events
                if e.get("event") == "sent" and e.get("appKey") == key and e["message"].get("kind") == kind]

    def request(self, op, **fields):
        """Sends a command and waits for its answer."""
        self.harness.drain()
        before = len(self.harness.events)
        self.harness.send(op=op, **fields)

        def answered():
            self.harness.drain()
            return next((e for e in self.harness.events[before:]
                         if e.get("event") == "done" and e.get("op") == op), None)
        return wait_for(answered, f"the answer to {op}")

    def xwin(self):
        child = subprocess.Popen([XWIN, "--title", "Unrelated", "--geometry", "300x200+600+400"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (child.stdin.close(), child.wait(timeout=DEADLINE_S)))
        line = child.stdout.readline()
        self.assertTrue(line.startswith("mapped "), line)
        return int(line.split()[1], 16)

    def test_activating_a_proxy_makes_its_window_active(self):
        activate(self.window["s::A"])
        self.request("activate", appKey="s::B", windowID=7, retry=False)
        wait_for(lambda: active_window() == self.window["s::B"], "Beta's window active")
        focus = wait_for(lambda: self.sent("s::B", "focusWindows"), "focusWindows to B")[0]
        self.assertEqual(focus["windowID"], 7)

    def test_the_proxy_in_front_yields_to_the_target(self):
        activate(self.window["s::A"])
        self.request("activate", appKey="s::B", retry=True)
        yields = wait_for(lambda: self.sent("s::A", "yieldActivation"), "yieldActivation to A")
        self.assertEqual(yields[0]["targetPID"], self.pid["s::B"])
        focus = self.sent("s::B", "focusWindows")
        self.assertEqual(focus[0]["targetPID"], self.pid["s::A"])
        self.assertNotIn("windowID", focus[0])
        wait_for(lambda: active_window() == self.window["s::B"], "Beta's window active")
        # Once B is in front a step sees it there: nothing stays pending.
        wait_for(lambda: self.request("pending")["pending"] is None, "the request to end")

    def test_the_application_in_front_names_itself(self):
        own = self.request("showWindow")["window"]
        wait_for(lambda: active_window() == own, "the harness's window active")
        wait_for(lambda: self.request("pending")["active"], "the harness to know it is active")
        self.request("activate", appKey="s::B", retry=False)
        focus = wait_for(lambda: self.sent("s::B", "focusWindows"), "focusWindows to B")
        self.assertEqual(focus[0]["targetPID"], self.harness.process.pid)
        self.assertEqual(self.sent("s::A", "yieldActivation"), [])
        wait_for(lambda: active_window() == self.window["s::B"], "Beta's window active")
        # The active application's hand-over is one attempt, never pending.
        self.assertIsNone(self.request("pending")["pending"])

    def test_an_unrelated_application_in_front_gets_no_attempts(self):
        # A third proxy without a window yet: nothing of it can take the focus from xwin.
        self.harness.send(op="ensure", appKey="s::C", title="Gamma")
        self.harness.event("connected", "s::C")
        other = self.xwin()
        activate(other)
        self.assertFalse(self.request("pending")["active"])
        self.request("activate", appKey="s::C", retry=True)
        wait_for(lambda: self.request("pending")["pending"] is None, "the request to lapse")
        self.assertEqual(len(self.sent("s::C", "focusWindows")), 1)
        self.assertEqual(self.sent("s::A", "yieldActivation") + self.sent("s::B", "yieldActivation"), [])
        self.assertEqual(active_window(), other)


if __name__ == "__main__":
    unittest.main(verbosity=2)
