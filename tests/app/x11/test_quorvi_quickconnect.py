#!/usr/bin/python3
"""The Remote Control page's quick-connect card, the active-session dock and the frequent devices in
the real quorvi, under tests/app/support/xenv --wm --keyring, in a network namespace of its own
(nothing it sends leaves this machine), against bridge_peer host on 127.0.0.1 in the same namespace
(its JSON lines tell what reached the host). Looked at over AT-SPI and typed and clicked with xdotool
as a user would; the store read back through the test-control hook. Screenshots go to
build/tests/view-shots/<view>-<lang>.png."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import BridgePeer, l10n_text, run, wait_for  # noqa: E402
from test_quorvi_hostcard import button, card_app, text_of  # noqa: E402
from test_quorvi_panel import any_control, box, click, named, shot, showing, walk  # noqa: E402

import pyatspi  # noqa: E402

BRIDGE_PEER = os.environ.get("QUORVI_BRIDGE_PEER", "")
PIN = "246810"
HOST_NAME = "bridge-peer-host"
# In the application's namespace, where nothing answers: an attempt there stays under way.
SILENT_ADDRESS = "10.78.0.77"
# The order of the settings page's language menu.
LANGUAGE_MENU = ["system", "zh-Hans", "zh-Hant", "en", "ja", "ko", "de", "es", "fr", "pt-BR", "ru"]
LANGUAGE_NAMES = {"en": "English", "de": "Deutsch", "ja": "日本語"}
GREEN = (52, 199, 89)


def host_events(lines, kind):
    """The control events of type `kind` bridge_peer printed, in order."""
    found = []
    for line in list(lines):
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        if entry.get("kind") == "event" and entry["event"].get("type") == kind:
            found.append(entry["event"])
    return found


def pixel(x, y):
    """The colour of the screen at (x, y), as (red, green, blue)."""
    out = run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"]).stdout
    values = out.splitlines()[-1].split("(", 1)[1].split(")", 1)[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


def near(colour, wanted, slack=40):
    return all(abs(a - b) <= slack for a, b in zip(colour, wanted))


def buttons_named(root, name):
    return [n for n in walk(root) if showing(n) and n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name]


def label_starting(root, prefix):
    return next((n for n in walk(root) if showing(n) and n.getRole() == pyatspi.ROLE_LABEL
                 and n.name.startswith(prefix)), None)


def child_button(node, name):
    """The push button `name` among the children of `node`."""
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and child.getRole() == pyatspi.ROLE_PUSH_BUTTON and child.name == name:
            return child
    return None


@unittest.skipUnless(BRIDGE_PEER, "QUORVI_BRIDGE_PEER names no bridge_peer")
class QuickConnectCardTest(unittest.TestCase):
    def start(self):
        self.app, self.window, namespace, self.root = card_app(self)
        home = tempfile.mkdtemp(prefix="quorvi-x11-quick-peer-")
        self.addCleanup(shutil.rmtree, home, True)
        self.peer = BridgePeer(self, ["host", "--port", "39481", "--pin", PIN],
                               prefix=["ip", "netns", "exec", namespace],
                               env=dict(os.environ, HOME=home, QUORVI_CONFIG_DIR=home))
        self.assertEqual(self.peer.started()["port"], 39481)
        # Wide enough for the two cards side by side and tall enough for a strip below them.
        run(["xdotool", "windowsize", "--sync", self.window, "1280", "1000"])

    def front(self):
        """The main window in front again (an opened application's window may cover it)."""
        run(["xdotool", "windowactivate", "--sync", self.window])

    def field(self, language, key):
        return wait_for(lambda: named(self.root, pyatspi.ROLE_TEXT, l10n_text(language, key))
                        or named(self.root, pyatspi.ROLE_PASSWORD_TEXT, l10n_text(language, key)), "the field " + key)

    def type_into(self, node, text):
        click(node)
        run(["xdotool", "key", "ctrl+a", "BackSpace"])
        if text:
            run(["xdotool", "type", "--delay", "30", text])

    def sessions(self):
        return self.app.ask({"op": "dump"})["sessions"]

    def device(self, target):
        devices = self.app.ask({"op": "dump", "secrets": True})["deviceBook"]["devices"]
        return next((d for d in devices if d["target"] == target), None)

    def phase_of(self, target):
        device = self.device(target)
        session = next((s for s in self.sessions() if device and s["id"] == device["id"]), None)
        return session["phase"] if session else None

    def connect_typed(self, language, target, password):
        self.front()
        self.type_into(self.field(language, "client.target_label"), target)
        self.type_into(self.field(language, "client.pw_label"), password)
        click(button(self.root, l10n_text(language, "client.connect_pick_apps")))

    def panel_header(self, language):
        """The dock's panel of the host once connected: its alias label, after the badge shows."""
        badge = l10n_text(language, "tier.lan")
        wait_for(lambda: label_starting(self.root, badge), "the link badge " + badge)
        disconnect = l10n_text(language, "btn.disconnect")

        def in_panel():
            return next((n for n in walk(self.root) if showing(n) and n.getRole() == pyatspi.ROLE_LABEL
                         and n.name == HOST_NAME and child_button(n.parent, disconnect)), None)
        return wait_for(in_panel, "the host's name in the dock")

    def switch_language(self, current, wanted):
        settings = l10n_text(current, "tab.general_settings")
        click(wait_for(lambda: any_control(self.root, settings), "the Settings tab"))
        # A menu is named by its current choice.
        menu = wait_for(lambda: named(self.root, pyatspi.ROLE_COMBO_BOX, LANGUAGE_NAMES[current]), "the language menu")
        # Its list opens on the current choice; the keys walk to the wanted one and take it.
        click(menu)
        steps = LANGUAGE_MENU.index(wanted) - LANGUAGE_MENU.index(current)
        run(["xdotool", "key"] + ["Down" if steps > 0 else "Up"] * abs(steps) + ["Return"])
        remote = l10n_text(wanted, "tab.remote_home")
        click(wait_for(lambda: any_control(self.root, remote), "the tabs in " + wanted))
        self.field(wanted, "client.target_label")

    def shoot_the_three_states(self, language):
        """Card connecting, the dock and the frequent strip, each looked at as a screenshot."""
        self.connect_typed(language, SILENT_ADDRESS, "")
        connecting = l10n_text(language, "client.connecting")
        wait_for(lambda: named(self.root, pyatspi.ROLE_PUSH_BUTTON, connecting), "the card connecting")
        shot(self.window, "quickconnect-connecting", language)
        # The banner's title is short enough for one line, and takes one.
        title = named(self.root, pyatspi.ROLE_LABEL, l10n_text(language, "home.connecting_to", SILENT_ADDRESS))
        self.assertIsNotNone(title, "the banner's title")
        self.assertLess(box(title)[3], 26, "the banner's title on one line")
        # The banner's Cancel lies above the dock panel's.
        cancels = wait_for(lambda: sorted(buttons_named(self.root, l10n_text(language, "btn.cancel")),
                                          key=lambda n: box(n)[1]) or None, "the banner's Cancel")
        click(cancels[0])
        wait_for(lambda: self.phase_of(SILENT_ADDRESS) in (None, "idle", "error"), "the attempt ended")

        self.connect_typed(language, "127.0.0.1", PIN)
        self.panel_header(language)
        shot(self.window, "quickconnect-dock", language)
        self.front()
        click(button(self.root, l10n_text(language, "btn.disconnect")))
        wait_for(lambda: named(self.root, pyatspi.ROLE_LABEL, l10n_text(language, "home.favorite_devices")),
                 "the frequent strip")
        shot(self.window, "quickconnect-frequent", language)

    def test_the_card_the_dock_and_the_frequent_devices_with_a_host(self):
        self.start()
        app, root = self.app, self.root
        # A blank target only asks for one.
        target = self.field("en", "client.target_label")
        self.type_into(target, "   ")
        click(button(root, l10n_text("en", "client.connect_pick_apps")))
        wait_for(lambda: app.field("statusLog") == l10n_text("en", "log.enter_target"), "the status line")
        dump = app.ask({"op": "dump"})
        self.assertEqual(dump["deviceBook"]["devices"], [])
        self.assertEqual(dump["sessions"], [])
        # A code is grouped as typed.
        self.type_into(target, "601550599")
        wait_for(lambda: text_of(target) == "601 550 599", "the code in groups of three")

        # The host's address and PIN: a panel in the dock with the host's name, a green dot and the
        # LAN badge; the host is asked for its applications.
        self.connect_typed("en", "127.0.0.1", PIN)
        alias = self.panel_header("en")
        x, y, w, h = box(alias)
        # The dot sits 8 px left of the name, 9 px wide, centred on the row.
        wait_for(lambda: near(pixel(x - 8 - 5, y + h // 2), GREEN), "the green dot left of the host's name")
        lines = self.peer.lines
        wait_for(lambda: host_events(lines, "list_apps_req"), "list_apps_req at the host")
        editor = wait_for(lambda: named(root, pyatspi.ROLE_PUSH_BUTTON, "Editor 编辑器"), "the editor's chip")
        asked = len(host_events(lines, "list_apps_req"))

        # Refresh asks once more; a chip then starts a session for its bundle, in that order on
        # the one control channel, so that no second request can arrive late.
        click(button(root, l10n_text("en", "session.refresh_apps")))
        wait_for(lambda: len(host_events(lines, "list_apps_req")) > asked, "one more list_apps_req")
        click(editor)
        started = wait_for(lambda: host_events(lines, "start_session"), "start_session at the host")
        self.assertEqual(started[0].get("bundle_id"), "com.example.editor", started)
        self.assertEqual(len(host_events(lines, "list_apps_req")), asked + 1)
        device = self.device("127.0.0.1")
        self.assertEqual((device["port"], device["savedPassword"]), (39481, PIN))

        # Disconnect: the frequent strip with the device, whose Desktop opens the full desktop.
        self.front()
        click(button(root, l10n_text("en", "btn.disconnect")))
        wait_for(lambda: self.phase_of("127.0.0.1") == "idle", "the session idle")
        address = wait_for(lambda: named(root, pyatspi.ROLE_LABEL, "127.0.0.1"), "the device's card")
        desktop = child_button(address.parent, l10n_text("en", "home.desktop_short"))
        self.assertIsNotNone(desktop, "Desktop on the device's card")
        click(desktop)
        wait_for(lambda: any(e.get("bundle_id") == "__quorvi_full_desktop__"
                             for e in host_events(lines, "start_session")), "start_session for the full desktop")

        # A wrong PIN typed for the saved device leaves its saved one, whatever the host answers.
        self.front()
        click(button(root, l10n_text("en", "btn.disconnect")))
        wait_for(lambda: self.phase_of("127.0.0.1") == "idle", "the session idle")
        self.connect_typed("en", "127.0.0.1", "999999")
        wait_for(lambda: self.phase_of("127.0.0.1") in ("connected", "error"), "the attempt with a wrong PIN over")
        self.assertEqual(self.device("127.0.0.1")["savedPassword"], PIN)
        if self.phase_of("127.0.0.1") == "connected":
            self.front()
            click(button(root, l10n_text("en", "btn.disconnect")))
        else:
            click(wait_for(lambda: named(root, pyatspi.ROLE_PUSH_BUTTON, l10n_text("en", "btn.close")),
                           "the error line's close button"))
        wait_for(lambda: self.phase_of("127.0.0.1") == "idle", "the session idle")

        # The three states in English, German and Japanese, switched on the settings page.
        current = "en"
        for language in ("en", "de", "ja"):
            if language != current:
                self.switch_language(current, language)
                current = language
            self.shoot_the_three_states(language)


if __name__ == "__main__":
    unittest.main()
