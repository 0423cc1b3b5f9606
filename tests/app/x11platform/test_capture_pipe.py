#!/usr/bin/python3
"""capture_pipe on a real X display (run under tests/app/support/xenv): the display engine's units of
a small screen area come out in their framing, start with a keyframe of the asked codec, and
decode (ffmpeg) to the colours an xwin window shows there."""
import io
import os
import struct
import subprocess
import unittest

CAPTURE_PIPE = os.environ["QUORVI_CAPTURE_PIPE"]
XWIN = os.environ["QUORVI_XWIN"]
DEADLINE_S = 30
HEADER = struct.Struct("<IqqBB")
QUADRANTS = [(0xE0, 0x20, 0x20), (0x20, 0xC0, 0x20), (0x20, 0x40, 0xE0), (0xF0, 0xF0, 0xF0)]


def read_units(stream):
    units = []
    while True:
        header = stream.read(HEADER.size)
        if len(header) < HEADER.size:
            return units
        length, produced, _captured, codec, flags = HEADER.unpack(header)
        data = stream.read(length)
        if len(data) < length:
            raise AssertionError("a unit was cut off")
        units.append((produced, codec, bool(flags & 1), data))


class CapturePipeTest(unittest.TestCase):
    def setUp(self):
        colours = ",".join("%02X%02X%02X" % c for c in QUADRANTS)
        self.window = subprocess.Popen([XWIN, "--geometry", "320x240+0+0", "--quadrants", colours],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertTrue(self.window.stdout.readline().startswith("mapped "), "xwin did not map its window")

    def tearDown(self):
        self.window.stdin.close()
        self.window.wait(timeout=DEADLINE_S)
        self.window.stdout.close()

    def test_units_decode_to_the_screen(self):
        for name, codec_byte, ffmpeg_format in [("h264", 1, "h264"), ("hevc", 2, "hevc")]:
            with self.subTest(codec=name):
                # A still screen gives two units for certain: its first picture and the engine's one
                # refresh of it. Whatever drawing of the window comes after the first picture adds
                # more, or, on a loaded machine, comes before it and adds none.
                run = subprocess.run([CAPTURE_PIPE, "--codec", name, "--size", "320x240", "--units", "2"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=DEADLINE_S)
                self.assertEqual(run.returncode, 0)
                units = read_units(io.BytesIO(run.stdout))
                self.assertGreaterEqual(len(units), 2)
                self.assertTrue(units[0][2], "the first unit is not a keyframe")
                self.assertEqual({u[1] for u in units}, {codec_byte})
                times = [u[0] for u in units]
                self.assertEqual(times, sorted(times), "unit times go backwards")
                decoded = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", ffmpeg_format, "-i", "-",
                                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                         input=b"".join(u[3] for u in units), stdout=subprocess.PIPE,
                                         timeout=DEADLINE_S, check=True).stdout
                frame = 320 * 240 * 3
                self.assertGreaterEqual(len(decoded) // frame, len(units), "fewer pictures than units")
                last = decoded[-frame:]
                for k, (x, y) in enumerate([(80, 60), (240, 60), (80, 180), (240, 180)]):
                    got = last[(y * 320 + x) * 3:(y * 320 + x) * 3 + 3]
                    for channel in range(3):
                        self.assertAlmostEqual(got[channel], QUADRANTS[k][channel], delta=12,
                                               msg=f"quadrant {k} at {x},{y}: {tuple(got)}")


if __name__ == "__main__":
    unittest.main()
