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
from test_quorvi_app import NETNS_TOPOLOGY, HookedQuorvi, run, wait_for  # noqa: E402

XWIN = os.environ.get("QUORVI_XWIN", "")
RELAY = os.environ.get("QUORVI_UDP_RELAY", "")
SESSION_ENV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "session_env")
HOST_DISPLAY = os.environ.get("DISPLAY", "")
CLIENT_DISPLAY = os.environ.get("XENV_SECOND_DISPLAY", "")
APP_ID = "QuorviVideoE2e"
TITLE = "Quorvi video window"
SECOND_TITLE = "Quorvi second window"
QUADRANTS = ("ff0000", "00ff00", "0000ff", "ffff00")
DESKTOP_ID = 0x7FFFFF00
# What the later scenarios wait for comes within this (a congestion level's decay aside).
WAIT_S = 10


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

    def launched(self):
        wait_for(lambda: "launched version=" in self.log(), "the launch line")
        wait_for(lambda: self.dump().get("ok"), "the hook")
        return self


@unittest.skipUnless(XWIN and RELAY and CLIENT_DISPLAY, "needs QUORVI_XWIN, QUORVI_UDP_RELAY and xenv --second-display")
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
        return wait_for(lambda: next((w for w in self.client.client_windows()
                                      if w["visible"] and predicate(w)), None), what)

    def engines(self):
        return self.host.dump()["engines"]

    def engine(self, window_id):
        return next((e for e in self.engines() if e["window"] == window_id), None)

    def shown(self, window_id):
        """The client's visible window of that host window, or None."""
        return next((w for w in self.client.client_windows() if w["window"] == window_id and w["visible"]),
                    None)

    def host_calls(self, text):
        return sum(1 for c in self.host.dump()["calls"] if c == "MultiWindowCaptureManager." + text)

    def open_host_window(self, title, geometry, *extra):
        """Another window of the shared application, held on the host until the client has been told
        what to do with it: returns the process and its window id once its engine runs."""
        self.host.call("holdHostEngine", windowID=0, held=True)
        window = subprocess.Popen(
            [XWIN, "--title", title, "--class", "quorvi-video-e2e," + APP_ID, "--geometry", geometry,
             "--quadrants", ",".join(QUADRANTS), *extra], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.cleanups.append(window.kill)
        xid = int(window.stdout.readline().split()[1], 16)
        wait_for(lambda: self.engine(xid), "an engine for the new window", WAIT_S)
        return window, xid

    def close_host_window(self, window, xid):
        run(["wmctrl", "-ic", hex(xid)])
        self.assertEqual(window.wait(timeout=WAIT_S), 0)
        wait_for(lambda: not self.engine(xid), "the closed window's engine stopped", WAIT_S)

    def colours_right(self, window_id, what):
        def right():
            window = self.shown(window_id)
            shot = window and screenshot(CLIENT_DISPLAY, hex(window["xid"]))
            return shot and quadrants_right(shot)[0]
        return wait_for(right, what, WAIT_S)

    def needs_window(self):
        if not hasattr(self, "client_xid"):
            self.skipTest("no window shown")

    def test_01_the_shared_window_shows_titled_sized_and_coloured(self):
        self.host.call("toggleHostService")
        self.host.call("confirmAntiFraudWarning", dontShowAgain=False)
        fields = self.host.ask({"op": "dump", "secrets": True})["fields"]
        self.assertTrue(fields["isHostRunning"], fields["statusLog"])
        # Through the relay, which passes everything until the slowed-link scenario slows it down.
        relay = subprocess.Popen(self.host.hook_prefix + [RELAY, str(fields["hostPort"])],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        type(self).relay = relay
        self.cleanups.append(relay.kill)
        relay_port = int(relay.stdout.readline().split()[1])
        self.client.call("addOrUpdateDevice", alias="Host", target="127.0.0.1", port=relay_port,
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

    def test_02_a_resize_on_the_host_resizes_the_client_window(self):
        if not hasattr(self, "client_xid"):
            self.skipTest("no window shown")
        run(["xdotool", "windowsize", self.host_xid, "800", "500"])
        self.client_window(lambda w: w["width"] == 800 and w["height"] == 500, "the client window at 800x500")
        wait_for(lambda: (s := screenshot(CLIENT_DISPLAY, self.client_xid)) and quadrants_right(s)[0],
                 "the colours right at the new size")

    def test_03_lead_and_telemetry_of_a_lan_stream(self):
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

    def test_04_a_second_window_streams_under_its_own_key_after_the_nudges_and_a_failed_surface(self):
        self.needs_window()
        primary = self.client_window(what="the primary window")["window"]
        # A strip of fresh noise each frame along its bottom, below the quadrants' centres: a stream
        # at the engine's full rate for the slowed link.
        window, xid = self.open_host_window(SECOND_TITLE, "320x200+900+120", "--noise", "320x40", "--rate", "30")
        type(self).second = (window, xid)
        self.client.proxy_call(f"{self.sid}::win-{xid}", "failSurfaceOnce", windowID=xid)
        # Nothing reaches the client while the engine is held: its session asks twice for a keyframe.
        wait_for(lambda: self.host_calls(f"requestKeyframe({xid})") >= 2, "two keyframe nudges at the host", WAIT_S)
        self.assertEqual(self.host_calls(f"requestKeyframe({xid})"), 2)
        self.assertIsNone(self.shown(xid))
        # Held frames are encoded all the same: the first, and one for each nudge.
        keyframes = wait_for(lambda: (k := self.engine(xid)["keyframes"]) >= 3 and k, "the nudges' keyframes", WAIT_S)
        self.host.call("holdHostEngine", windowID=xid, held=False)

        # The released keyframe shows; the picture after it fails, and the client asks for a keyframe.
        shown = wait_for(lambda: (w := self.shown(xid)) and w["keyframeRequests"] >= 1 and w,
                         "a keyframe asked for after the failure", WAIT_S)
        self.assertEqual(shown["appKey"], f"{self.sid}::win-{xid}")
        self.assertEqual(shown["title"], SECOND_TITLE)
        # One keyframe after the release, one more for the failure.
        wait_for(lambda: self.engine(xid)["keyframes"] >= keyframes + 2, "the keyframe after the failure", WAIT_S)
        self.colours_right(xid, "the second window's picture right again")
        self.assertEqual(self.shown(primary)["appKey"], f"{self.sid}::{APP_ID}")
        known = self.session()["knownWindows"]
        self.assertEqual(known[str(xid)]["kind"], 1, known)
        self.assertEqual(known[str(primary)]["kind"], 0, known)

    def test_05_a_slowed_link_lowers_the_rate_until_it_is_lifted(self):
        if not hasattr(self, "second"):
            self.skipTest("no second window")
        _, xid = self.second
        before = self.engine(xid)
        # A tenth of the engine's rate, far below what the noise needs even when a loaded machine
        # encodes fewer frames than asked (at a third, such a host sent less than the relay let
        # through): the queue behind the relay lengthens the round trip, and the engine's rate
        # follows it down.
        self.relay_rate(before["bitRate"] // 10000)
        try:
            lowered = wait_for(lambda: (e := self.engine(xid)) and e["bitRate"] <= 0.78 * before["bitRate"] and e,
                               "the rate lowered", WAIT_S)
            self.assertEqual((lowered["codec"], lowered["encodedWidth"]), (before["codec"], before["encodedWidth"]))
        finally:
            self.relay_rate(0)
        cleared = wait_for(lambda: (e := self.engine(xid)) and e["bitRate"] == before["bitRate"] and e,
                           "the earlier rate", WAIT_S)
        pictures = self.shown(xid)["pictures"]
        wait_for(lambda: self.engine(xid)["frames"] > cleared["frames"], "frames encoded on", WAIT_S)
        wait_for(lambda: self.shown(xid)["pictures"] > pictures, "pictures shown on", WAIT_S)

    def relay_rate(self, kbit):
        self.relay.stdin.write(f"rate {kbit}\n")
        self.relay.stdin.flush()
        self.assertEqual(self.relay.stdout.readline().strip(), f"rate {kbit}")

    def test_06_a_surface_never_ready_is_flushed_by_each_watchdog_check(self):
        self.needs_window()
        primary = self.client_window(what="the primary window")["window"]
        window, xid = self.open_host_window("Quorvi never ready", "240x200+900+400")
        self.client.proxy_call(f"{self.sid}::win-{xid}", "keepSurfaceUnready", windowID=xid)
        self.host.call("holdHostEngine", windowID=xid, held=False)
        shown = wait_for(lambda: (w := self.shown(xid)) and w["watchdogFlushes"] >= 3 and w, "three watchdog flushes",
                         WAIT_S)
        self.assertEqual(shown["appKey"], f"{self.sid}::win-{xid}")
        self.assertEqual(self.shown(xid)["watchdogFlushes"], 3)
        self.close_host_window(window, xid)
        self.assertIsNotNone(self.shown(primary))

    def test_07_closing_the_second_window_on_the_host_leaves_the_primary_streaming(self):
        if not hasattr(self, "second"):
            self.skipTest("no second window")
        window, xid = self.second
        primary = self.client_window(lambda w: w["window"] != xid, "the primary window")
        self.close_host_window(window, xid)
        known = wait_for(lambda: (k := self.session()["knownWindows"]) and len(k) == 1 and k, "one window known",
                         WAIT_S)
        self.assertEqual(list(known), [str(primary["window"])])
        wait_for(lambda: self.shown(primary["window"])["pictures"] > primary["pictures"] + 5,
                 "the primary streaming on", WAIT_S)
        self.assertIsNone(self.shown(xid))
        self.assertEqual([e["window"] for e in self.engines()], [primary["window"]])

    def test_08_a_congestion_hint_lowers_the_rate_once_and_it_comes_back(self):
        self.needs_window()
        window = self.client_window(what="the primary window")["window"]
        before = self.engine(window)
        self.assertEqual(before["congestion"], 0, before)
        # What the core reports when a frame of the window finds the video queue full.
        event = {"type": "congestion_hint", "window_id": window}
        self.assertEqual(self.host.ask({"op": "control", "json": json.dumps(event)}), {"ok": True})
        self.assertEqual(self.host_calls(f"handleCongestion({window})"), 1)
        lowered = wait_for(lambda: (e := self.engine(window)) and e["congestion"] == 1 and e, "the level at 1", WAIT_S)
        self.assertLessEqual(lowered["bitRate"], 0.78 * before["bitRate"])
        self.assertEqual((lowered["codec"], lowered["encodedWidth"]), (before["codec"], before["encodedWidth"]))
        # One keyframe for the hint.
        wait_for(lambda: self.engine(window)["keyframes"] >= before["keyframes"] + 1, "the hint's keyframe", WAIT_S)
        # A step down 8 s after the hint.
        cleared = wait_for(lambda: (e := self.engine(window)) and e["congestion"] == 0 and e, "the level back at 0", 40)
        self.assertEqual(cleared["bitRate"], before["bitRate"])
        pictures = self.shown(window)["pictures"]
        wait_for(lambda: self.engine(window)["frames"] > cleared["frames"], "frames encoded on", WAIT_S)
        wait_for(lambda: self.shown(window)["pictures"] > pictures, "pictures shown on", WAIT_S)

    def test_09_stream_quality_low_with_hevc_then_auto_with_h264(self):
        self.needs_window()
        window = self.client_window(what="the primary window")["window"]
        # Wider than the long side that mode low allows.
        run(["xdotool", "windowsize", self.host_xid, "1040", "560"])
        wait_for(lambda: (e := self.engine(window)) and (e["encodedWidth"], e["encodedHeight"]) == (1040, 560),
                 "the engine at 1040x560", WAIT_S)

        def streams(codec, size, what):
            wait_for(lambda: (e := self.engine(window)) and (e["codec"], e["encodedWidth"], e["encodedHeight"]) ==
                     (codec, *size), what, WAIT_S)
            pictures = self.shown(window)["pictures"]
            wait_for(lambda: self.shown(window)["pictures"] > pictures, what + " shown", WAIT_S)
            self.colours_right(window, "the colours right in " + what)
        self.client.call("applyStreamQuality", session=self.sid, mode=4, preferHEVC=True)
        # The long side 960 pixels, the other scaled alike and even.
        streams("hevc", (960, 516), "HEVC at 960x516")
        self.client.call("applyStreamQuality", session=self.sid, mode=0, preferHEVC=False)
        streams("h264", (1040, 560), "H.264 at full size")

    def test_10_a_wide_area_link_lengthens_the_lead_and_a_local_one_shortens_it(self):
        self.needs_window()
        window = self.client_window(what="the primary window")["window"]

        def link(mode):
            event = {"type": "link_quality", "link_mode": mode, "rtt_ms": 20}
            self.assertEqual(self.client.ask({"op": "control", "session": self.sid, "json": json.dumps(event)}),
                             {"ok": True})
        link("wan_direct")
        wait_for(lambda: self.shown(window)["lead"] == 0.075, "a lead of 0.075 s", WAIT_S)
        link("lan")
        wait_for(lambda: self.shown(window)["lead"] == 0.038, "a lead of 0.038 s again", WAIT_S)

    def test_11_the_full_desktop_shows_at_half_its_pixels_like_the_host_screen(self):
        self.needs_window()
        self.client.call("openFullDesktop", session=self.sid)
        engine = wait_for(lambda: self.engine(DESKTOP_ID), "the desktop's engine", WAIT_S)
        self.assertEqual(engine["app"], "")
        desktop = wait_for(lambda: (w := self.shown(DESKTOP_ID)) and w["pictures"] > 0 and w,
                           "the desktop's client window", WAIT_S)
        # Advertised at twice its size, shown at half that.
        self.assertEqual((desktop["width"], desktop["height"]), (1280, 720))
        points = [(1280 * (2 * i + 1) // 10, 720 * (2 * j + 1) // 8) for i in range(5) for j in range(4)]

        def flat(shot, x, y):
            """Whether the picture is one colour around (x, y): there, neither the encoder's halved
            colour resolution nor its blocks change it (as they do on the shared window's title,
            shown active once the window is brought forward)."""
            return all(close_to(pixel(shot, x, y), pixel(shot, x + dx, y + dy))
                       for dx in range(-4, 5, 2) for dy in range(-4, 5, 2))

        def alike():
            host = screenshot(HOST_DISPLAY, "root")
            client = screenshot(CLIENT_DISPLAY, hex(self.shown(DESKTOP_ID)["xid"]))
            if not host or not client or client[:2] != (1280, 720):
                return None
            compared = [(x, y) for x, y in points if flat(host, x, y)]
            self.assertGreaterEqual(len(compared), 14, "too few flat points to compare")
            return all(close_to(pixel(host, x, y), pixel(client, x, y)) for x, y in compared)
        wait_for(alike, "the client's desktop like the host's at its flat points of 20", WAIT_S)

    def test_12_disconnecting_ends_the_streams_and_the_windows(self):
        if not hasattr(self, "client_xid"):
            self.skipTest("no window shown")
        self.client.call("disconnectSession", id=self.sid)
        wait_for(lambda: not self.client.client_windows(), "no client window left")
        wait_for(lambda: not self.engines(), "no host engine left")

    def test_13_a_host_quitting_mid_stream_leaves_the_client_idle_with_nothing_left(self):
        if not hasattr(self, "client_xid"):
            self.skipTest("no window shown")
        self.client.call("connectDevice", id=self.sid)
        wait_for(lambda: self.session().get("phase") == "connected", "the client connected again")
        self.client.call("openAppByBundleID", session=self.sid, bundleID=APP_ID)
        self.client_window(lambda w: w["pictures"] > 0, "the window streaming again")
        self.assertEqual(self.host.ask({"op": "quit"}), {"ok": True})
        wait_for(lambda: self.session().get("phase") == "idle", "the client idle once the host is gone")
        wait_for(lambda: not self.client.client_windows(), "no client window left")
        wait_for(lambda: not self.client.proxies(), "no proxy left")
        dump = self.client.dump()
        self.assertFalse([c for c in dump["proxyIPC"]["channels"] if c.startswith(self.sid + "::")], dump["proxyIPC"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
