#!/usr/bin/python3
"""Real dock-proxy processes on a display of their own (Xvfb, openbox, tint2): the proxy harness
(the real manager, server and launcher) starts quorvi --dock-proxy, plays the bars fixture to it
and the X tools look at what each proxy shows and how the window manager sees it."""
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

PARENT = os.environ["QUORVI_PROXY_PARENT"]
BARS = os.path.join(os.environ["QUORVI_SOURCE_DIR"], "tests/app/fixtures/video/bars-h264.packets")
DEADLINE_S = 30


def wait_for(predicate, what, deadline_s=DEADLINE_S):
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"waited {deadline_s} s for {what}")


def run(args):
    return subprocess.run(args, capture_output=True, text=True, timeout=DEADLINE_S).stdout


def windows_named(name):
    return run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"]).split()


def describe_windows(name):
    """Every window of that name, shown or not, with its map state and window manager state."""
    described = []
    for window in run(["xdotool", "search", "--name", f"^{name}$"]).split():
        state = next((line.split(":", 1)[1].strip() for line in run(["xwininfo", "-id", window]).splitlines()
                      if "Map State" in line), "?")
        described.append(f"{window} {state} pid {prop(window, '_NET_WM_PID')} {prop(window, 'WM_CLASS')} "
                         f"{prop(window, '_NET_WM_STATE')} {prop(window, 'WM_STATE')}")
    return described or "none"


def prop(window, name):
    out = run(["xprop", "-id", window, name])
    return out.split("=", 1)[1].strip() if "=" in out else None


def geometry(window):
    info = run(["xwininfo", "-id", window])
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return int(values.get("Width", 0)), int(values.get("Height", 0))


def origin(window):
    """The top-left corner of the window's own area on the screen."""
    info = run(["xwininfo", "-id", window])
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return int(values.get("Absolute upper-left X", -1)), int(values.get("Absolute upper-left Y", -1))


def press_keys(combination):
    """The keys pressed and released on the X server's keyboard, into the focused window (the test
    activates it first). Not `key --window`: xdotool then checks the focus before each event, and
    once the keys' own action has moved the focus away (a minimise, a quit) the releases go as
    synthetic events to the window while the presses stay down on the server, repeating into
    whatever window is focused next."""
    subprocess.run(["xdotool", "key", combination], check=True, timeout=DEADLINE_S)


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=DEADLINE_S)


def size_of(window):
    info = run(["xwininfo", "-id", window])
    values = dict(line.strip().partition(":")[::2] for line in info.splitlines() if ":" in line)
    return int(values["Width"].strip()), int(values["Height"].strip())


def resized_packets(path, width, height, into):
    """The fixture's packets advertising another size (the pictures are the same)."""
    data = open(path, "rb").read()
    out = bytearray()
    at = 0
    while at + 14 <= len(data):
        length = int.from_bytes(data[at + 10:at + 14], "big")
        header = bytearray(data[at:at + 14])
        header[6:8] = width.to_bytes(2, "big")
        header[8:10] = height.to_bytes(2, "big")
        out += header + data[at + 14:at + 14 + length]
        at += 14 + length
    with open(into, "wb") as f:
        f.write(out)
    return into


def spec(window_id, title, kind=0, parent=0, rel=(0, 0), size=(0, 0)):
    """A window description as the application sends it."""
    return {"kind": "windowTopologyItem",
            "windowSpec": {"windowID": window_id, "title": title, "kind": kind, "parentWindowID": parent,
                           "relX": rel[0], "relY": rel[1], "width": size[0], "height": size[1],
                           "isOverlayPreview": False, "suggestedOriginX": 220, "suggestedOriginY": 200}}


def colours(window):
    """The distinct colours of the window's picture (a screenshot by ImageMagick's import)."""
    data = subprocess.run(["import", "-window", window, "ppm:-"], capture_output=True, timeout=DEADLINE_S).stdout
    parts = data.split(b"\n", 3)  # P6, size, depth, pixels
    pixels = parts[3]
    return {pixels[i:i + 3] for i in range(0, len(pixels) - 2, 3 * 7)}


def _pid_of(window):
    return int(prop(window, "_NET_WM_PID"))


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Harness:
    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="quorvi-proxy-x11-")
        env = dict(os.environ, XDG_CACHE_HOME=self.root + "/cache", XDG_DATA_HOME=self.root + "/data",
                   XDG_STATE_HOME=self.root + "/state")
        self.process = subprocess.Popen([PARENT], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                        text=True, bufsize=1)
        self.events = []
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        test.addCleanup(self.close)

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))

    def send(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()

    def find(self, predicate, what):
        """The first event so far or to come that matches."""
        deadline = time.monotonic() + DEADLINE_S
        index = 0
        while True:
            while index < len(self.events):
                if predicate(self.events[index]):
                    return self.events[index]
                index += 1
            try:
                self.events.append(self.lines.get(timeout=max(0.0, deadline - time.monotonic())))
            except queue.Empty:
                raise AssertionError(f"no {what}")

    def event(self, name, app_key, generation=None):
        return self.find(lambda e: e.get("event") == name and e.get("appKey") == app_key and
                         (generation is None or e.get("generation") == generation), f"{name} of {app_key}")

    def messages(self, kind):
        self.drain()
        return [e for e in self.events if e.get("event") == "message" and e["message"].get("kind") == kind]

    def drained_events(self):
        self.drain()
        return self.events

    def drain(self):
        while True:
            try:
                self.events.append(self.lines.get_nowait())
            except queue.Empty:
                return

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=DEADLINE_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


class ProxyWindowTest(unittest.TestCase):
    def start_proxy(self, harness, app_key, title, window_id=7, packets=BARS):
        harness.send(op="ensure", appKey=app_key, title=title)
        pid = harness.event("connected", app_key)["pid"]
        harness.send(op="play", appKey=app_key, windowID=window_id, packets=packets)
        try:
            window = wait_for(lambda: (windows_named(title) or [None])[0], f"a window {title}")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; windows of that name: {describe_windows(title)}; "
                                 f"proxy events: {harness.drained_events()}") from None
        return pid, window

    def test_a_proxy_window_shows_the_bars_under_its_launchs_class(self):
        harness = Harness(self)
        pid, window = self.start_proxy(harness, "A1B2::win-42", "Notes")
        self.assertEqual(prop(window, "WM_CLASS"),
                         '"quorvi-proxy-A1B2__win-42-g1", "quorvi-proxy-A1B2__win-42-g1"')
        self.assertEqual(prop(window, "_NET_WM_PID"), str(pid))
        self.assertEqual(prop(window, "_GTK_APPLICATION_ID"), '"quorvi-proxy-A1B2__win-42-g1"')
        self.assertEqual(prop(window, "_KDE_NET_WM_DESKTOP_FILE"), '"quorvi-proxy-A1B2__win-42-g1.desktop"')
        wait_for(lambda: geometry(window) == (320, 200), "the window at the video's 320x200 points")
        # The bars: many colours, not one blank surface.
        wait_for(lambda: len(colours(window)) >= 6, "the bars in the window")
        harness.find(lambda e: e.get("event") == "done" and e.get("op") == "play", "the end of the play")

        # The same video advertising a larger size: the window follows it, still showing the bars.
        larger = resized_packets(BARS, 800, 500, os.path.join(harness.root, "bars-800x500.packets"))
        harness.send(op="play", appKey="A1B2::win-42", windowID=7, packets=larger)
        wait_for(lambda: geometry(window) == (400, 250), "the window at 400x250 points")
        wait_for(lambda: len(colours(window)) >= 6, "the bars in the larger window")

    def test_a_window_closed_by_the_user_is_reported_once_and_the_proxy_lives(self):
        harness = Harness(self)
        pid, window = self.start_proxy(harness, "s::k", "Mail")
        subprocess.run(["wmctrl", "-i", "-c", window], check=True, timeout=DEADLINE_S)
        wait_for(lambda: not windows_named("Mail"), "the window to close")
        harness.find(lambda e: e.get("event") == "message" and e["message"].get("kind") == "windowClosedByUser",
                     "windowClosedByUser")
        harness.find(lambda e: e.get("event") == "done" and e.get("op") == "play", "the end of the play")
        self.assertEqual(len(harness.messages("windowClosedByUser")), 1)
        self.assertTrue(alive(pid))
        self.assertEqual([e for e in harness.events if e.get("event") == "closeRequested"], [])
        # The video that went on after the close was dropped: no window came back.
        self.assertEqual(windows_named("Mail"), [])

        # focusWindows lifts the close: the next packets bring the window back, active. The proxy
        # has shown a window before, so a window waits for its description, as the application
        # sends it.
        harness.send(op="control", appKey="s::k", message=spec(7, "Mail"))
        harness.send(op="control", appKey="s::k", message={"kind": "focusWindows", "targetPID": 0})
        harness.send(op="play", appKey="s::k", windowID=7, packets=BARS)
        back = wait_for(lambda: (windows_named("Mail") or [None])[0], "the window back")
        wait_for(lambda: run(["xdotool", "getactivewindow"]).strip() == back, "the window active")

    def test_a_popover_hangs_from_its_parent_off_the_taskbar_and_follows_it(self):
        harness = Harness(self)
        _, parent = self.start_proxy(harness, "s::k", "Mail")
        wait_for(lambda: geometry(parent) == (320, 200), "the parent at 320x200")
        harness.send(op="control", appKey="s::k", message=spec(8, "Menu", kind=2, parent=7, rel=(40, 30), size=(100, 60)))
        harness.send(op="play", appKey="s::k", windowID=8, packets=BARS)
        popover = wait_for(lambda: (windows_named("Menu") or [None])[0], "the popover")
        state = prop(popover, "_NET_WM_STATE") or ""
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)
        transient_for = run(["xprop", "-id", popover, "WM_TRANSIENT_FOR"]).rsplit("#", 1)[-1].strip()
        self.assertEqual(int(transient_for, 16), int(parent))

        def hangs_from_parent():
            px, py = origin(parent)
            return origin(popover) == (px + 40, py + 30)

        wait_for(hangs_from_parent, "the popover at its parent's top-left corner plus (40, 30)")
        before = origin(parent)
        subprocess.run(["xdotool", "windowmove", parent, str(before[0] + 150), str(before[1] + 60)], check=True,
                       timeout=DEADLINE_S)
        wait_for(lambda: origin(parent) != before, "the parent moved")
        wait_for(hangs_from_parent, "the popover following its parent")

    def test_hide_others_minimises_the_other_applications_and_show_all_from_the_menu_restores_them(self):
        # The full desktop's shortcut capture off: its Ctrl+Alt+H is then the menu's, not the host's.
        config = tempfile.mkdtemp(prefix="quorvi-proxy-config-")
        self.addCleanup(shutil.rmtree, config, True)
        with open(os.path.join(config, "proxy-settings.json"), "w") as f:
            json.dump({"quorvi.fullDesktopCaptureSystemShortcuts": False}, f)
        previous = os.environ.get("QUORVI_CONFIG_DIR")
        os.environ["QUORVI_CONFIG_DIR"] = config
        self.addCleanup(lambda: os.environ.pop("QUORVI_CONFIG_DIR") if previous is None
                        else os.environ.__setitem__("QUORVI_CONFIG_DIR", previous))
        harness = Harness(self)
        # The first shows a full desktop 800 points wide: its hover bar's title starts 12 points
        # into the centred bar (no leading button).
        wide = resized_packets(BARS, 1600, 1000, os.path.join(harness.root, "bars-1600x1000.packets"))
        _, first = self.start_proxy(harness, "s::one", "First", window_id=0x7FFFFF00, packets=wide)
        wait_for(lambda: geometry(first) == (800, 500), "the first window at 800x500 points")
        _, second = self.start_proxy(harness, "s::two", "Second")

        def hidden(window):
            return "_NET_WM_STATE_HIDDEN" in (prop(window, "_NET_WM_STATE") or "")

        subprocess.run(["xdotool", "windowactivate", "--sync", first], check=True, timeout=DEADLINE_S)
        press_keys("ctrl+alt+h")
        wait_for(lambda: hidden(second), "the other proxy's window minimised")
        self.assertFalse(hidden(first))

        # The menu from the hover bar's title (at least 40 points wide from 12 points into the bar):
        # Show All is its fourth item.
        x, y = origin(first)
        width, _ = geometry(first)
        bar_x = (width - min(520, max(396, 0.62 * width))) / 2
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + 60)], check=True, timeout=DEADLINE_S)
        subprocess.run(["xdotool", "mousemove", str(int(x + bar_x + 32)), str(y + 20), "click", "1"],
                       check=True, timeout=DEADLINE_S)
        wait_for(lambda: run(["xdotool", "search", "--onlyvisible", "--pid", str(_pid_of(first)), "--class", ""])
                 .split().__len__() > 1, "the menu open")
        subprocess.run(["xdotool", "key", "Down", "Down", "Down", "Down", "Return"], check=True, timeout=DEADLINE_S)
        wait_for(lambda: not hidden(second), "the other proxy's window back")

    def test_two_proxies_are_listed_by_pid_and_class(self):
        harness = Harness(self)
        first, _ = self.start_proxy(harness, "s::one", "First")
        second, _ = self.start_proxy(harness, "s::two", "Second")
        listing = run(["wmctrl", "-lxp"]).splitlines()

        def listed(pid, wm_class):
            return any(line.split()[2] == str(pid) and line.split()[3] == f"{wm_class}.{wm_class}" for line in listing)

        self.assertTrue(listed(first, "quorvi-proxy-s__one-g1"), listing)
        self.assertTrue(listed(second, "quorvi-proxy-s__two-g2"), listing)

    def test_a_badge_is_drawn_into_the_windows_icon(self):
        harness = Harness(self)
        _, window = self.start_proxy(harness, "s::k", "Mail")
        plain = wait_for(lambda: prop(window, "_NET_WM_ICON"), "the window's icon")
        harness.send(op="badge", appKey="s::k", value="3")
        badged = wait_for(lambda: (lambda icon: icon if icon and icon != plain else None)(prop(window, "_NET_WM_ICON")),
                          "the badged icon")
        harness.send(op="badge", appKey="s::k", value="")
        wait_for(lambda: prop(window, "_NET_WM_ICON") == plain, "the icon without its badge")
        self.assertNotEqual(badged, plain)

    def test_ctrl_q_quits_with_one_close_request(self):
        harness = Harness(self)
        pid, window = self.start_proxy(harness, "s::k", "Mail")
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=DEADLINE_S)
        press_keys("ctrl+q")
        harness.event("exited", "s::k", 1)
        harness.event("closeRequested", "s::k")
        harness.drain()
        self.assertEqual(len([e for e in harness.events if e.get("event") == "closeRequested"]), 1)

    def test_ctrl_0_asks_for_the_main_panel_and_ctrl_m_minimises(self):
        harness = Harness(self)
        pid, window = self.start_proxy(harness, "s::k", "Mail")
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=DEADLINE_S)
        press_keys("ctrl+0")
        harness.find(lambda e: e.get("event") == "mainPanel", "the main panel request")
        press_keys("ctrl+m")
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in (prop(window, "_NET_WM_STATE") or ""), "the window minimised")
        self.assertTrue(alive(pid))

    def test_sigterm_ends_the_proxy_with_one_close_request(self):
        harness = Harness(self)
        pid, _ = self.start_proxy(harness, "s::k", "Mail")
        os.kill(pid, signal.SIGTERM)
        harness.event("exited", "s::k", 1)
        harness.event("closeRequested", "s::k")
        harness.drain()
        self.assertEqual(len([e for e in harness.events if e.get("event") == "closeRequested"]), 1)
        wait_for(lambda: not windows_named("Mail"), "the window to go")


if __name__ == "__main__":
    unittest.main()
