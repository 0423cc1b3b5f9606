#!/usr/bin/python3
"""A remote application end to end (run under tests/app/support/xenv --wm --panel --second-display
1280x800): host A on the second desktop runs textsink and inputlog, each under an app id of its own
with a desktop entry and icon; client B on the first desktop (with tint2) dials A with the PIN and
opens them, each in a dock-proxy process of its own with its own taskbar entry. One pair of
applications in a network namespace of their own, each with its own folders and keyring; the
scenarios run in order, the endings last. Oracles: xprop, wmctrl, xdotool and `import -window` on
both desktops, the fixtures' lines, /proc, both hooks and the proxies' own.

QUORVI_TEST_SHOTS, when set, names a folder that keeps the client's desktop as tint2 showed it."""
import json
import os
import re
import shutil
import subprocess
import sys
import hashlib
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import NETNS_TOPOLOGY, HookedQuorvi, run, wait_for  # noqa: E402
from test_video_e2e import close_to, pixel, screenshot  # noqa: E402

TEXTSINK = os.environ.get("QUORVI_TEXTSINK", "")
INPUTLOG = os.environ.get("QUORVI_INPUTLOG", "")
DRAGSOURCE = os.environ.get("QUORVI_DRAGSOURCE", "")
XDSDROP = os.environ.get("QUORVI_XDSDROP", "")
DRAG_APP = "quorvi-remote-dragsource"
SESSION_ENV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "session_env")
CLIENT_DISPLAY = os.environ.get("DISPLAY", "")
HOST_DISPLAY = os.environ.get("XENV_SECOND_DISPLAY", "")
SHOTS = os.environ.get("QUORVI_TEST_SHOTS", "")
TEXT_APP = "quorvi-remote-textsink"
INPUT_APP = "quorvi-remote-inputlog"
SIZE = (640, 400)
# Every wait of the scenarios comes within this.
WAIT_S = 10


def x(display, *args):
    return run(["env", f"DISPLAY={display}", *args])


class Fixture:
    """A fixture program on the host's desktop whose output lines are kept as they come."""

    def __init__(self, test, args, env):
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        test.cleanups.append(self.process.kill)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def line(self, pattern, what, start=0):
        """The first line from `start` on matching `pattern` (a regular expression)."""
        return wait_for(lambda: next((m for l in self.lines[start:] if (m := re.match(pattern, l))), None), what,
                        WAIT_S)


class App(HookedQuorvi):
    """A hooked quorvi on one desktop, in the namespace, on a session bus and keyring of its own."""

    def __init__(self, test, display, namespace):
        super().__init__(test)
        self.env["DISPLAY"] = display
        self.prefix = ["ip", "netns", "exec", namespace, SESSION_ENV, "--keyring"]

    def launched(self):
        wait_for(lambda: "launched version=" in self.log(), "the launch line")
        wait_for(lambda: self.dump().get("ok"), "the hook")
        return self


def own_folder(root, program):
    """A copy of `program` in a folder of its own: the host counts a program in a shared
    application's folder as that application's, and the fixtures are built side by side."""
    folder = os.path.join(root, "programs", os.path.basename(program))
    os.makedirs(folder)
    return shutil.copy2(program, folder)


def entry(folder, app_id, icon, name):
    """A desktop entry of `app_id` naming its window instance and icon."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, app_id + ".desktop"), "w", encoding="utf-8") as out:
        out.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec=true\nIcon={icon}\n"
                  f"StartupWMClass={app_id}\n")


def geometry(display, window):
    """The window's top-left corner on the screen and its size."""
    out = x(display, "xdotool", "getwindowgeometry", "--shell", hex(window)).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def drag(display, start, end, steps=25):
    """The left button pressed at `start`, moved in steps to `end`, released there."""
    x(display, "xdotool", "mousemove", *map(str, start), "mousedown", "1")
    for i in range(1, steps + 1):
        x(display, "xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * i // steps),
          str(start[1] + (end[1] - start[1]) * i // steps))
        time.sleep(0.02)
    # A last few moves at the end: the target learns where the drop goes before the release.
    for dx in (1, 0, 1, 0):
        x(display, "xdotool", "mousemove", str(end[0] + dx), str(end[1]))
        time.sleep(0.05)
    x(display, "xdotool", "mouseup", "1")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def files_named(folder, name):
    return [os.path.join(d, name) for d, _, names in os.walk(folder) if name in names]


def wm_class(display, window):
    return x(display, "xprop", "-id", hex(window), "WM_CLASS").stdout


def cardinal(display, window, name):
    out = x(display, "xprop", "-id", hex(window), name).stdout
    found = re.search(r"=\s*(\d+)", out)
    return int(found.group(1)) if found else None


def client_list(display):
    out = x(display, "xprop", "-root", "_NET_CLIENT_LIST").stdout
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


@unittest.skipUnless(TEXTSINK and INPUTLOG and HOST_DISPLAY, "needs QUORVI_TEXTSINK, QUORVI_INPUTLOG and xenv --second-display")
class RemoteApplicationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cleanups = []
        spec = {"nodes": {"a": {"links": {"lan": ["10.81.0.1/24"]}}}}
        up = run(["/usr/bin/python3", NETNS_TOPOLOGY, "up", "--owner", str(os.getpid()), json.dumps(spec)])
        assert up.returncode == 0, up.stderr
        topology = json.loads(up.stdout)
        cls.cleanups.append(lambda: run(["/usr/bin/python3", NETNS_TOPOLOGY, "down", topology["id"]]))
        namespace = topology["namespaces"]["a"]
        cls.host = App(cls, HOST_DISPLAY, namespace)
        cls.client = App(cls, CLIENT_DISPLAY, namespace)
        # Each fixture application under an app id, entry and icon of its own on the host.
        applications = os.path.join(cls.host.env["XDG_DATA_HOME"], "applications")
        icons = os.path.join(cls.host.root, "icons")
        os.makedirs(icons)
        cls.icon_colour = {TEXT_APP: (208, 48, 48), INPUT_APP: (48, 160, 64), DRAG_APP: (48, 64, 200)}
        for app_id, name in ((TEXT_APP, "Text Sink"), (INPUT_APP, "Input Log"), (DRAG_APP, "Drag Source")):
            icon = os.path.join(icons, app_id + ".png")
            run(["convert", "-size", "64x64", "xc:rgb" + str(cls.icon_colour[app_id]).replace(" ", ""), icon])
            entry(applications, app_id, icon, name)
        fixture_env = dict(os.environ, DISPLAY=HOST_DISPLAY, RESOURCE_NAME=TEXT_APP)
        cls.textsink = Fixture(cls, [own_folder(cls.host.root, TEXTSINK)], fixture_env)
        cls.text_window = int(cls.textsink.line(r"ready (0x[0-9a-f]+)", "textsink's window").group(1), 16)
        x(HOST_DISPLAY, "xdotool", "windowsize", "--sync", hex(cls.text_window), *map(str, SIZE))
        x(HOST_DISPLAY, "xdotool", "windowmove", "--sync", hex(cls.text_window), "60", "60")
        cls.inputlog = Fixture(cls, [own_folder(cls.host.root, INPUTLOG), "--class", INPUT_APP, "--title", "inputlog",
                                     "--geometry", f"{SIZE[0]}x{SIZE[1]}+660+300"], dict(os.environ, DISPLAY=HOST_DISPLAY))
        cls.input_window = int(cls.inputlog.line(r"mapped (0x[0-9a-f]+)", "inputlog's window").group(1), 16)
        # ü and ß on keys of their own on the client's keyboard: xdotool then types them as they are
        # instead of rebinding a key for each, which a toolkit may read after the binding is gone.
        spare = [line.split()[1] for line in x(CLIENT_DISPLAY, "xmodmap", "-pke").stdout.splitlines()
                 if re.fullmatch(r"keycode\s+\d+\s*=\s*", line)]
        for keycode, keysym in zip(spare[-2:], ("udiaeresis", "ssharp")):
            x(CLIENT_DISPLAY, "xmodmap", "-e", f"keycode {keycode} = {keysym}")
        cls.host.start().launched()
        cls.client.start().launched()

    @classmethod
    def addCleanup(cls, fn, *args):  # the apps' cleanups, run at the class's end
        cls.cleanups.append(lambda: fn(*args))

    @classmethod
    def tearDownClass(cls):
        for fn in reversed(cls.cleanups):
            fn()

    def needs(self, name):
        if not hasattr(type(self), name):
            self.skipTest(f"an earlier scenario left no {name}")

    def session(self):
        return next((s for s in self.client.dump()["sessions"] if s["id"] == self.sid), None) or {}

    def proxy_of(self, app_id):
        return next((p for p in self.client.proxies() if p["appKey"] == f"{self.sid}::{app_id}"), None)

    def window_of(self, app_id, predicate=lambda w: True, what=None):
        """The visible proxy window of the app id, once it shows video."""
        key = f"{self.sid}::{app_id}"
        return wait_for(lambda: next((w for w in self.client.client_windows()
                                      if w["appKey"] == key and w["visible"] and w["pictures"] > 0 and predicate(w)),
                                     None), what or f"the proxy window of {app_id}", WAIT_S)

    def remote_window(self, window_id, predicate=lambda w: True, what=None):
        """The visible proxy window of the host's window, once it shows video."""
        return wait_for(lambda: next((w for w in self.client.client_windows()
                                      if w["window"] == window_id and w["visible"] and w["pictures"] > 0 and predicate(w)),
                                     None), what or f"the proxy window of host window {window_id}", WAIT_S)

    def engines(self):
        return self.host.dump()["engines"]

    def host_and_dial(self):
        self.host.call("toggleHostService")
        self.host.call("confirmAntiFraudWarning", dontShowAgain=False)
        fields = self.host.ask({"op": "dump", "secrets": True})["fields"]
        self.assertTrue(fields["isHostRunning"], fields["statusLog"])
        self.client.call("addOrUpdateDevice", **({"id": self.sid} if hasattr(type(self), "sid") else {}),
                         alias="Host A", target="127.0.0.1", port=fields["hostPort"], savedPassword=fields["hostPIN"])
        sid = self.client.dump()["deviceBook"]["devices"][0]["id"]
        type(self).sid = sid
        self.client.call("connectDevice", id=sid)
        wait_for(lambda: self.session().get("phase") == "connected", "the client connected", WAIT_S)

    def test_01_open_a_process_of_its_own_with_the_apps_class_icon_and_pixels(self):
        self.host_and_dial()
        self.client.call("openAppByBundleID", session=self.sid, bundleID=TEXT_APP)
        window = self.window_of(TEXT_APP, lambda w: (w["width"], w["height"]) == SIZE, "a 640x400 proxy window")
        proxy = self.proxy_of(TEXT_APP)
        # A process of its own, started by the client application (whose window is the main panel).
        client_pid = self.client_pid()
        self.assertNotEqual(proxy["pid"], client_pid)
        with open(f"/proc/{proxy['pid']}/cmdline", "rb") as f:
            words = f.read().decode().split("\0")
        self.assertIn("--dock-proxy", words)
        self.assertTrue(any(f"{self.sid}::{TEXT_APP}" in w for w in words), words)
        self.assertEqual(proxy["generation"], 1)
        self.assertRegex(proxy["identity"], r"^quorvi-proxy-.+-g1$")
        xid = window["xid"]
        type(self).text_xid = xid
        wait_for(lambda: xid in client_list(CLIENT_DISPLAY), "the proxy window in _NET_CLIENT_LIST", WAIT_S)
        self.assertIn(f'"{proxy["identity"]}"', wm_class(CLIENT_DISPLAY, xid))
        self.assertEqual(cardinal(CLIENT_DISPLAY, xid, "_NET_WM_PID"), proxy["pid"])
        icon = x(CLIENT_DISPLAY, "xprop", "-id", hex(xid), "-len", "8", "_NET_WM_ICON").stdout
        self.assertRegex(icon, r"Icon \((\d+) x \1\)")
        # The main panel keeps the application's class.
        listed = x(CLIENT_DISPLAY, "wmctrl", "-lxp").stdout
        panels = [l for l in listed.splitlines() if l.split()[2] == str(client_pid)]
        self.assertTrue(panels and all("quorvi.quorvi" in l for l in panels), (client_pid, listed))
        # The proxy window shows the host's window: its pixels like A's at the same points (below
        # the hover bar along the top).
        points = [(SIZE[0] // 2, SIZE[1] // 2), (40, SIZE[1] - 40), (SIZE[0] - 40, SIZE[1] - 40), (SIZE[0] - 40, 80)]
        seen = {}

        def alike():
            # In front: another proxy window opening may come over it.
            x(CLIENT_DISPLAY, "xdotool", "windowactivate", "--sync", hex(xid))
            here, there = screenshot(CLIENT_DISPLAY, hex(xid)), screenshot(HOST_DISPLAY, hex(self.text_window))
            if not here or not there:
                return None
            seen["pixels"] = [(pixel(here, *p), pixel(there, *p)) for p in points]
            return all(close_to(a, b) for a, b in seen["pixels"])
        try:
            wait_for(alike, "the proxy window's pixels like the host window's", WAIT_S)
        except AssertionError:
            print(seen, file=sys.stderr)
            raise
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            x(CLIENT_DISPLAY, "import", "-window", "root", os.path.join(SHOTS, "client-taskbar.png"))

    def client_pid(self):
        """The client application's own process: the parent of its proxies."""
        proxy = wait_for(lambda: self.client.proxies(), "a proxy of the client", WAIT_S)[0]
        with open(f"/proc/{proxy['pid']}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])

    def test_02_typing_on_the_client_reaches_the_hosts_text_field(self):
        self.needs("text_xid")
        x(CLIENT_DISPLAY, "xdotool", "windowactivate", "--sync", hex(self.text_xid))
        wait_for(lambda: self.window_of(TEXT_APP)["key"], "the proxy window the key window", WAIT_S)
        # A click in the text field first, as a user's: the host's window takes the focus.
        x(CLIENT_DISPLAY, "xdotool", "mousemove", "--window", hex(self.text_xid), "100", "30", "click", "1")
        wait_for(lambda: x(HOST_DISPLAY, "xdotool", "getwindowfocus").stdout.strip() == str(self.text_window),
                 "the host's text field focused", WAIT_S)
        start = len(self.textsink.lines)
        x(CLIENT_DISPLAY, "xdotool", "type", "--delay", "40", "hello Grüße")
        try:
            self.textsink.line(r'text "hello Grüße"$', "the typed text on the host", start)
        except AssertionError:
            print(self.textsink.lines, [c for c in self.host.dump()["calls"] if "Input" in c][-20:],
                  self.host.log()[-3000:], file=sys.stderr)
            raise
        start = len(self.textsink.lines)
        x(CLIENT_DISPLAY, "xdotool", "key", "ctrl+a", "BackSpace")
        self.textsink.line(r'text ""$', "the text field emptied", start)

    def test_03_a_second_app_gets_a_process_and_class_of_its_own_and_takes_clicks_and_the_wheel(self):
        self.needs("text_xid")
        self.client.call("openAppByBundleID", session=self.sid, bundleID=INPUT_APP)
        window = self.remote_window(self.input_window, lambda w: (w["width"], w["height"]) == SIZE)
        text = self.proxy_of(TEXT_APP)
        inputs = next(p for p in self.client.proxies() if p["appKey"] == window["appKey"])
        self.assertNotEqual(text["pid"], inputs["pid"])
        self.assertNotEqual(text["identity"], inputs["identity"])
        xid = window["xid"]
        type(self).input_xid = xid
        self.assertIn(f'"{inputs["identity"]}"', wm_class(CLIENT_DISPLAY, xid))
        x(CLIENT_DISPLAY, "xdotool", "windowactivate", "--sync", hex(xid))
        start = len(self.inputlog.lines)
        x(CLIENT_DISPLAY, "xdotool", "mousemove", "--window", hex(xid), "123", "77", "click", "1")
        press = self.inputlog.line(r"button press 1 x=(\d+) y=(\d+)", "the click on the host", start)
        self.assertLessEqual(abs(int(press.group(1)) - 123), 1, press.group(0))
        self.assertLessEqual(abs(int(press.group(2)) - 77), 1, press.group(0))
        self.inputlog.line(r"focus in", "the host window focused", 0)
        start = len(self.inputlog.lines)
        x(CLIENT_DISPLAY, "xdotool", "click", "4")
        self.inputlog.line(r"button press 4 ", "the wheel up as button 4", start)
        x(CLIENT_DISPLAY, "xdotool", "click", "5")
        self.inputlog.line(r"button press 5 ", "the wheel down as button 5", start)

    def test_04_closing_one_proxy_window_stops_its_engine_and_opening_again_brings_it_back(self):
        self.needs("input_xid")
        x(CLIENT_DISPLAY, "wmctrl", "-ic", hex(self.input_xid))
        try:
            wait_for(lambda: not [e for e in self.engines() if e["window"] == self.input_window],
                     "the host's engine of the closed window stopped", WAIT_S)
        except AssertionError:
            print(self.engines(), self.client.proxies(), self.client.client_windows(), self.input_xid,
                  x(CLIENT_DISPLAY, "wmctrl", "-lxp").stdout, self.client.log()[-4000:], file=sys.stderr)
            raise
        pictures = self.window_of(TEXT_APP)["pictures"]
        x(HOST_DISPLAY, "xdotool", "windowactivate", hex(self.text_window))
        x(HOST_DISPLAY, "xdotool", "type", "--window", hex(self.text_window), "go")
        wait_for(lambda: self.window_of(TEXT_APP)["pictures"] > pictures, "the other window streaming on", WAIT_S)
        self.client.call("openAppByBundleID", session=self.sid, bundleID=INPUT_APP)
        self.remote_window(self.input_window, what="the closed window back")

    def test_05_opening_the_app_with_the_main_panel_in_front_activates_its_proxy(self):
        self.needs("text_xid")
        panel_pid = self.client_pid()

        def panel_active():
            active = x(CLIENT_DISPLAY, "xdotool", "getactivewindow").stdout.strip()
            return active and cardinal(CLIENT_DISPLAY, int(active), "_NET_WM_PID") == panel_pid
        # A second start brings the main panel forward (again, when the last open's retries took
        # the focus back to its proxy meanwhile).
        asked = {"at": 0.0}

        def panel_in_front():
            if panel_active():
                return True
            if time.monotonic() - asked["at"] > 1.5:
                asked["at"] = time.monotonic()
                self.assertEqual(self.client.run_again().returncode, 0)
            return False
        wait_for(panel_in_front, "the main panel in front", WAIT_S)
        self.client.call("openAppByBundleID", session=self.sid, bundleID=TEXT_APP)
        xid = self.window_of(TEXT_APP)["xid"]
        wait_for(lambda: x(CLIENT_DISPLAY, "xdotool", "getactivewindow").stdout.strip() == str(xid),
                 "the proxy window active", WAIT_S)
        # The proxy's own command for the main panel brings it forward.
        x(CLIENT_DISPLAY, "xdotool", "key", "ctrl+0")
        wait_for(panel_active, "the main panel in front after the proxy's command", WAIT_S)

    @unittest.skipUnless(DRAGSOURCE, "needs QUORVI_DRAGSOURCE")
    def test_06_a_file_dropped_on_the_proxy_window_reaches_the_host(self):
        self.needs("text_xid")
        a_txt = os.path.join(self.client.root, "a.txt")
        with open(a_txt, "wb") as f:
            f.write(os.urandom(48 * 1024))
        source = Fixture(self, [DRAGSOURCE, "--file", a_txt], dict(os.environ, DISPLAY=CLIENT_DISPLAY))
        source_window = int(source.line(r"ready (0x[0-9a-f]+)", "dragsource's window").group(1), 16)
        x(CLIENT_DISPLAY, "xdotool", "windowmove", "--sync", hex(source_window), "1200", "80")
        x(CLIENT_DISPLAY, "xdotool", "windowactivate", "--sync", hex(self.text_xid))
        sx, sy, sw, sh = geometry(CLIENT_DISPLAY, source_window)
        px, py, pw, ph = geometry(CLIENT_DISPLAY, self.text_xid)
        drag(CLIENT_DISPLAY, (sx + sw // 2, sy + sh // 2), (px + pw // 2, py + ph // 2))
        source.line(r"drag ended", "the drag ended")
        inbox = os.path.join(self.host.env["XDG_RUNTIME_DIR"], "quorvi-inbox")
        arrived = wait_for(lambda: [f for f in files_named(inbox, "a.txt") if sha256(f) == sha256(a_txt)],
                           "a.txt in the host's inbox", WAIT_S)
        self.assertTrue(arrived)
        # Each status line goes to the log as well (the status shows the last one).
        wait_for(lambda: "Pasted dropped file(s): a.txt" in self.host.log(),
                 "the host's status line naming the pasted file", WAIT_S)
        source.process.kill()

    @unittest.skipUnless(DRAGSOURCE and XDSDROP, "needs QUORVI_DRAGSOURCE and QUORVI_XDSDROP")
    def test_07_a_file_dragged_out_of_the_proxy_window_lands_where_it_is_dropped(self):
        self.needs("text_xid")
        b_bin = os.path.join(self.host.root, "b.bin")
        with open(b_bin, "wb") as f:
            f.write(os.urandom(96 * 1024))
        host_source = Fixture(self, [own_folder(self.host.root, DRAGSOURCE), "--file", b_bin],
                              dict(os.environ, DISPLAY=HOST_DISPLAY, RESOURCE_NAME=DRAG_APP))
        source_window = int(host_source.line(r"ready (0x[0-9a-f]+)", "the host's dragsource").group(1), 16)
        x(HOST_DISPLAY, "xdotool", "windowsize", "--sync", hex(source_window), "400", "300")
        self.client.call("openAppByBundleID", session=self.sid, bundleID=DRAG_APP)
        proxy = self.remote_window(source_window, what="the dragsource's proxy window")
        for no_xds in (False, True):
            with self.subTest(no_xds=no_xds):
                folder = os.path.join(self.client.root, f"dropped-{int(no_xds)}")
                os.makedirs(folder)
                target = Fixture(self, [XDSDROP, "--dir", folder] + (["--no-xds"] if no_xds else []),
                                 dict(os.environ, DISPLAY=CLIENT_DISPLAY))
                target_window = int(target.line(r"ready (0x[0-9a-f]+)", "xdsdrop's window").group(1), 16)
                x(CLIENT_DISPLAY, "xdotool", "windowmove", "--sync", hex(target_window), "1300", "500")
                x(CLIENT_DISPLAY, "xdotool", "windowactivate", "--sync", hex(proxy["xid"]))
                px, py, pw, ph = geometry(CLIENT_DISPLAY, proxy["xid"])
                tx, ty, tw, th = geometry(CLIENT_DISPLAY, target_window)
                start, end = (px + pw // 2, py + ph // 2), (tx + tw // 2, ty + th // 2)
                started = len(host_source.lines)
                x(CLIENT_DISPLAY, "xdotool", "mousemove", *map(str, start), "mousedown", "1")
                for i in range(1, 6):
                    x(CLIENT_DISPLAY, "xdotool", "mousemove", str(start[0] + 4 * i), str(start[1]))
                    time.sleep(0.05)
                host_source.line(r"drag started", "the drag started on the host", started)
                rows = []

                def hud_row():
                    answer = self.client.proxy_ask(self.proxy_pid(proxy["appKey"]), {"op": "dump"})
                    rows.extend(r for r in answer.get("hudRows", []) if r["filename"] == "b.bin")
                    return rows
                for i in range(1, 21):
                    x(CLIENT_DISPLAY, "xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * i // 20),
                      str(start[1] + (end[1] - start[1]) * i // 20))
                    hud_row()
                    time.sleep(0.03)
                target.line(r"enter ", "the drag entering xdsdrop")
                for dx in (1, 0, 1, 0):
                    x(CLIENT_DISPLAY, "xdotool", "mousemove", str(end[0] + dx), str(end[1]))
                    time.sleep(0.05)
                x(CLIENT_DISPLAY, "xdotool", "mouseup", "1")
                # A file still arriving is saved straight into xdsdrop's folder; one that has
                # arrived already goes as its URI, as it does to a target without the direct save.
                placed = os.path.join(folder, "b.bin")

                def landed():
                    uris = [urllib.parse.unquote(urllib.parse.urlparse(m.group(1)).path)
                            for line in target.lines if (m := re.match(r"uri (file://\S+)", line))]
                    downloads = os.path.join(self.client.env["HOME"], "Downloads")
                    candidates = ([] if no_xds else [placed]) + uris + files_named(downloads, "b.bin")
                    return [p for p in candidates if os.path.isfile(p) and sha256(p) == sha256(b_bin)]
                try:
                    wait_for(landed, "b.bin's bytes where it was dropped", WAIT_S)
                except AssertionError:
                    print(target.lines, host_source.lines, rows, file=sys.stderr)
                    raise
                if any(line.startswith("name ") for line in target.lines):
                    self.assertEqual(sha256(placed), sha256(b_bin))
                target.process.kill()
        host_source.process.kill()

    def proxy_pid(self, app_key):
        return next((p["pid"] for p in self.client.proxies() if p["appKey"] == app_key), 0)

    def test_08_the_host_stopping_ends_the_clients_proxies(self):
        self.needs("text_xid")
        pids = [p["pid"] for p in self.client.proxies()]
        self.assertTrue(pids)
        self.host.call("toggleHostService")
        wait_for(lambda: not self.client.proxies(), "no proxy left on the client", WAIT_S)
        wait_for(lambda: not [p for p in pids if os.path.exists(f"/proc/{p}")], "the proxy processes ended", WAIT_S)
        wait_for(lambda: not [w for w in client_list(CLIENT_DISPLAY) if w in (self.text_xid, getattr(self, "input_xid", 0))],
                 "the proxy windows gone", WAIT_S)

    def test_09_the_client_quitting_leaves_no_proxy_entry_or_cache(self):
        self.needs("text_xid")
        self.host_and_dial()
        self.client.call("openAppByBundleID", session=self.sid, bundleID=TEXT_APP)
        self.window_of(TEXT_APP, what="the proxy window again")
        pids = [p["pid"] for p in self.client.proxies()]
        applications = os.path.join(self.client.env["XDG_DATA_HOME"], "applications")
        self.assertTrue([n for n in os.listdir(applications) if n.startswith("quorvi-proxy-")])
        self.assertEqual(self.client.ask({"op": "quit"}), {"ok": True})
        wait_for(lambda: not [p for p in pids if os.path.exists(f"/proc/{p}")], "no proxy process left", WAIT_S)
        wait_for(lambda: not [n for n in os.listdir(applications) if n.startswith("quorvi-proxy-")],
                 "no proxy desktop entry left", WAIT_S)
        cache = os.path.join(self.client.env["XDG_CACHE_HOME"], "quorvi", "DockProxies")
        wait_for(lambda: not os.path.exists(cache), "no proxy cache left", WAIT_S)


if __name__ == "__main__":
    unittest.main(verbosity=2)
