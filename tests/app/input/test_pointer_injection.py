#!/usr/bin/python3
"""The real input injector (inject_events) driving the pointer on a real X display with a window
manager (run under tests/app/support/xenv --wm): presses, drags and wheel clicks reach an inputlog
window at the point the client named; the host user's pointer comes back in silent mode; a
window's resize and close requests are carried out, each close by the first way that works; the
cursor under the pointer is reported by kind when it changes; what a drag out of a dragsource window
carries is reported once.
Oracles: xwininfo (geometry), xdotool (the pointer).
With the argument TwoMonitors (xenv --xorg) it runs the virtual-display case only."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from lines import DEADLINE_S, Lines

INJECT = os.environ["QUORVI_INJECT_EVENTS"]
INPUTLOG = os.environ["QUORVI_INPUTLOG"]
DRAGSOURCE = os.environ["QUORVI_DRAGSOURCE"]


def sh(*argv):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True, timeout=10).stdout


def pointer():
    out = sh("xdotool", "getmouselocation", "--shell")
    values = dict(line.split("=") for line in out.split())
    return int(values["X"]), int(values["Y"])


def geometry(win):
    out = sh("xwininfo", "-id", str(win))
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")


class Window:
    def __init__(self, *args):
        self.log = Lines([INPUTLOG] + list(args))
        mapped = self.log.expect(lambda l: l.startswith("mapped "), "mapped")
        self.id = int(mapped.split()[1], 16)
        # Managed by the window manager once it has a frame and _NET_WM_STATE is readable.
        end = time.monotonic() + DEADLINE_S
        while "_NET_FRAME_EXTENTS" not in sh("xprop", "-id", str(self.id)):
            if time.monotonic() > end:
                raise AssertionError("window never managed")
            time.sleep(0.02)

    def close(self):
        if self.log.proc.poll() is None:
            self.log.proc.terminate()
        self.log.close()


def mouse(win, event_type, x, y, button=0):
    return json.dumps({"type": "mouse", "window_id": win, "event_type": event_type, "x": x, "y": y, "button": button})


class InjectorCase(unittest.TestCase):
    def start(self, *args, silent=1, extra=()):
        win = Window(*args)
        self.addCleanup(win.close)
        inject = Lines([INJECT, "--silent", str(silent)] + list(extra) + ["--allow", str(win.id)])
        self.addCleanup(inject.close)
        inject.expect(lambda l: l == "ready", "ready")
        return win, inject


class Pointer(InjectorCase):
    def test_press_drag_release_land_at_the_content_point(self):
        win, inject = self.start("--geometry", "400x300+100+100")
        inject.send(mouse(win.id, 1, 10, 20))
        inject.send(mouse(win.id, 3, 30, 25))
        inject.send(mouse(win.id, 2, 30, 25))
        win.log.expect(lambda l: l.startswith("button press 1 x=10 y=20 "), "press at 10,20")
        win.log.expect(lambda l: l.startswith("motion x=30 y=25 ") and "state=100" in l, "drag with button 1 held")
        win.log.expect(lambda l: l.startswith("button release 1 x=30 y=25 "), "release at 30,25")
        inject.expect(lambda l: l.startswith("released %d 30 25 " % win.id), "left release notice")

    def test_silent_mode_puts_the_host_pointer_back(self):
        win, inject = self.start("--geometry", "400x300+100+100")
        sh("xdotool", "mousemove", "700", "500")
        inject.send(mouse(win.id, 1, 10, 20))
        inject.send(mouse(win.id, 2, 10, 20))
        win.log.expect(lambda l: l.startswith("button release 1 "), "release")
        end = time.monotonic() + DEADLINE_S
        while pointer() != (700, 500):
            self.assertLess(time.monotonic(), end, "pointer not put back: %r" % (pointer(),))
            time.sleep(0.02)

    def test_wheel_clicks_by_lines_and_pixels(self):
        win, inject = self.start("--geometry", "400x300+100+100")
        inject.send(json.dumps({"type": "scroll", "window_id": win.id, "x": 50, "y": 60, "delta_y": 2.4,
                                "delta_x": -1.5, "is_continuous": False}))
        inject.send(json.dumps({"type": "scroll", "window_id": win.id, "x": 50, "y": 60, "delta_y": -85}))
        inject.sync()
        want = ["4", "4", "7", "7", "5", "5"]
        got = []
        while len(got) < len(want):
            line = win.log.expect(lambda l: l.startswith("button press "), "wheel click")
            self.assertIn("x=50 y=60", line)
            got.append(line.split()[2])
        self.assertEqual(got, want)


class Cursors(InjectorCase):
    def test_named_and_custom_cursors_become_kinds(self):
        names = ["xterm", "hand2", "sb_h_double_arrow", "custom:8x18+4+9", "ns-resize", "custom:16x16+0+0"]
        kinds = ["ibeam", "pointing_hand", "resize_lr", "ibeam", "resize_ud", "arrow"]
        win, inject = self.start("--geometry", "600x300+100+100", "--cursors", ",".join(names), silent=0)
        for i, kind in enumerate(kinds):
            # Hovers closer than 30 ms apart are thinned out: repeat until one is taken.
            end = time.monotonic() + DEADLINE_S
            while True:
                inject.send(mouse(win.id, 0, 50 + 100 * i, 150))
                try:
                    line = inject.expect(lambda l: l.startswith("cursor "), "a cursor kind", deadline_s=0.2)
                    break
                except AssertionError:
                    self.assertLess(time.monotonic(), end, "no cursor report over strip %d" % i)
            self.assertEqual(line, "cursor " + kind, "strip %d (%s)" % (i, names[i]))
        # Over the same cursor again: no report.
        time.sleep(0.05)
        inject.send(mouse(win.id, 0, 560, 100))
        inject.sync()
        self.assertEqual([l for l in inject.seen if l.startswith("cursor ")], ["cursor " + k for k in kinds])


class DragOut(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def drag_out(self, *args, expect_report=True):
        """Drags across a dragsource window; the injector's dragout lines (files as lists)."""
        source = Lines([DRAGSOURCE] + list(args))
        self.addCleanup(source.close)
        self.addCleanup(lambda: source.proc.poll() is None and source.proc.terminate())
        win = int(source.expect(lambda l: l.startswith("ready "), "ready").split()[1], 16)
        end = time.monotonic() + DEADLINE_S
        while "_NET_FRAME_EXTENTS" not in sh("xprop", "-id", str(win)):
            self.assertLess(time.monotonic(), end, "window never managed")
            time.sleep(0.02)
        inject = Lines([INJECT, "--silent", "1", "--allow", str(win)])
        self.addCleanup(inject.close)
        inject.expect(lambda l: l == "ready", "ready")
        inject.send(mouse(win, 1, 50, 50))
        inject.send(mouse(win, 3, 60, 50))
        inject.send(mouse(win, 3, 80, 50))
        source.expect(lambda l: l == "drag started", "drag started")
        reports = []
        if expect_report:
            for x in range(90, 400, 10):
                inject.send(mouse(win, 3, x, 60))
                try:
                    reports.append(inject.expect(lambda l: l.startswith("dragout"), "dragout", deadline_s=0.1))
                    break
                except AssertionError:
                    pass
        # More drag events after the report, then the release: no second report.
        for x in range(100, 200, 20):
            inject.send(mouse(win, 3, x, 70))
            time.sleep(0.01)
        inject.send(mouse(win, 2, 200, 70))
        source.expect(lambda l: l == "drag ended", "drag ended")
        inject.sync()
        time.sleep(0.25)  # past the last look of the last drag event
        inject.sync()
        return [l.split()[1:] for l in inject.seen if l.startswith("dragout")]

    def test_a_file_listed_twice_is_reported_once(self):
        path = os.path.join(self.dir, "a.txt")
        with open(path, "w") as f:
            f.write("hello")
        self.assertEqual(self.drag_out("--file", path, "--file", path), [[path]])

    def test_folders_and_empty_files_are_never_reported(self):
        empty = os.path.join(self.dir, "empty")
        open(empty, "w").close()
        self.assertEqual(self.drag_out("--file", self.dir, "--file", empty, "--text", "x", expect_report=False), [])

    def test_a_png_goes_to_a_private_file(self):
        reports = self.drag_out("--png")
        self.assertEqual(len(reports), 1)
        (path,) = reports[0]
        self.assertRegex(os.path.basename(path), r"^image-\d+\.png$")
        folder = os.path.dirname(path)
        self.assertEqual(os.path.basename(folder), "dragout")
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        os.unlink(path)

    def test_text_reports_nothing(self):
        self.assertEqual(self.drag_out("--text", "some words", expect_report=False), [])


class WindowControl(InjectorCase):
    def test_oversized_resize_fits_the_display(self):
        win, inject = self.start("--geometry", "400x300+100+100")
        inject.send(json.dumps({"type": "resize_window", "window_id": win.id, "width": 5000, "height": 5000}))
        inject.expect(lambda l: l == "resized %d" % win.id, "first notice")
        inject.expect(lambda l: l == "resized %d" % win.id, "second notice")
        screen = sh("xdotool", "getdisplaygeometry").split()
        sw, sh_ = int(screen[0]), int(screen[1])
        end = time.monotonic() + DEADLINE_S
        while geometry(win.id)[2:] != (sw - 12, sh_ - 28):
            self.assertLess(time.monotonic(), end, "size %r" % (geometry(win.id),))
            time.sleep(0.02)

    def close_line(self, *args):
        win, inject = self.start(*args)
        inject.send(json.dumps({"type": "key", "window_id": win.id, "key_code": 13, "modifiers": 264, "is_down": True}))
        return inject.expect(lambda l: l.startswith("debug Closed"), "a close line"), win

    def test_a_closable_window_closes_by_its_close_button(self):
        line, win = self.close_line()
        self.assertEqual(line, "debug Closed remote window (win=%d)" % win.id)
        win.log.expect(lambda l: l == "closed", "closed")

    def test_a_window_refusing_the_close_request_gets_control_w(self):
        line, win = self.close_line("--refuse-close", "ctrl-w")
        self.assertEqual(line, "debug Closed focused remote window via ⌘W (win=%d)" % win.id)
        win.log.expect(lambda l: l == "closed", "closed")

    def test_a_window_refusing_both_gets_escape(self):
        line, win = self.close_line("--refuse-close")
        self.assertEqual(line, "debug Closed remote preview via Esc (win=%d)" % win.id)
        win.log.expect(lambda l: l.startswith("key press ") and l.split()[3] == "ff1b", "Escape")


class TwoMonitors(InjectorCase):
    def test_a_press_outside_the_virtual_display_moves_the_window_in(self):
        monitors = sh("xrandr", "--listmonitors").splitlines()[1:]
        second = re.search(r"(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", monitors[1])
        vw, vh, vx, vy = (int(v) for v in second.groups())
        win, inject = self.start("--geometry", "400x300+100+100", extra=["--virtual-display", "1"])
        inject.send(mouse(win.id, 1, 10, 20))
        win.log.expect(lambda l: l.startswith("button press 1 x=10 y=20 "), "press at 10,20 of the moved window")
        x, y, w, h = geometry(win.id)
        self.assertTrue(vx + 16 <= x and x + w <= vx + vw - 16 and vy + 40 <= y and y + h <= vy + vh - 16,
                        "window at %r, display %r" % ((x, y, w, h), (vx, vy, vw, vh)))


if __name__ == "__main__":
    only = sys.argv[1:]
    if only:
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(globals()[n]) for n in only)
    else:
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in (Pointer, Cursors, DragOut, WindowControl))
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
