#!/usr/bin/python3
"""The pointer over real dock-proxy windows on a display of their own (Xvfb, openbox): the proxy
harness starts quorvi --dock-proxy and plays the bars fixture to it, xdotool moves and clicks, and
the parent's side reads the messages the proxy sends; the hover bar and the detached bar are looked
at with the X tools, their buttons found over AT-SPI and clicked at their centres."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from atspi_tree import application_of, walk  # noqa: E402
from test_proxy_process import (BARS, DEADLINE_S, Harness, origin, prop, resized_packets, run,  # noqa: E402
                                size_of, wait_for, windows_named, xdotool)

FULL_DESKTOP = 0x7FFFFF00
QUALITY_LOW = 4
with open(os.path.join(os.environ["QUORVI_SOURCE_DIR"], "app/resources/l10n/en.json"), encoding="utf-8") as table:
    ENGLISH = json.load(table)


def accessible_app(pid):
    return wait_for(lambda: application_of(pid), f"the proxy {pid} on the accessibility bus")


def shown_node(root, role, matches):
    """The first node of `role` on screen whose name `matches`."""
    for node in walk(root):
        try:
            if node.getRole() == role and node.getState().contains(pyatspi.STATE_SHOWING) and matches(node.name):
                return node
        except Exception:  # a node that went meanwhile
            continue
    return None


def click_centre(node):
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", ext.x + ext.width // 2, ext.y + ext.height // 2)
    xdotool("click", 1)


def rows(window, top, bottom):
    """The window's pixels of rows top..bottom-1 (a screenshot by ImageMagick's import)."""
    data = subprocess.run(["import", "-window", window, "ppm:-"], capture_output=True, timeout=DEADLINE_S).stdout
    magic, dims, depth, pixels = data.split(b"\n", 3)
    width = int(dims.split()[0])
    return pixels[top * width * 3:bottom * width * 3]


class ProxyInputTest(unittest.TestCase):
    def setUp(self):
        self.config = tempfile.mkdtemp(prefix="quorvi-proxy-config-")
        os.environ["QUORVI_CONFIG_DIR"] = self.config

    def accessible(self):
        """Proxies started from now on speak AT-SPI."""
        os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.addCleanup(os.environ.pop, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)

    def show_bar(self, window):
        x, y = origin(window)
        width, _ = size_of(window)
        xdotool("mousemove", x + width // 2, y + 60)
        xdotool("mousemove", x + width // 2, y + 3)

    def bar_button(self, window, name):
        """The embedded bar's button `name` (its accessible name), the bar shown."""
        app = accessible_app(int(prop(window, "_NET_WM_PID")))
        self.show_bar(window)
        return wait_for(lambda: shown_node(app, pyatspi.ROLE_PUSH_BUTTON, lambda n: n == name), f"the button {name}")

    def detached_panel(self, window):
        pid = int(prop(window, "_NET_WM_PID"))
        for candidate in run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--class", ""]).split():
            if candidate != window and "_NET_WM_STATE_SKIP_TASKBAR" in (prop(candidate, "_NET_WM_STATE") or ""):
                return candidate
        return None

    def panel_above(self, window, bar):
        """The panel 6 points above the window's frame, centred on it."""
        wx, wy = origin(window)
        bx, by = origin(bar)
        bw, bh = size_of(bar)
        width, _ = size_of(window)
        frame_top = wy - int(run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"]).split("=")[1].split(",")[2])
        self.last = (wx, wy, bx, by, bw, bh, frame_top)
        return bh == 28 and abs(by + bh + 6 - frame_top) <= 1 and abs(bx + bw / 2 - (wx + width / 2)) <= 1

    def wait_panel_above(self, window, bar, what):
        try:
            wait_for(lambda: self.panel_above(window, bar), what)
        except AssertionError:
            raise AssertionError(f"{what}: window and panel {self.last}")

    def start(self, harness, title, window_id=7, size=(1600, 1000)):
        """A proxy showing the bars at `size` pixels (half as many points) in a window `title`."""
        packets = resized_packets(BARS, size[0], size[1], os.path.join(harness.root, "bars.packets"))
        harness.send(op="ensure", appKey="s::k", title=title)
        harness.event("connected", "s::k")
        harness.send(op="play", appKey="s::k", windowID=window_id, packets=packets)
        window = wait_for(lambda: (windows_named(title) or [None])[0], f"a window {title}")
        wait_for(lambda: size_of(window) == (size[0] // 2, size[1] // 2), "the window at the video's size")
        harness.find(lambda e: e.get("event") == "done" and e.get("op") == "play", "the end of the play")
        xdotool("windowactivate", "--sync", window)
        return window

    def mice(self, harness, mouse_type):
        return [e["message"] for e in harness.messages("mouse") if e["message"].get("mouseType") == mouse_type]

    def test_clicks_and_the_wheel_reach_the_parent_at_the_remote_point(self):
        harness = Harness(self)
        window = self.start(harness, "Notes")
        x, y = origin(window)
        xdotool("mousemove", x + 400, y + 250)
        xdotool("click", 1)
        wait_for(lambda: self.mice(harness, 2), "the left button's release")
        down, up = self.mice(harness, 1)[0], self.mice(harness, 2)[0]
        for message in (down, up):
            self.assertEqual((message["windowID"], message["button"]), (7, 0))
            self.assertAlmostEqual(message["x"], 400, delta=1)
            self.assertAlmostEqual(message["y"], 250, delta=1)
        xdotool("click", 3)
        wait_for(lambda: [m for m in self.mice(harness, 2) if m["button"] == 1], "the right button's release")
        self.assertEqual([m["button"] for m in self.mice(harness, 1)], [0, 1])
        xdotool("click", 4)
        scroll = wait_for(lambda: harness.messages("scroll"), "a scroll")[0]["message"]
        self.assertEqual(scroll["deltaY"], 1)
        self.assertFalse(scroll["isContinuous"])

    def test_the_pointer_at_the_top_shows_the_bar_over_the_video(self):
        harness = Harness(self)
        window = self.start(harness, "Notes")
        x, y = origin(window)
        xdotool("mousemove", x + 400, y + 300)
        time.sleep(0.3)  # the fade-out, were the bar shown
        before = rows(window, 8, 32)
        xdotool("mousemove", x + 400, y + 3)
        wait_for(lambda: rows(window, 8, 32) != before, "the bar drawn over the video's top strip")

    def test_the_title_opens_the_proxy_menu(self):
        harness = Harness(self)
        # The full desktop of a host that is not Windows: no leading button, the title from 12
        # points into the centred bar.
        window = self.start(harness, "Desk", window_id=FULL_DESKTOP)
        x, y = origin(window)
        width, _ = size_of(window)
        bar_x = (width - min(520, max(396, 0.62 * width))) / 2
        pid = int(prop(window, "_NET_WM_PID"))
        xdotool("mousemove", x + width // 2, y + 10)
        xdotool("mousemove", int(x + bar_x + 32), y + 20)
        xdotool("click", 1)
        wait_for(lambda: len(run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--class", ""]).split()) > 1,
                 "the menu open")
        xdotool("key", "Escape")

    def test_a_border_drag_through_the_window_manager_asks_for_sizes_and_the_last_at_its_end(self):
        harness = Harness(self)
        window = self.start(harness, "Notes", size=(1000, 600))
        x, y = origin(window)
        width, height = size_of(window)
        left, right, top, bottom = (int(v) for v in
                                    run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"]).split("=")[1].split(","))
        # The frame's bottom-right corner, dragged 120 x 90 points in 30 steps.
        corner = (x + width + right - 2, y + height + bottom - 2)
        xdotool("mousemove", *corner)
        xdotool("mousedown", 1)
        steps = 30
        for i in range(1, steps + 1):
            xdotool("mousemove", corner[0] + 4 * i, corner[1] + 3 * i)
            time.sleep(0.01)
        xdotool("mouseup", 1)
        wait_for(lambda: size_of(window) != (width, height), "the window resized")
        final = wait_for(lambda: (lambda s: s if s[0] > width else None)(size_of(window)), "the larger window")

        def last_is_final():
            sizes = [(m["message"]["width"], m["message"]["height"]) for m in harness.messages("resizeWindow")]
            return sizes if sizes and sizes[-1] == (float(final[0]), float(final[1])) else None

        sizes = wait_for(last_is_final, "the final size asked of the remote window")
        self.assertLess(len(sizes), steps, "throttled")
        self.assertTrue(all(m["message"]["windowID"] == 7 for m in harness.messages("resizeWindow")))

    def test_a_proxy_started_detached_shows_a_panel_above_its_window_that_follows_it(self):
        with open(os.path.join(self.config, "proxy-settings.json"), "w") as f:
            json.dump({"quorvi.proxyTitlebarDetached": True}, f)
        harness = Harness(self)
        window = self.start(harness, "Notes", size=(1000, 600))
        bar = wait_for(lambda: self.detached_panel(window), "the detached bar's panel")
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", prop(bar, "_NET_WM_STATE"))
        self.wait_panel_above(window, bar, "the panel 6 points above the window, centred")
        wx, wy = origin(window)
        xdotool("windowmove", window, wx + 120, wy + 80)
        wait_for(lambda: origin(window) != (wx, wy), "the window moved")
        self.wait_panel_above(window, bar, "the panel following the window")

    def test_the_quality_menu_at_its_button_sends_the_chosen_mode_to_the_parent(self):
        self.accessible()
        harness = Harness(self)
        window = self.start(harness, "Notes", size=(1000, 600))
        pid = int(prop(window, "_NET_WM_PID"))
        button = self.bar_button(window, ENGLISH["proxy.quality_btn_a11y"])
        ext = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        click_centre(button)

        def menu():
            """The proxy's one override-redirect window of some size: the open menu."""
            for candidate in run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--class", ""]).split():
                if candidate != window and "Override Redirect State: yes" in run(["xwininfo", "-id", candidate]) \
                        and min(size_of(candidate)) > 40:
                    return candidate
            return None

        popup = wait_for(menu, "the quality menu")
        mx, my = origin(popup)
        mw, mh = size_of(popup)
        self.assertAlmostEqual(mx, ext.x, delta=1)
        self.assertAlmostEqual(my, ext.y + ext.height + 4, delta=1)
        # The pointer in the menu has left the window, and the bar stays for its menu (past its
        # 0.18 s fade-out, were it going).
        time.sleep(0.5)
        self.assertTrue(button.getState().contains(pyatspi.STATE_SHOWING), "the bar under its open menu")
        # The menu holds the five modes only, as rows of one height: the last is "Fast".
        xdotool("mousemove", mx + mw // 3, my + mh * 9 // 10)
        xdotool("click", 1)
        chosen = wait_for(lambda: harness.messages("setQualityMode"), "the chosen mode at the parent")
        self.assertEqual([m["message"]["qualityMode"] for m in chosen], [QUALITY_LOW])
        wait_for(lambda: not menu(), "the menu closed")

    def test_a_bar_detached_by_its_button_is_dragged_with_its_window_and_a_restarted_proxy_opens_detached(self):
        self.accessible()
        harness = Harness(self)
        window = self.start(harness, "Notes", size=(1000, 600))
        click_centre(self.bar_button(window, ENGLISH["proxy.dock_bar_above_a11y"]))
        bar = wait_for(lambda: self.detached_panel(window), "the detached bar's panel")
        self.wait_panel_above(window, bar, "the panel above the window")
        settings = os.path.join(self.config, "proxy-settings.json")
        wait_for(lambda: os.path.exists(settings), "the choice written")
        with open(settings) as f:
            self.assertIs(json.load(f)["quorvi.proxyTitlebarDetached"], True)

        # A drag on the panel's margin, left of its title, moves the window by as much.
        wx, wy = origin(window)
        bx, by = origin(bar)
        xdotool("mousemove", bx + 4, by + 14)
        xdotool("mousedown", 1)
        for i in range(1, 11):
            xdotool("mousemove", bx + 4 + 15 * i, by + 14 + 10 * i)
            time.sleep(0.01)
        xdotool("mouseup", 1)
        wait_for(lambda: (lambda o: abs(o[0] - wx - 150) <= 1 and abs(o[1] - wy - 100) <= 1)(origin(window)),
                 "the window moved with the drag")
        self.wait_panel_above(window, bar, "the panel with the dragged window")

        # The same app again in a new proxy: detached from its first window on.
        pid = int(prop(window, "_NET_WM_PID"))
        harness.send(op="remove", appKey="s::k")
        harness.find(lambda e: e.get("event") == "exited" and e.get("pid") == pid, "the first proxy's end")
        wait_for(lambda: not windows_named("Notes"), "the first window gone")
        window = self.start(harness, "Notes", size=(1000, 600))
        self.assertNotEqual(int(prop(window, "_NET_WM_PID")), pid)
        bar = wait_for(lambda: self.detached_panel(window), "the restarted proxy's panel")
        self.wait_panel_above(window, bar, "the restarted proxy's panel above its window")


if __name__ == "__main__":
    unittest.main()
