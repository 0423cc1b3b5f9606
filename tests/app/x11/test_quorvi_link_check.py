#!/usr/bin/python3
"""The Link Check page of the real quorvi (namespace a, accessibility on, test-control hook) used
as a user would against bridge_peer host (namespace b) over the real core: a planted device
without a password, a wrong PIN and the right one typed into the password card, the verdict, Copy
Report and its copied mark, a quality preset, the guides and their direct rules; in English and
in German and Simplified Chinese, every name looked up in the language's table. Screenshots of the password card, the
running check and the verdict with its guides open go to build/tests/view-shots/linkcheck-*."""
import os
import sys
import tempfile
import shutil
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import (BridgePeer, HookedQuorvi, clipboard, hook_call, l10n_text,  # noqa: E402
                             put_on_clipboard, run, topology_up, wait_for)
from test_quorvi_panel import (CONTROL_ROLES, accessible_app, any_control, box, click, controls, labels,  # noqa: E402
                               named, seen_box, shot, start_accessible, walk)

import pyatspi  # noqa: E402

BRIDGE_PEER = os.environ.get("QUORVI_BRIDGE_PEER", "")
PIN = "246810"
WRONG_PIN = "111111"
RULES_FIRST_LINE = "# Quorvi Direct Rules (Clash / Mihomo / Surge)"
# A diagnosis over the real core: its handshake, probes and bandwidth sample on a loaded machine.
CHECK_DEADLINE_S = 60


def tolerant(predicate):
    """The predicate, None while the page rebuilds under the walk (a node gone mid-way)."""
    def guarded():
        try:
            return predicate()
        except Exception:  # GLib.Error of a node that left; the next poll walks the new tree
            return None
    return guarded


def showing_controls(root, name):
    return [n for n in walk(root) if n.getRole() in CONTROL_ROLES and n.name == name
            and n.getState().contains(pyatspi.STATE_SHOWING)]


def enabled(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SENSITIVE)


def activate(node):
    """A click at the control's centre when the pane shows all of it, else its own action (the
    pane scrolls, xdotool would hit what lies there)."""
    if seen_box(node) == box(node):
        click(node)
        return
    actions = node.queryAction()
    names = [actions.getName(i).lower() for i in range(actions.nActions)]
    actions.doAction(names.index("press") if "press" in names else names.index("toggle"))


def clipboard_starting(prefix):
    def read():
        text = clipboard()
        return text if text and text.startswith(prefix) else None
    return read


@unittest.skipUnless(BRIDGE_PEER, "QUORVI_BRIDGE_PEER names no bridge_peer")
class LinkCheckPage:
    """One host and one quorvi for the language's whole run."""
    LANGUAGE = "en"

    def t(self, key, *args):
        return l10n_text(self.LANGUAGE, key, *args)

    def setUp(self):
        namespaces = topology_up(self)
        home = tempfile.mkdtemp(prefix="quorvi-x11-peer-")
        self.addCleanup(shutil.rmtree, home, True)
        peer = BridgePeer(self, ["host", "--port", "39481", "--pin", PIN],
                          prefix=["ip", "netns", "exec", namespaces["b"]],
                          env=dict(os.environ, HOME=home, QUORVI_CONFIG_DIR=home))
        self.assertEqual(peer.started()["port"], 39481)
        self.app = HookedQuorvi(self)
        self.app.prefix = ["ip", "netns", "exec", namespaces["a"]]
        self.window = start_accessible(self, self.app, self.LANGUAGE)
        # Tall enough for the header, the verdict and the presets without scrolling.
        run(["xdotool", "windowsize", self.window, "1280", "1000"])
        self.root = accessible_app(self.app.process.pid)

    def dump(self, secrets=False):
        return self.app.ask({"op": "dump", "secrets": secrets})

    def report_of(self, device_id):
        fields = self.dump()["fields"]
        if fields["diagIsRunning"]:
            return None
        return fields["diagReportsByDeviceID"].get(device_id)

    def control(self, name):
        return tolerant(lambda: any_control(self.root, name))()

    def copied_onto_clipboard(self, prefix):
        """Done once the clipboard holds a text of that start and the pressed button has read
        "Copied": looked for from the press on, since the mark shows for two seconds only."""
        on_clipboard = clipboard_starting(prefix)
        seen = []

        def done():
            if not seen and self.control(self.t("diag.copied_btn")):
                seen.append(True)
            return (text := on_clipboard()) and seen and text
        return done

    def press(self, name, done):
        """Presses the shown control of that name until `done` holds: again where the page was
        rebuilt under the press (a node gone mid-way, or a box read before its layout)."""
        def attempt():
            node = self.control(name)
            if node is None:
                return None
            try:
                activate(node)
            except Exception:  # GLib.Error of a node that left; the next try finds the new one
                return None
            try:
                return wait_for(done, "the press on " + name, 5)
            except AssertionError:
                return None
        return wait_for(attempt, "a press on " + name + " taking effect", CHECK_DEADLINE_S)

    def labels(self):
        return tolerant(lambda: labels(self.root))() or set()

    def password_field(self):
        return tolerant(lambda: named(self.root, pyatspi.ROLE_PASSWORD_TEXT, self.t("diag.pw_placeholder")))()

    def type_password(self, text):
        field = wait_for(self.password_field, "the password card's field")
        click(field)
        run(["xdotool", "key", "ctrl+a", "BackSpace"])
        run(["xdotool", "type", "--delay", "20", text])
        wait_for(lambda: self.dump(secrets=True)["fields"]["diagPasswordInput"] == text, "the typed password in the store")
        run(["xdotool", "key", "Return"])

    def test_a_device_checked_from_its_password_card(self):
        language = self.LANGUAGE
        hook_call(self, self.app, "addOrUpdateDevice", alias="Peer B", target="10.77.0.2", port=39481)
        device_id = self.dump()["deviceBook"]["devices"][0]["id"]
        click(wait_for(lambda: self.control(self.t("tab.link_diagnostics")), "the Link Check tab"))

        # The rail's row, the password card, and no Start that can be pressed.
        wait_for(lambda: self.control("Peer B"), "the device's rail row")
        wait_for(self.password_field, "the password card")
        wait_for(lambda: self.t("diag.pw_required_title") in self.labels(), "the password card's title")
        starts = showing_controls(self.root, self.t("diag.start_btn"))
        self.assertTrue(starts, "the card's Start")
        self.assertFalse([s for s in starts if enabled(s)], "a Start without a password")
        shot(self.window, "linkcheck-password", language)

        # A wrong PIN and Return: the check fails and asks again.
        self.type_password(WRONG_PIN)
        failed = wait_for(lambda: self.report_of(device_id), "the wrong PIN's result", CHECK_DEADLINE_S)
        self.assertFalse(failed["ok"])
        wait_for(self.password_field, "the password card again")

        # The right PIN: the running check, then its verdict with a level pill.
        self.type_password(PIN)
        if wait_for(lambda: tolerant(lambda: showing_controls(self.root, self.t("btn.cancel")))() or self.report_of(device_id),
                    "the check running", CHECK_DEADLINE_S) and self.dump()["fields"]["diagIsRunning"]:
            shot(self.window, "linkcheck-running", language)
        report = wait_for(lambda: (lambda r: r if r and r["ok"] else None)(self.report_of(device_id)),
                          "the right PIN's verdict", CHECK_DEADLINE_S)
        self.assertEqual(report["link_mode"], "lan")
        evaluation = self.dump()["diagEvaluations"][device_id]
        level = self.t({"good": "diag.level_good", "warning": "diag.level_warn",
                        "critical": "diag.level_crit"}[evaluation["overallLevel"]])
        wait_for(lambda: {level, evaluation["heroTitle"]} <= self.labels(), "the verdict with its pill")
        self.assertIsNone(self.password_field(), "the card after a check that passed")

        # The device now saves that PIN (remember is on).
        saved = self.dump(secrets=True)["deviceBook"]["devices"][0]
        self.assertEqual(saved["savedPassword"], PIN)

        # Copy Report: the report on the clipboard, "Copied", then the idle label again.
        # Each copy over a text of the test's own: what an earlier run copied does not count.
        put_on_clipboard(self, "before Copy Report")
        text = self.press(self.t("diag.copy_report_btn"),
                          self.copied_onto_clipboard("=== Quorvi " + self.t("tab.link_diagnostics") + " ==="))
        self.assertIn("Mode: lan", text)
        copied_at = time.monotonic()
        wait_for(lambda: self.control(self.t("diag.copy_report_btn")), "Copy Report back")
        print("Copy Report read its label again %.1f s after the copy" % (time.monotonic() - copied_at))

        # A preset without a session: saved for the device, applied on connect.
        feedback = self.t("diag.opt_saved_next", self.t("diag.preset_smooth_name"))
        self.press(self.t("diag.btn_smooth_anti_lag"), lambda: feedback in self.labels())
        if language == "en":
            self.assertEqual(feedback, "Saved \"Smooth Anti-Lag\" preset for this device — applies on connect")

        # The guides, opened where a healthy link keeps them closed, and their direct rules.
        rules_name = self.t("diag.btn_copy_proxy_rules")
        if wait_for(lambda: self.control(rules_name) or self.control(self.t("diag.guide_toggle_hint")),
                    "the guides or their toggle").name != rules_name:
            self.press(self.t("diag.guide_toggle_hint"), lambda: self.control(rules_name))
        shot(self.window, "linkcheck-verdict", language)
        put_on_clipboard(self, "before Copy Direct Rules")
        self.press(rules_name, self.copied_onto_clipboard(RULES_FIRST_LINE + "\n"))

        # Every control the page shows is named (read once the copied mark has gone).
        wait_for(lambda: self.control(self.t("diag.btn_copy_proxy_rules")), "Copy Direct Rules back")
        shown = wait_for(tolerant(lambda: [(n.getRoleName(), n.name) for n in controls(self.root)]), "the controls")
        self.assertEqual([role for role, name in shown if not name], [], "unnamed controls")


class EnglishLinkCheckTest(LinkCheckPage, unittest.TestCase):
    LANGUAGE = "en"


class GermanLinkCheckTest(LinkCheckPage, unittest.TestCase):
    LANGUAGE = "de"


class SimplifiedChineseLinkCheckTest(LinkCheckPage, unittest.TestCase):
    LANGUAGE = "zh-Hans"


if __name__ == "__main__":
    unittest.main()
