#!/usr/bin/python3
"""Files dragged between real dock-proxy windows and other programs on a display of their own
(Xvfb, openbox): the proxy harness starts quorvi --dock-proxy, plays the bars fixture to it and
sends the application's drag-out messages, xdotool drives the pointer, a dragsource window drags
files in, an xdsdrop window takes files out; the parent's side reads the messages the proxy sends
and the folders are looked at on disk."""
import hashlib
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from test_proxy_process import (BARS, DEADLINE_S, Harness, origin, prop, resized_packets, run,  # noqa: E402
                                size_of, wait_for, windows_named, xdotool)

DRAGSOURCE = os.environ["QUORVI_DRAGSOURCE"]
XDSDROP = os.environ["QUORVI_XDSDROP"]


class Program:
    """A fixture program whose stdout lines are read as they come."""

    def __init__(self, test, argv):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.incoming = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        test.addCleanup(self.close)

    def _read(self):
        for line in self.process.stdout:
            self.incoming.put(line.rstrip("\n"))
        self.incoming.put(None)

    def expect(self, predicate, what):
        index = 0
        deadline = time.monotonic() + DEADLINE_S
        while True:
            while index < len(self.lines):
                if predicate(self.lines[index]):
                    return self.lines[index]
                index += 1
            try:
                line = self.incoming.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no {what}; got {self.lines}")
            if line is None:
                raise AssertionError(f"no {what}: the program ended; got {self.lines}")
            self.lines.append(line)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=DEADLINE_S)
        self.process.stdout.close()
        self.process.stdin.close()


def placed_window(test, program, x, y):
    """The program's window once shown, moved to (x, y) on the screen."""
    window = str(int(program.expect(lambda l: l.startswith("ready "), "its window").split()[1], 16))
    wait_for(lambda: "_NET_FRAME_EXTENTS" in run(["xprop", "-id", window]), "the window managed")
    xdotool("windowmove", window, x, y)
    wait_for(lambda: abs(origin(window)[0] - x) < 40 and abs(origin(window)[1] - y) < 60, "the window in place")
    return window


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


def start_proxy(harness, title, window_id=7, size=(1200, 800)):
    """A proxy showing the bars at `size` pixels (half as many points) in a window `title`."""
    packets = resized_packets(BARS, size[0], size[1], os.path.join(harness.root, "bars.packets"))
    harness.send(op="ensure", appKey="s::k", title=title)
    harness.event("connected", "s::k")
    harness.send(op="play", appKey="s::k", windowID=window_id, packets=packets)
    window = wait_for(lambda: (windows_named(title) or [None])[0], f"a window {title}")
    wait_for(lambda: size_of(window) == (size[0] // 2, size[1] // 2), "the window at the video's size")
    harness.find(lambda e: e.get("event") == "done" and e.get("op") == "play", "the end of the play")
    return window


class ProxyDragTest(unittest.TestCase):
    def setUp(self):
        self.config = tempfile.mkdtemp(prefix="quorvi-proxy-config-")
        os.environ["QUORVI_CONFIG_DIR"] = self.config

    def test_two_files_dragged_in_are_two_file_drops_at_the_drop_point(self):
        harness = Harness(self)
        window = start_proxy(harness, "Notes")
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


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class ProxyDragOutToXdsTest(unittest.TestCase):
    """Files the application says the host drags, out of a real proxy window to xdsdrop."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quorvi-proxy-dragout-")
        os.environ["QUORVI_CONFIG_DIR"] = os.path.join(self.root, "config")
        # Downloads: the proxy's home's, never the machine's.
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.saved_home = os.environ.get("HOME")
        os.environ["HOME"] = self.home
        self.addCleanup(lambda: os.environ.__setitem__("HOME", self.saved_home) if self.saved_home else None)
        self.folder = os.path.join(self.root, "target")
        os.makedirs(self.folder)
        self.inbox_bytes = os.urandom(300000)

    def inbox_file(self, blob, name):
        path = os.path.join(self.root, "inbox", blob, name)
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(self.inbox_bytes)
        return path

    def control(self, harness, **message):
        harness.send(op="control", appKey="s::k", message=message)

    def drag_out(self, xds_args=(), over_target=True, before_release=None):
        """A press in the proxy window, the host's offer of b1 "report.pdf", the pointer out over
        xdsdrop (or the bare desktop) and released; the harness, xdsdrop and the proxy window."""
        harness = Harness(self)
        window = start_proxy(harness, "Files")
        xdotool("windowmove", window, 40, 80)
        wait_for(lambda: origin(window)[0] < 100, "the proxy window on the left")
        target = Program(self, [XDSDROP, "--dir", self.folder, *xds_args])
        target_window = placed_window(self, target, 760, 120)
        px, py = origin(window)
        tx, ty = origin(target_window)
        end = (tx + 150, ty + 100) if over_target else (px + 300, py + 560)
        xdotool("mousemove", px + 300, py + 200)
        xdotool("mousedown", 1)
        xdotool("mousemove", px + 320, py + 200)
        wait_for(lambda: [m for m in harness.messages("mouse") if m["message"].get("mouseType") == 3],
                 "the drag at the host")
        self.control(harness, kind="dragOutStarted", blobID="b1", filename="report.pdf",
                     totalBytes=len(self.inbox_bytes))
        self.control(harness, kind="dragOutProgress", blobID="b1", filename="report.pdf", receivedBytes=1000,
                     totalBytes=len(self.inbox_bytes))
        start = (px + 320, py + 200)
        for i in range(1, 21):
            xdotool("mousemove", start[0] + (end[0] - start[0]) * i // 20, start[1] + (end[1] - start[1]) * i // 20)
            time.sleep(0.03)
        if over_target:
            target.expect(lambda l: l.startswith("enter "), "the drag entering xdsdrop")
        if before_release:
            before_release(harness)
        for dx in (1, 0, 1, 0):
            xdotool("mousemove", end[0] + dx, end[1])
            time.sleep(0.05)
        xdotool("mouseup", 1)
        self.proxy_window = window
        return harness, target

    def transfer_panel(self):
        """The proxy's transfer panel once shown: its other visible client window, 344 wide (the
        window manager's frame around it carries no process id)."""
        pid = prop(self.proxy_window, "_NET_WM_PID")

        def panel():
            for candidate in run(["xdotool", "search", "--onlyvisible", "--pid", pid, "--class", ""]).split():
                if candidate != self.proxy_window and size_of(candidate)[0] == 344 and \
                        "_NET_WM_PID" in run(["xprop", "-id", candidate, "_NET_WM_PID"]) and \
                        prop(candidate, "_NET_WM_PID") == pid:
                    return candidate
            return None

        return wait_for(panel, "the transfer panel")

    def remote_drag_ended(self, harness):
        """The host's drag ended: to (12, 12), Escape twice, the release there with count 0."""
        def ended():
            mice = [m["message"] for m in harness.messages("mouse")]
            return mice if any(m.get("mouseType") == 2 and m.get("clickCount") == 0 for m in mice) else None

        mice = wait_for(ended, "the release at (12, 12)")
        corner = [m for m in mice if m.get("x") == 12 and m.get("y") == 12]
        self.assertEqual([(m["mouseType"], m["clickCount"]) for m in corner], [(3, 1), (2, 0)])
        keys = [(k["message"]["keyCode"], k["message"]["isDown"]) for k in harness.messages("key")]
        self.assertEqual(keys, [(53, True), (53, False), (53, True), (53, False)])

    def test_a_file_still_arriving_is_a_placeholder_in_the_folder_then_the_file(self):
        harness, target = self.drag_out()
        target.expect(lambda l: l.startswith("finished "), "the drop's end at xdsdrop")
        self.assertIn("answer S", target.lines)
        self.assertIn("got report.pdf.downloading 0", target.lines)
        self.remote_drag_ended(harness)
        panel = self.transfer_panel()
        inbox = self.inbox_file("b1", "report.pdf")
        self.control(harness, kind="dragOutCompleted", blobID="b1", filePath=inbox,
                     totalBytes=len(self.inbox_bytes))
        final = os.path.join(self.folder, "report.pdf")
        wait_for(lambda: os.path.exists(final) and os.path.getsize(final) == len(self.inbox_bytes), "the file placed")
        self.assertEqual(sha256(final), hashlib.sha256(self.inbox_bytes).hexdigest())
        wait_for(lambda: not os.path.exists(os.path.dirname(inbox)), "the inbox folder gone")
        self.assertEqual(os.listdir(self.folder), ["report.pdf"])
        # The row shows the transfer complete a while, then the panel goes.
        wait_for(lambda: "IsViewable" not in run(["xwininfo", "-id", panel]), "the transfer panel gone")

    def test_a_name_already_taken_gets_the_next_number(self):
        with open(os.path.join(self.folder, "report.pdf"), "wb") as f:
            f.write(b"the user's own")
        harness, target = self.drag_out()
        target.expect(lambda l: l.startswith("finished "), "the drop's end at xdsdrop")
        inbox = self.inbox_file("b1", "report.pdf")
        self.control(harness, kind="dragOutCompleted", blobID="b1", filePath=inbox,
                     totalBytes=len(self.inbox_bytes))
        second = os.path.join(self.folder, "report (2).pdf")
        wait_for(lambda: os.path.exists(second) and os.path.getsize(second) == len(self.inbox_bytes),
                 "the file under the next free name")
        self.assertEqual(sha256(second), hashlib.sha256(self.inbox_bytes).hexdigest())
        with open(os.path.join(self.folder, "report.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"the user's own")
        wait_for(lambda: sorted(os.listdir(self.folder)) == ["report (2).pdf", "report.pdf"], "the placeholder gone")

    def test_a_target_without_the_direct_save_gets_the_file_in_downloads_once_complete(self):
        harness, target = self.drag_out(["--no-xds"])
        target.expect(lambda l: l.startswith("finished "), "the drop's end at xdsdrop")
        self.assertIn("uri-list none", target.lines)
        inbox = self.inbox_file("b1", "report.pdf")
        self.control(harness, kind="dragOutCompleted", blobID="b1", filePath=inbox,
                     totalBytes=len(self.inbox_bytes))
        downloaded = os.path.join(self.home, "Downloads", "report.pdf")
        wait_for(lambda: os.path.exists(downloaded) and os.path.getsize(downloaded) == len(self.inbox_bytes),
                 "the file in Downloads")
        self.assertEqual(sha256(downloaded), hashlib.sha256(self.inbox_bytes).hexdigest())
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_file_completed_before_the_drop_reaches_the_target_as_the_inbox_files_uri(self):
        inbox_holder = {}

        def complete(harness):
            inbox_holder["path"] = self.inbox_file("b1", "report.pdf")
            self.control(harness, kind="dragOutCompleted", blobID="b1", filePath=inbox_holder["path"],
                         totalBytes=len(self.inbox_bytes))
            # The message crosses to the proxy before the release (nothing tells when it did).
            time.sleep(1.0)

        harness, target = self.drag_out(["--no-xds"], before_release=complete)
        target.expect(lambda l: l.startswith("finished "), "the drop's end at xdsdrop")
        self.assertIn("uri file://" + inbox_holder["path"], target.lines)

    def test_progress_shows_a_row_off_the_taskbar_and_its_cancel_stops_the_blob(self):
        harness, target = self.drag_out()
        target.expect(lambda l: l.startswith("finished "), "the drop's end at xdsdrop")
        placeholder = os.path.join(self.folder, "report.pdf.downloading")
        self.assertTrue(os.path.exists(placeholder))
        self.control(harness, kind="dragOutProgress", blobID="b1", filename="report.pdf", receivedBytes=150000,
                     totalBytes=len(self.inbox_bytes))
        panel = self.transfer_panel()
        state = wait_for(lambda: (lambda st: st if "_NET_WM_STATE_SKIP_TASKBAR" in st else None)(
            run(["xprop", "-id", panel, "_NET_WM_STATE"])), "the panel off the taskbar")
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)
        # Shown without taking the focus from whatever has it.
        active = run(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).split()[-1]
        self.assertNotEqual(int(active, 16), int(panel))
        shots = os.environ.get("QUORVI_DRAG_SHOTS")
        if shots:
            subprocess.run(["import", "-window", panel, os.path.join(shots, "transfer-panel.png")], check=True,
                           timeout=DEADLINE_S)
        # The row's cancel button: 8 points in, 28 from the row's right end, in its middle.
        x, y = origin(panel)
        xdotool("mousemove", x + 8 + 328 - 17, y + 8 + 32)
        xdotool("click", 1)
        cancel = wait_for(lambda: harness.messages("cancelIncomingBlob"), "the blob cancelled")
        self.assertEqual(cancel[0]["message"]["blobID"], "b1")
        wait_for(lambda: not os.path.exists(placeholder), "the placeholder gone")

    def test_a_target_naming_a_folder_that_is_not_there_gets_an_error_and_nothing_is_written(self):
        elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(elsewhere)
        harness, target = self.drag_out(["--uri", "file://" + elsewhere + "/missing/report.pdf"])
        target.expect(lambda l: l.startswith("finished "), "the drop's end at xdsdrop")
        self.assertIn("answer E", target.lines)
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_drag_dropped_nowhere_cancels_the_blob(self):
        harness, target = self.drag_out(over_target=False)
        cancel = wait_for(lambda: harness.messages("cancelIncomingBlob"), "the blob cancelled")
        self.assertEqual(cancel[0]["message"]["blobID"], "b1")
        self.assertFalse([l for l in target.lines if l.startswith("enter ")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
