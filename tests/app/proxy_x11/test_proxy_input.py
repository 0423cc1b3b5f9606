#!/usr/bin/python3
"""The pointer over real dock-proxy windows on a display of their own (Xvfb, openbox): the proxy
harness starts quorvi --dock-proxy and plays the bars fixture to it, xdotool moves and clicks, and
the parent's side reads the messages the proxy sends; the hover bar and the detached bar are looked
at with the X tools."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from test_proxy_process import (BARS, DEADLINE_S, Harness, origin, prop, resized_packets, run,  # noqa: E402
                                wait_for, windows_named)

FULL_DESKTOP = 0x7FFFFF00


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=DEADLINE_S)


def size_of(window):
    info = run(["xwininfo", "-id", window])
    values = dict(line.strip().partition(":")[::2] for line in info.splitlines() if ":" in line)
    return int(values["Width"].strip()), int(values["Height"].strip())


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
        pid = int(prop(window, "_NET_WM_PID"))

        def panel():
            for candidate in run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--class", ""]).split():
                if candidate != window and "_NET_WM_STATE_SKIP_TASKBAR" in (prop(candidate, "_NET_WM_STATE") or ""):
                    return candidate
            return None

        bar = wait_for(panel, "the detached bar's panel")
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", prop(bar, "_NET_WM_STATE"))

        def above():
            wx, wy = origin(window)
            bx, by = origin(bar)
            bw, bh = size_of(bar)
            frame_top = wy - int(run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"]).split("=")[1].split(",")[2])
            self.last = (wx, wy, bx, by, bw, bh, frame_top)
            return bh == 28 and abs(by + bh + 6 - frame_top) <= 1 and abs(bx + bw / 2 - (wx + 250)) <= 1

        try:
            wait_for(above, "the panel 6 points above the window, centred")
        except AssertionError:
            raise AssertionError(f"window and panel: {self.last}")
        wx, wy = origin(window)
        xdotool("windowmove", window, wx + 120, wy + 80)
        wait_for(lambda: origin(window) != (wx, wy), "the window moved")
        wait_for(above, "the panel following the window")


if __name__ == "__main__":
    unittest.main()
