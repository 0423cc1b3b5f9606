#!/usr/bin/python3
"""The quorvi executable on Xorg with two dummy monitors (run under tests/app/support/xenv --xorg
--wm --keyring): the virtual capture scheme sets the virtual display up for a client on the
physical LAN and takes it down with the windows back; a virtual display a killed run left behind
is gone after the next start, the root back to the two monitors and the windows on it back on the
main one. The hosting application runs in a network namespace of its own. Oracles: xrandr,
xdpyinfo and xwininfo."""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import DEADLINE_S, HookedQuorvi, l10n_text, run, wait_for  # noqa: E402
from test_quorvi_host import HostedQuorvi, private_network  # noqa: E402

XWIN = os.environ.get("QUORVI_XWIN", "")
LISTED = "Quorvi Virtual Display 1920/508x1200/318+3200+0"


def root_size():
    found = re.search(r"dimensions:\s+(\d+x\d+) pixels", run(["xdpyinfo"]).stdout)
    return found.group(1) if found else None


def monitors():
    return run(["xrandr", "--listmonitors"]).stdout


def geometry(window):
    info = run(["xwininfo", "-id", hex(window)]).stdout
    found = re.search(r"Absolute upper-left X:\s+(-?\d+)\s+Absolute upper-left Y:\s+(-?\d+)[\s\S]*"
                      r"Width:\s+(\d+)\s+Height:\s+(\d+)", info)
    return tuple(int(v) for v in found.groups()) if found else None


def lan_host_on_the_virtual_display(test):
    """A hosting quorvi with the virtual scheme and a client on the physical LAN: the display up."""
    app = HostedQuorvi(test, private_network(test)["a"]).start()
    app.wait_launched()
    app.call("toggleHostService")
    app.call("confirmAntiFraudWarning", dontShowAgain=False)
    wait_for(lambda: app.field("isHostRunning"), "the host running")
    test.assertEqual(app.ask({"op": "set", "field": "captureScheme", "value": "virtual"}), {"ok": True})
    test.assertNotIn("Quorvi Virtual Display", monitors())
    event = {"type": "link_quality", "link_mode": "lan", "rtt_ms": 3, "physical_lan": True}
    test.assertEqual(app.ask({"op": "control", "json": json.dumps(event)}), {"ok": True})
    on = l10n_text("en", "log.virtual_display_on")
    wait_for(lambda: app.field("statusLog") == on, f"{on!r}, not {app.field('statusLog')!r}")
    test.assertIn(LISTED, monitors())
    test.assertEqual(root_size(), "5120x1200")
    return app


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


class VirtualDisplayRoadTest(unittest.TestCase):
    def tearDown(self):
        run(["xrandr", "--delmonitor", "Quorvi Virtual Display"])
        run(["xrandr", "--fb", "3200x1080"])

    def window(self, *args):
        """An xwin window; its id once mapped."""
        process = subprocess.Popen([XWIN] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def end():
            process.stdin.close()
            process.wait(timeout=DEADLINE_S)
            process.stdout.close()
        self.addCleanup(end)
        line = process.stdout.readline()
        self.assertTrue(line.startswith("mapped 0x"), line)
        return int(line.split()[1], 16)

    def test_a_lan_client_gets_the_virtual_display_until_the_windows_go_back(self):
        app = lan_host_on_the_virtual_display(self)
        self.assertNotIn("stand-in: virtual display", app.log())
        self.assertEqual(app.ask({"op": "call", "action": "returnWindowsToMainDisplay"}), {"ok": True})
        self.assertEqual(app.field("statusLog"), l10n_text("en", "log.virtual_display_destroyed"))
        self.assertNotIn("Quorvi Virtual Display", monitors())
        self.assertEqual(root_size(), "3200x1080")

    @unittest.skipUnless(XWIN, "QUORVI_XWIN names no xwin")
    def test_a_run_killed_with_the_display_up_leaves_neither_it_nor_windows_on_it(self):
        app = lan_host_on_the_virtual_display(self)
        window = self.window("--title", "left", "--geometry", "400x300+300+200")
        wait_for(lambda: geometry(window) == (300, 200, 400, 300), "the window where it was asked for")
        self.assertEqual(run(["xdotool", "windowmove", str(window), "3700", "500"]).returncode, 0)
        wait_for(lambda: (geometry(window) or (0,))[0] > 3200, f"the window on the display, not {geometry(window)}")
        app.process.kill()
        app.process.wait(timeout=DEADLINE_S)
        app.process.stdout.close()
        app.process.stderr.close()
        self.assertIn(LISTED, monitors())

        app.start()
        app.wait_launched()
        wait_for(lambda: "Quorvi Virtual Display" not in monitors(), "the display gone")
        self.assertEqual(root_size(), "3200x1080")
        # On the main display's top left, within its safe area.
        wait_for(lambda: geometry(window) == (120, 100, 400, 300), f"the window back, not {geometry(window)}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
