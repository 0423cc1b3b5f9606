#!/usr/bin/python3
"""The Devices page in the real quorvi (namespace a, test-control hook, accessibility on) against
bridge_peer host (namespace b, default port) over the real core, under tests/app/support/xenv --wm
--keyring: devices planted through the hook, the page looked at over AT-SPI and driven with xdotool
as a user would; the host's own lines ("list_apps_req", "start_session") and settings.json are the
oracles. Screenshots go to build/tests/view-shots/<view>-<lang>.png."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import (BridgePeer, DEADLINE_S, HookedQuorvi, hook_call, l10n_text, run,  # noqa: E402
                             topology_up, wait_for)
from test_quorvi_panel import accessible_app, any_control, box, click, named, shot, showing, start_accessible, walk  # noqa: E402

import pyatspi  # noqa: E402

BRIDGE_PEER = os.environ.get("QUORVI_BRIDGE_PEER", "")
PIN = "246810"
HEIGHT_KEY = "quorvi.client.multiHostDrawerHeight"
LAST_KEY = "quorvi.client.multiHostDrawerLastExpandedHeight"


def nodes_named(root, name, prefix=False):
    found = []
    for node in walk(root):
        try:
            if showing(node) and (node.name.startswith(name) if prefix else node.name == name):
                found.append(node)
        except Exception:
            continue
    return found


def host_lines_with(lines, text):
    return [line for line in list(lines) if '"kind":"event"' in line and text in line]


@unittest.skipUnless(BRIDGE_PEER, "QUORVI_BRIDGE_PEER names no bridge_peer")
class DevicesPageTest(unittest.TestCase):
    def setUp(self):
        namespaces = topology_up(self)
        home = tempfile.mkdtemp(prefix="quorvi-x11-peer-")
        self.addCleanup(shutil.rmtree, home, True)
        peer = BridgePeer(self, ["host", "--port", "39481", "--pin", PIN],
                          prefix=["ip", "netns", "exec", namespaces["b"]],
                          env=dict(os.environ, HOME=home, QUORVI_CONFIG_DIR=home))
        self.assertEqual(peer.started()["port"], 39481)
        self.host_lines = peer.lines
        self.app = HookedQuorvi(self)
        self.app.prefix = ["ip", "netns", "exec", namespaces["a"]]

    def open_page(self, window):
        # Tall enough for the drawer to grow by 50 points.
        run(["xdotool", "windowsize", "--sync", window, "1280", "860"])
        self.root = accessible_app(self.app.process.pid)
        click(wait_for(lambda: any_control(self.root, l10n_text("en", "tab.device_list")), "the Devices tab"))
        return wait_for(lambda: named(self.root, pyatspi.ROLE_TEXT, l10n_text("en", "devices.search_placeholder")),
                        "the search field")

    def search(self, field, text):
        click(field)
        run(["xdotool", "key", "ctrl+a", "BackSpace"])
        if text:
            run(["xdotool", "type", "--delay", "30", text])

    def connect_host(self, field):
        self.search(field, "Peer B")
        wait_for(lambda: len(nodes_named(self.root, "Peer B")) >= 1 and
                 len(nodes_named(self.root, l10n_text("en", "devices.one_click_connect"))) == 1, "the host's card alone")
        click(nodes_named(self.root, l10n_text("en", "devices.one_click_connect"))[0])
        return wait_for(lambda: next((n for n in nodes_named(self.root, "Peer B", prefix=True)
                                      if n.getRole() == pyatspi.ROLE_PUSH_BUTTON), None),
                        "the host's chip in the drawer")

    def grip(self):
        return wait_for(lambda: next(iter(nodes_named(self.root, l10n_text("en", "drawer.resize_help"))), None),
                        "the drawer's grip")

    def stored(self, key):
        return self.app.settings().get(key)

    def test_search_connect_refresh_open_and_the_grip(self):
        window = start_accessible(self, self.app)
        hook_call(self, self.app, "addOrUpdateDevice", alias="Peer B", target="10.77.0.2", port=39481,
                  savedPassword=PIN, groupTag="服务器")
        hook_call(self, self.app, "addOrUpdateDevice", alias="my office mac", target="10.77.0.9", port=39481,
                  groupTag="办公")
        hook_call(self, self.app, "addOrUpdateDevice", alias="Bench", target="601550599", groupTag="Lab")
        field = self.open_page(window)

        # The planted devices and their chips: the presets always, then Lab.
        for chip in ("All", "Starred", "Connected", "Frequent", "Work", "Home", "Server", "Lab"):
            wait_for(lambda c=chip: named(self.root, pyatspi.ROLE_PUSH_BUTTON, c), "the chip " + chip)
        edits = l10n_text("en", "btn.edit")
        wait_for(lambda: len(nodes_named(self.root, edits)) == 3, "three cards")
        self.search(field, " Office ")
        wait_for(lambda: len(nodes_named(self.root, edits)) == 1 and nodes_named(self.root, "my office mac"),
                 "one card for ' Office '")
        shot(window, "devices", "en")

        # Connect on the host's card: the drawer with its chip.
        self.connect_host(field)
        wait_for(lambda: len(host_lines_with(self.host_lines, '"type":"list_apps_req"')) >= 1, "the first list request")
        open_prefix = l10n_text("en", "btn.open") + " "
        wait_for(lambda: nodes_named(self.root, open_prefix + "Editor", prefix=True), "the editor's tile")
        asked = len(host_lines_with(self.host_lines, '"type":"list_apps_req"'))
        click(wait_for(lambda: named(self.root, pyatspi.ROLE_PUSH_BUTTON, l10n_text("en", "drawer.refresh_apps")),
                       "Refresh Apps"))
        wait_for(lambda: len(host_lines_with(self.host_lines, '"type":"list_apps_req"')) == asked + 1,
                 "one more list request")
        click(nodes_named(self.root, open_prefix + "Editor", prefix=True)[0])
        wait_for(lambda: [l for l in host_lines_with(self.host_lines, '"type":"start_session"')
                          if "com.example.editor" in l], "start_session for the editor")
        shot(window, "devices-drawer", "en")

        # The grip: 50 px up stores 265 (and the last expanded height).
        x, y, w, h = box(self.grip())
        cx, cy = x + w // 2, y + h // 2
        steps = ["mousemove", str(cx), str(cy), "mousedown", "1"]
        for dy in (2, 10, 20, 30, 40, 50):
            steps += ["mousemove", str(cx), str(cy - dy)]
        run(["xdotool"] + steps + ["mouseup", "1"])
        wait_for(lambda: self.stored(HEIGHT_KEY) == 265 and self.stored(LAST_KEY) == 265, "265 in settings.json")

        # Kept across a restart.
        self.assertEqual(self.app.ask({"op": "quit"}), {"ok": True})
        self.app.process.wait(timeout=DEADLINE_S)
        self.app.stop()
        self.app.start()
        window = self.app.wait_launched()
        self.assertEqual(self.stored(HEIGHT_KEY), 265)
        field = self.open_page(window)
        self.connect_host(field)
        grip = self.grip()
        self.assertEqual(self.stored(HEIGHT_KEY), 265)

        # A double click on the grip: 215 for both.
        x, y, w, h = box(grip)
        run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "--repeat", "2", "--delay", "80", "1"])
        wait_for(lambda: self.stored(HEIGHT_KEY) == 215 and self.stored(LAST_KEY) == 215, "215 in settings.json")


if __name__ == "__main__":
    unittest.main()
