#!/usr/bin/python3
"""The settings pages of the real quorvi under tests/app/support/xenv --wm --keyring, found over
AT-SPI and clicked and typed into with xdotool as a user would; the outcome read where it lands:
settings.json, the core's identity.json, the clipboard (xclip), a recording xdg-open first on PATH,
and the store through the test-control hook."""
import json
import os
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import BridgePeer, DEADLINE_S, HookedQuorvi, l10n_text, run, wait_for  # noqa: E402
from test_quorvi_panel import (accessible_app, any_control, box, click, controls, named, showing,  # noqa: E402
                              start_accessible, walk)
from test_quorvi_host import private_network  # noqa: E402

import pyatspi  # noqa: E402

REPOSITORY = "https://source.quorvi.test/quorvi"
BRIDGE_PEER = os.environ.get("QUORVI_BRIDGE_PEER", "")


def clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                          timeout=DEADLINE_S).stdout


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


class SettingsPagesTest(unittest.TestCase):
    def launch(self, namespace=None):
        """quorvi in English with accessibility on and a recording xdg-open first on PATH (in the
        network namespace when one is given)."""
        app = HookedQuorvi(self)
        if namespace:
            app.prefix = ["ip", "netns", "exec", namespace]
        opener_dir = tempfile.mkdtemp(prefix="quorvi-opener-")
        self.addCleanup(subprocess.run, ["rm", "-rf", opener_dir])
        self.opened = os.path.join(opener_dir, "opened")
        opener = os.path.join(opener_dir, "xdg-open")
        with open(opener, "w", encoding="utf-8") as script:
            script.write('#!/bin/sh\nprintf "%%s|%%s\\n" "$#" "$1" >> "%s"\n' % self.opened)
        os.chmod(opener, stat.S_IRWXU)
        app.env["PATH"] = opener_dir + os.pathsep + app.env["PATH"]
        window = start_accessible(self, app)
        # Tall enough that every group of a page is in view.
        run(["xdotool", "windowsize", window, "1400", "1040"])
        self.app = app
        self.root = accessible_app(app.process.pid)
        return app

    def settings_file(self):
        path = os.path.join(self.app.env["XDG_CONFIG_HOME"], "quorvi", "settings.json")
        try:
            with open(path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def control(self, name):
        return wait_for(lambda: any_control(self.root, name), name)

    def tab(self, key):
        click(self.control(l10n_text("en", key)))
        wait_for(lambda: named(self.root, pyatspi.ROLE_LABEL, l10n_text("en", key + ".sub")), "the page " + key)

    def test_every_control_of_the_three_pages_is_named_and_none_overlaps(self):
        self.launch()
        for key in ("tab.general_settings", "tab.security_permissions", "tab.network_logs"):
            with self.subTest(page=key):
                self.tab(key)
                shown = controls(self.root)
                self.assertGreaterEqual(len(shown), 8)
                for node in shown:
                    self.assertTrue(node.name, "an unnamed %s" % node.getRoleName())
                boxes = [(n.name, box(n)) for n in shown if box(n)[2] > 0 and box(n)[3] > 0]
                for i, (a_name, a) in enumerate(boxes):
                    for b_name, b in boxes[i + 1:]:
                        overlap = a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]
                        self.assertFalse(overlap, "%s overlaps %s" % (a_name, b_name))

    def test_general_settings_write_through_the_store(self):
        self.launch()
        self.tab("tab.general_settings")
        hud = self.control(l10n_text("en", "settings.debug_hud"))
        click(hud)
        wait_for(lambda: self.settings_file().get("quorvi.client.showDebugHUD") is True, "the HUD setting saved")

        mute = self.control(l10n_text("en", "settings.mute_host"))
        self.assertTrue(mute.getState().contains(pyatspi.STATE_CHECKED))
        click(self.control(l10n_text("en", "settings.remote_audio")))
        wait_for(lambda: not mute.getState().contains(pyatspi.STATE_ENABLED), "mute host disabled")
        self.assertTrue(mute.getState().contains(pyatspi.STATE_CHECKED))
        self.assertIs(self.settings_file().get("quorvi.host.remoteAudioSync"), False)
        self.assertIs(self.app.fields()["muteHostAudioDuringRemote"], True)

        click(self.control("60 FPS (Smooth)"))
        wait_for(lambda: self.settings_file().get("quorvi.host.targetFPS") == 60, "60 fps saved")

        version = [n.name for n in walk(self.root)
                   if showing(n) and n.getRole() == pyatspi.ROLE_LABEL and n.name.startswith("Current Version: ")]
        self.assertEqual(len(version), 1, version)
        self.assertRegex(version[0], r"^Current Version: v[0-9]")
        self.assertNotIn("vv", version[0])

    def test_network_save_prompt_and_logs(self):
        self.launch()
        self.tab("tab.network_logs")
        coord = self.control(l10n_text("en", "net.coord_label"))
        click(coord)
        run(["xdotool", "key", "ctrl+a", "BackSpace"])
        run(["xdotool", "type", "--delay", "15", " https://coord.test "])
        wait_for(lambda: self.app.fields()["wanCoordURL"] == " https://coord.test ", "the typed address in the store")
        click(self.control(l10n_text("en", "net.save_btn")))
        identity = os.path.join(self.app.env["XDG_CONFIG_HOME"], "quorvi", "identity.json")

        def saved():
            try:
                with open(identity, encoding="utf-8") as f:
                    return json.load(f)["wan_config"]["coord_url"] == "https://coord.test"
            except (OSError, ValueError, KeyError):
                return False
        wait_for(saved, "identity.json with the trimmed address")
        self.assertEqual(self.app.fields()["statusLog"], l10n_text("en", "log.wan_saved"))

        # The token field masks what it holds, on screen and on the bus.
        token = self.control(l10n_text("en", "net.token_label"))
        self.assertEqual(token.getRole(), pyatspi.ROLE_PASSWORD_TEXT)
        click(token)
        run(["xdotool", "type", "--delay", "15", "tok3n-secret"])
        wait_for(lambda: self.app.fields(secrets=True)["wanRelayAuthToken"] == "tok3n-secret", "the token typed")
        texts = []
        for node in walk(self.root):
            texts.append(node.name or "")
            try:
                text = node.queryText()
                texts.append(text.getText(0, -1))
            except NotImplementedError:
                pass
        self.assertFalse([t for t in texts if "tok3n" in t])

        click(self.control(l10n_text("en", "net.copy_prompt_github")))
        wait_for(lambda: REPOSITORY in clipboard(), "the prompt on the clipboard")
        self.assertTrue(clipboard().startswith(l10n_text("en", "net.selfhost_prompt", REPOSITORY)[:40]))
        wait_for(lambda: read(self.opened) == "1|%s\n" % REPOSITORY, "the repository handed to xdg-open")
        copied = l10n_text("en", "net.selfhost_copied")
        wait_for(lambda: named(self.root, pyatspi.ROLE_LABEL, copied), "the copied mark")
        wait_for(lambda: named(self.root, pyatspi.ROLE_LABEL, copied) is None, "the mark gone", deadline_s=3)

        logs = wait_for(lambda: named(self.root, pyatspi.ROLE_LIST, l10n_text("en", "net.logs_title")), "the log list")
        click(self.control(l10n_text("en", "btn.clear")))
        wait_for(lambda: logs.childCount == 1, "one row after Clear")
        self.assertIn(l10n_text("en", "log.cleared_diag"), logs.getChildAtIndex(0).name)

        # Errors only: no debug row remains.
        self.app.ask({"op": "set", "field": "statusLog", "value": "a debug line from the test"})
        wait_for(lambda: logs.childCount == 2, "the status line's debug row")
        # A pop-up picker is named by the choice it shows.
        level = self.control(l10n_text("en", "log.level.debug"))
        self.assertEqual(level.getRole(), pyatspi.ROLE_COMBO_BOX)
        click(level)
        item = wait_for(lambda: named(self.root, pyatspi.ROLE_MENU_ITEM, "Errors (ERROR)")
                        or named(self.root, pyatspi.ROLE_LIST_ITEM, "Errors (ERROR)"), "the Errors item")
        click(item)
        wait_for(lambda: self.app.fields()["selectedLogLevel"] in (3, "error"), "the error filter")
        wait_for(lambda: all("[DEBUG]" not in logs.getChildAtIndex(i).name for i in range(logs.childCount)),
                 "no debug rows")

    @unittest.skipUnless(BRIDGE_PEER, "QUORVI_BRIDGE_PEER names no bridge_peer")
    def test_a_real_trusted_peer_is_listed_and_revoked_at_once(self):
        namespace = private_network(self)["a"]
        app = self.launch(namespace)
        app.ask({"op": "set", "field": "suppressAntiFraudWarning", "value": True})
        self.assertEqual(app.ask({"op": "call", "action": "toggleHostService", "args": {}}), {"ok": True})
        fields = app.fields(secrets=True)
        self.assertTrue(fields["isHostRunning"], fields["statusLog"])
        home = tempfile.mkdtemp(prefix="quorvi-peer-home-")
        self.addCleanup(subprocess.run, ["rm", "-rf", home])
        peer = BridgePeer(self, ["client", "127.0.0.1:%d" % fields["hostPort"], "--pin", fields["hostPIN"]],
                          prefix=["ip", "netns", "exec", namespace],
                          env=dict(os.environ, HOME=home, QUORVI_CONFIG_DIR=home), output=subprocess.DEVNULL)
        wait_for(lambda: any(p["device_name"] == "bridge-peer-client" for p in app.fields()["trustedPeers"]),
                 "the peer trusted", deadline_s=60)
        peer.end()

        self.tab("tab.security_permissions")
        wait_for(lambda: named(self.root, pyatspi.ROLE_LABEL, "bridge-peer-client"), "the peer's row")
        self.assertTrue(named(self.root, pyatspi.ROLE_LABEL, "Trusted Passwordless Devices (1)") or
                        any(n.name == "Trusted Passwordless Devices (1)" for n in walk(self.root)))
        revoke = self.control(l10n_text("en", "settings.revoke_trust") + ": bridge-peer-client")
        click(revoke)
        wait_for(lambda: named(self.root, pyatspi.ROLE_LABEL, "bridge-peer-client") is None, "the row gone")
        self.assertEqual(app.fields()["statusLog"], l10n_text("en", "log.revoked_trust", "bridge-peer-client"))
        self.assertEqual(app.fields()["trustedPeers"], [])

        # Saved while hosting: the status line asks to restart Host Mode.
        self.tab("tab.network_logs")
        click(self.control(l10n_text("en", "net.save_btn")))
        wait_for(lambda: app.fields()["statusLog"] == l10n_text("en", "log.wan_saved_restart"), "the restart text")


if __name__ == "__main__":
    unittest.main()
