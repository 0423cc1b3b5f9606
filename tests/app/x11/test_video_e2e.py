#!/usr/bin/python3
"""Video end to end (run under tests/app/support/xenv --wm --size 1280x720 --second-display 1920x1080):
a hosting quorvi on the first desktop shares an xwin window, a client quorvi on the second desktop
dials it on loopback with the PIN and shows it. One pair of applications in a network namespace of
their own, each with its own folders and keyring; the scenarios run in order, the ending ones last.
Oracles: `import -window` on the client's desktop, xdotool and wmctrl on the host's, both dumps."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import NETNS_TOPOLOGY, HookedQuorvi, hook_request, run, wait_for  # noqa: E402

XWIN = os.environ.get("QUORVI_XWIN", "")
SESSION_ENV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "session_env")
HOST_DISPLAY = os.environ.get("DISPLAY", "")
CLIENT_DISPLAY = os.environ.get("XENV_SECOND_DISPLAY", "")
APP_ID = "QuorviVideoE2e"
TITLE = "Quorvi video window"
QUADRANTS = ("ff0000", "00ff00", "0000ff", "ffff00")


def rgb(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) for i in (0, 2, 4))


def screenshot(display, window):
    """The window's pixels as (width, height, bytes RGB), read from the X server."""
    out = subprocess.run(["timeout", "20", "import", "-display", display, "-window", window, "-depth", "8", "ppm:-"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False).stdout
    parts = out.split(b"\n", 3)
    if len(parts) < 4 or parts[0] != b"P6":
        return None
    width, height = map(int, parts[1].split())
    return width, height, parts[3]


def pixel(shot, x, y):
    width, _, data = shot
    i = (y * width + x) * 3
    return tuple(data[i:i + 3])


def close_to(a, b, tolerance=8):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def quadrants_right(shot):
    """Whether the four quadrants (top left, top right, bottom left, bottom right) have their
    colours at their centres, below the counter row along the top; and what was seen there."""
    width, height, _ = shot
    points = [(width // 4, height * 3 // 8), (width * 3 // 4, height * 3 // 8),
              (width // 4, height * 3 // 4), (width * 3 // 4, height * 3 // 4)]
    seen = [pixel(shot, x, y) for x, y in points]
    return all(close_to(s, rgb(c)) for s, c in zip(seen, QUADRANTS)), seen


class App(HookedQuorvi):
    """A hooked quorvi on one desktop, in the namespace, on a session bus and keyring of its own."""

    def __init__(self, test, display, namespace):
        super().__init__(test)
        self.env["DISPLAY"] = display
        self.prefix = ["ip", "netns", "exec", namespace, SESSION_ENV, "--keyring"]
        self.hook_prefix = ["ip", "netns", "exec", namespace]

    def ask(self, request):
        return json.loads(hook_request(self.hook, request) or "{}")

    def call(self, action, **args):
        answer = self.ask({"op": "call", "action": action, "args": args})
        if answer != {"ok": True}:
            raise AssertionError(f"{action}: {answer}")

    def dump(self):
        return self.ask({"op": "dump"})

    def launched(self):
        wait_for(lambda: "launched version=" in self.log(), "the launch line")
        wait_for(lambda: self.dump().get("ok"), "the hook")
        return self


@unittest.skipUnless(XWIN and CLIENT_DISPLAY, "needs QUORVI_XWIN and xenv --second-display")
class VideoEndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cleanups = []
        spec = {"nodes": {"a": {"links": {"lan": ["10.79.0.1/24"]}}, "b": {"links": {"lan": ["10.79.0.2/24"]}}}}
        up = run(["/usr/bin/python3", NETNS_TOPOLOGY, "up", "--owner", str(os.getpid()), json.dumps(spec)])
        assert up.returncode == 0, up.stderr
        topology = json.loads(up.stdout)
        cls.cleanups.append(lambda: run(["/usr/bin/python3", NETNS_TOPOLOGY, "down", topology["id"]]))
        cls.namespace = topology["namespaces"]["a"]
        cls.window = subprocess.Popen(
            [XWIN, "--title", TITLE, "--class", "quorvi-video-e2e," + APP_ID, "--geometry", "640x400+100+100",
             "--quadrants", ",".join(QUADRANTS), "--counter", os.devnull, "--rate", "30"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.host_xid = cls.window.stdout.readline().split()[1]
        cls.cleanups.append(cls.window.kill)
        cls.host = App(cls, HOST_DISPLAY, cls.namespace)
        cls.client = App(cls, CLIENT_DISPLAY, cls.namespace)
        cls.host.start().launched()
        cls.client.start().launched()

    @classmethod
    def addCleanup(cls, fn, *args):  # the apps' cleanups, run at the class's end
        cls.cleanups.append(lambda: fn(*args))

    @classmethod
    def tearDownClass(cls):
        for fn in reversed(cls.cleanups):
            fn()

    def client_window(self, predicate=lambda w: True, what="a client window"):
        return wait_for(lambda: next((w for w in self.client.dump()["clientWindows"]
                                      if w["visible"] and predicate(w)), None), what)

    def engines(self):
        return self.host.dump()["engines"]

    def test_1_the_shared_window_shows_titled_sized_and_coloured(self):
        self.host.call("toggleHostService")
        self.host.call("confirmAntiFraudWarning", dontShowAgain=False)
        fields = self.host.ask({"op": "dump", "secrets": True})["fields"]
        self.assertTrue(fields["isHostRunning"], fields["statusLog"])
        self.client.call("addOrUpdateDevice", alias="Host", target="127.0.0.1", port=fields["hostPort"],
                         savedPassword=fields["hostPIN"])
        sid = self.client.ask({"op": "dump"})["deviceBook"]["devices"][0]["id"]
        type(self).sid = sid
        self.client.call("connectDevice", id=sid)

        def session():
            return next((s for s in self.client.dump()["sessions"] if s["id"] == sid), None) or {}
        type(self).session = staticmethod(session)
        wait_for(lambda: session().get("phase") == "connected", "the client connected")
        if "engines" not in self.host.dump():
            self.skipTest("this quorvi has no window sharing to host with")
        self.client.call("openAppByBundleID", session=sid, bundleID=APP_ID)

        window = self.client_window(lambda w: w["width"] == 640 and w["height"] == 400, "a 640x400 client window")
        self.assertEqual(window["title"], TITLE)
        self.assertEqual(window["appKey"], f"{sid}::{APP_ID}")
        type(self).client_xid = hex(window["xid"])
        right = wait_for(lambda: (s := screenshot(CLIENT_DISPLAY, self.client_xid)) and quadrants_right(s)[0],
                         "the host's colours in the client window")
        self.assertTrue(right)
        engines = self.engines()
        self.assertEqual(len(engines), 1, engines)
        self.assertEqual(self.host.dump()["fields"]["activeStreamCount"], 1)

    def test_2_a_resize_on_the_host_resizes_the_client_window(self):
        if not hasattr(self, "client_xid"):
            self.skipTest("no window shown")
        run(["xdotool", "windowsize", self.host_xid, "800", "500"])
        self.client_window(lambda w: w["width"] == 800 and w["height"] == 500, "the client window at 800x500")
        wait_for(lambda: (s := screenshot(CLIENT_DISPLAY, self.client_xid)) and quadrants_right(s)[0],
                 "the colours right at the new size")

    def test_3_lead_and_telemetry_of_a_lan_stream(self):
        if not hasattr(self, "client_xid"):
            self.skipTest("no window shown")
        window = self.client_window(what="the client window")
        self.assertAlmostEqual(window["lead"], 0.038)

        # The latest report may still be of the size before the resize: waited for one of this size.
        def telemetry():
            t = self.session().get("latestVideoTelemetryByWindow", {}).get(str(window["window"]))
            size = (t["logicalWidth"], t["logicalHeight"]) if t else None
            return t if t and t["fps"] > 0 and size == (window["width"], window["height"]) else None
        wait_for(telemetry, "the window's telemetry at its size with frames shown")
        self.assertGreater(window["telemetry"], 0)

    def test_8_disconnecting_ends_the_streams_and_the_windows(self):
        if not hasattr(self, "client_xid"):
            self.skipTest("no window shown")
        self.client.call("disconnectSession", id=self.sid)
        wait_for(lambda: not self.client.dump()["clientWindows"], "no client window left")
        wait_for(lambda: not self.engines(), "no host engine left")

    def test_9_a_host_quitting_mid_stream_leaves_the_client_idle_with_nothing_left(self):
        if not hasattr(self, "client_xid"):
            self.skipTest("no window shown")
        self.client.call("connectDevice", id=self.sid)
        wait_for(lambda: self.session().get("phase") == "connected", "the client connected again")
        self.client.call("openAppByBundleID", session=self.sid, bundleID=APP_ID)
        self.client_window(lambda w: w["pictures"] > 0, "the window streaming again")
        self.assertEqual(self.host.ask({"op": "quit"}), {"ok": True})
        wait_for(lambda: self.session().get("phase") == "idle", "the client idle once the host is gone")
        dump = wait_for(lambda: (d := self.client.dump()) and not d["clientWindows"] and d,
                        "no client window left")
        self.assertFalse([c for c in dump["proxyIPC"]["channels"] if c.startswith(self.sid + "::")], dump["proxyIPC"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
