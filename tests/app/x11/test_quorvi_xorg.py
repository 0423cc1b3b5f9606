#!/usr/bin/python3
"""The quorvi executable on Xorg with two dummy monitors (run under tests/app/support/xenv --xorg
--wm --keyring): a virtual display a killed run left behind is gone after the next start, the root
back to the two monitors. Oracles: xrandr and xdpyinfo."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import HookedQuorvi, run, wait_for  # noqa: E402


def root_size():
    found = re.search(r"dimensions:\s+(\d+x\d+) pixels", run(["xdpyinfo"]).stdout)
    return found.group(1) if found else None


class LeftoverVirtualDisplayTest(unittest.TestCase):
    def tearDown(self):
        run(["xrandr", "--delmonitor", "Quorvi Virtual Display"])
        run(["xrandr", "--fb", "3200x1080"])

    def test_a_virtual_display_left_behind_goes_at_start(self):
        self.assertEqual(run(["xrandr", "--fb", "5120x1200"]).returncode, 0)
        self.assertEqual(run(["xrandr", "--setmonitor", "Quorvi Virtual Display", "1920/508x1200/318+3200+0",
                              "none"]).returncode, 0)
        self.assertIn("Quorvi Virtual Display", run(["xrandr", "--listmonitors"]).stdout)
        app = HookedQuorvi(self).start()
        app.wait_launched()
        self.assertIn("removed the virtual display a previous run left", app.log())
        monitors = run(["xrandr", "--listmonitors"]).stdout
        self.assertNotIn("Quorvi Virtual Display", monitors)
        self.assertIn("Monitors: 2", monitors)
        self.assertEqual(root_size(), "3200x1080")


if __name__ == "__main__":
    unittest.main(verbosity=2)
