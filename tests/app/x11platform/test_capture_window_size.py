#!/usr/bin/python3
"""A shared window's size is its owner's to choose, the capture's memory is not (run under
tests/app/support/xenv --wm): capture_pipe shares an xwin window as a host does; a window far
larger than the screen streams the part on the screen, at the screen's size, in a capture whose
peak resident memory stays that of an ordinary one; a window resized to 30000 x 30000 and back
keeps streaming. The windows draw sparsely (xwin --sparse): the X server does not spend gigabytes
on the parts nobody reads. Memory is measured against a capture of a window of the screen's own size (the
same stream), so that the check holds in a sanitized build too."""
import os
import struct
import subprocess
import tempfile
import threading
import time
import unittest

CAPTURE_PIPE = os.environ["QUORVI_CAPTURE_PIPE"]
XWIN = os.environ["QUORVI_XWIN"]
DEADLINE_S = 60
HEADER = struct.Struct("<IqqBB")
SCREEN = (1920, 1080)
# Beyond a capture of a screen-sized window (about 75 MB in a release build, libx264 most of it).
PEAK_RSS_MARGIN_KB = 32 * 1024


def sizes_of(h264):
    """The picture size of each decoded unit."""
    out = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-i", "-", "-show_entries", "frame=width,height",
                          "-of", "csv=p=0"], input=h264, stdout=subprocess.PIPE, timeout=DEADLINE_S, check=True)
    return [tuple(int(v) for v in line.split(",")[:2]) for line in out.stdout.decode().split()]


class Window:
    def __init__(self, geometry, workdir):
        self.process = subprocess.Popen([XWIN, "--geometry", geometry, "--sparse", "--counter",
                                         os.path.join(workdir, "paints")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("mapped "):
            raise AssertionError("xwin did not map its window")
        self.id = line.split()[1]

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer.startswith("drawn "):
            raise AssertionError(f"xwin did not answer {line!r}: {answer!r}")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=DEADLINE_S)
        self.process.stdout.close()


class Capture:
    """capture_pipe sharing one window, its units read as they come."""

    def __init__(self, window_id, units=None):
        args = [CAPTURE_PIPE, "--codec", "h264", "--window", window_id]
        if units:
            args += ["--units", str(units)]
        env = dict(os.environ)
        if "ASAN_OPTIONS" in env:
            # Freed memory the sanitizer holds back (256 MB by default) is not the capture's.
            env["ASAN_OPTIONS"] += ":quarantine_size_mb=8"
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.units = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read)
        self.reader.start()

    def read(self):
        stream = self.process.stdout
        while True:
            header = stream.read(HEADER.size)
            if len(header) < HEADER.size:
                return
            length = HEADER.unpack(header)[0]
            data = stream.read(length)
            with self.lock:
                self.units.append(data)

    def count(self):
        with self.lock:
            return len(self.units)

    def wait_units(self, n):
        until = time.monotonic() + DEADLINE_S
        while self.count() < n:
            if time.monotonic() > until or self.process.poll() is not None:
                return False
            time.sleep(0.05)
        return True

    def finish(self):
        """Ends the capture; its exit status and peak resident memory (kB)."""
        if self.process.stdin:
            self.process.stdin.close()
        _, status, usage = os.wait4(self.process.pid, 0)
        self.process.returncode = os.waitstatus_to_exitcode(status)
        self.reader.join(timeout=DEADLINE_S)
        self.process.stdout.close()
        return self.process.returncode, usage.ru_maxrss

    def stream(self):
        with self.lock:
            return b"".join(self.units)


def share(geometry, workdir, units=10):
    """Shares a new window of `geometry` until `units` units came: the capture's exit status, peak
    resident memory (kB) and units."""
    window = Window(geometry, workdir)
    try:
        capture = Capture(window.id, units=units)
        if not capture.wait_units(units):
            raise AssertionError(f"fewer than {units} units of a {geometry} window")
        status, peak_kb = capture.finish()
    finally:
        window.close()
    return status, peak_kb, capture


class CaptureWindowSizeTest(unittest.TestCase):
    ordinary_kb = None

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="quorvi-capture-size-")
        if CaptureWindowSizeTest.ordinary_kb is None:
            status, CaptureWindowSizeTest.ordinary_kb, _ = share("%dx%d+0+0" % SCREEN, self.workdir)
            self.assertEqual(status, 0)
            print(f"capture of a {SCREEN[0]}x{SCREEN[1]} window: peak RSS {self.ordinary_kb / 1024:.0f} MB")
        self.limit_kb = CaptureWindowSizeTest.ordinary_kb + PEAK_RSS_MARGIN_KB

    def test_a_window_larger_than_the_screen_streams_its_part_on_the_screen(self):
        status, peak_kb, capture = share("16000x16000+0+0", self.workdir)
        self.assertEqual(status, 0)
        print(f"capture of a 16000x16000 window: peak RSS {peak_kb / 1024:.0f} MB")
        self.assertLessEqual(peak_kb, self.limit_kb, "the capture's memory follows the window's size")
        sizes = sizes_of(capture.stream())
        self.assertGreaterEqual(len(sizes), 10)
        self.assertEqual(set(sizes), {SCREEN}, "the pictures are not of the part on the screen")

    def test_a_window_resized_far_past_the_screen_and_back_keeps_streaming(self):
        window = Window("640x400+0+0", self.workdir)
        try:
            capture = Capture(window.id)
            self.assertTrue(capture.wait_units(5), "no units of the window")
            seen = capture.count()
            for size in ["30000x30000", "640x400"]:
                window.command("resize " + size)
                self.assertTrue(capture.wait_units(seen + 30), f"the stream stopped at {size}")
                seen = capture.count()
            status, peak_kb = capture.finish()
        finally:
            window.close()
        self.assertEqual(status, 0)
        print(f"capture of a window resized to 30000x30000 and back: peak RSS {peak_kb / 1024:.0f} MB")
        self.assertLessEqual(peak_kb, self.limit_kb)
        sizes = sizes_of(capture.stream())
        self.assertIn(SCREEN, sizes, "no picture at the screen's size while the window was larger")
        self.assertEqual(sizes[-1], (640, 400), "the last pictures are not of the window's own size again")


if __name__ == "__main__":
    unittest.main()
