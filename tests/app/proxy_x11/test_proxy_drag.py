#!/usr/bin/python3
"""Files dragged between real dock-proxy windows and other programs on a display of their own
(Xvfb, openbox): the proxy harness starts quorvi --dock-proxy and plays the bars fixture to it,
xdotool drives the pointer, a dragsource window drags files in, an xdsdrop window takes files out;
the parent's side reads the messages the proxy sends."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from test_proxy_process import (BARS, DEADLINE_S, Harness, origin, resized_packets, run,  # noqa: E402
                                wait_for, windows_named)

DRAGSOURCE = os.environ["QUORVI_DRAGSOURCE"]


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=DEADLINE_S)


def size_of(window):
    info = run(["xwininfo", "-id", window])
    values = dict(line.strip().partition(":")[::2] for line in info.splitlines() if ":" in line)
    return int(values["Width"].strip()), int(values["Height"].strip())


class Program:
    """A fixture program whose stdout lines are read as they come."""

    def __init__(self, test, argv):
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        test.addCleanup(self.close)

    def expect(self, predicate, what):
        index = 0
        deadline = time.monotonic() + DEADLINE_S
        while True:
            while index < len(self.lines):
                if predicate(self.lines[index]):
                    return self.lines[index]
                index += 1
            if time.monotonic() > deadline:
                raise AssertionError(f"no {what}; got {self.lines}")
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError(f"no {what}: the program ended; got {self.lines}")
            self.lines.append(line.rstrip("\n"))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=DEADLINE_S)
        self.process.stdout.close()


def drag(start, end, steps=25):
    """The left button pressed at `start`, moved in steps to `end`, released there."""
    xdotool("mousemove", *start)
    xdotool("mousedown", 1)
    for i in range(1, steps + 1):
        xdotool("mousemove", start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
        time.sleep(0.02)
    # A last few moves at the end: the target learns where the drop goes before the release.
    for dx in (1, 0, 1, 0):
        xdotool("mousemove", end[0] + dx, end[1])
        time.sleep(0.05)
    xdotool("mouseup", 1)


class ProxyDragTest(unittest.TestCase):
    def setUp(self):
        self.config = tempfile.mkdtemp(prefix="quorvi-proxy-config-")
        os.environ["QUORVI_CONFIG_DIR"] = self.config

    def start(self, harness, title, window_id=7, size=(1200, 800)):
        """A proxy showing the bars at `size` pixels (half as many points) in a window `title`."""
        packets = resized_packets(BARS, size[0], size[1], os.path.join(harness.root, "bars.packets"))
        harness.send(op="ensure", appKey="s::k", title=title)
        harness.event("connected", "s::k")
        harness.send(op="play", appKey="s::k", windowID=window_id, packets=packets)
        window = wait_for(lambda: (windows_named(title) or [None])[0], f"a window {title}")
        wait_for(lambda: size_of(window) == (size[0] // 2, size[1] // 2), "the window at the video's size")
        harness.find(lambda e: e.get("event") == "done" and e.get("op") == "play", "the end of the play")
        return window

    def test_two_files_dragged_in_are_two_file_drops_at_the_drop_point(self):
        harness = Harness(self)
        window = self.start(harness, "Notes")
        xdotool("windowmove", window, 520, 80)
        wait_for(lambda: origin(window)[0] >= 500, "the proxy window moved right")
        files = []
        for name, size in (("notes.txt", 11), ("photo.png", 70000)):
            path = os.path.join(harness.root, name)
            with open(path, "wb") as f:
                f.write(b"x" * size)
            files.append(path)
        args = [DRAGSOURCE]
        for path in files:
            args += ["--file", path]
        source = Program(self, args)
        source_window = source.expect(lambda l: l.startswith("ready "), "the drag source").split()[1]
        xdotool("windowmove", source_window, 20, 80)
        wait_for(lambda: origin(str(int(source_window, 16)))[0] < 100, "the drag source on the left")
        sx, sy = origin(str(int(source_window, 16)))
        x, y = origin(window)
        drag((sx + 40, sy + 40), (x + 150, y + 100))
        source.expect(lambda l: l == "drag ended", "the drag's end")
        drops = wait_for(lambda: (lambda d: d if len(d) >= 2 else None)(harness.messages("fileDrop")),
                         "two file drops")
        self.assertEqual(len(drops), 2)
        self.assertEqual([d["message"]["filePaths"] for d in drops], [[files[0]], [files[1]]])
        for d in drops:
            message = d["message"]
            self.assertEqual(message["windowID"], 7)
            # 600 x 400 points shown in a window of as many: the remote point is the local one.
            self.assertAlmostEqual(message["x"], 150, delta=3)
            self.assertAlmostEqual(message["y"], 100, delta=3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
