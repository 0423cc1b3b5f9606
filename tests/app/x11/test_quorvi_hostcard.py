#!/usr/bin/python3
"""The Remote Control page's host card and the two sheets of a host start in the real quorvi, under
tests/app/support/xenv --wm --keyring, in a network namespace of its own (nothing it sends leaves
this machine). Looked at over AT-SPI and driven as a user would: xdotool clicks and keys where the
X server offers XTEST, AT-SPI actions where it does not (QUORVI_EXPECT_NO_EXT=XTEST, xenv --no-ext
XTEST); the store read back through the test-control hook; the clipboard read with xclip, the bound
port with ss. Screenshots go to build/tests/view-shots/<view>-<lang>.png."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import DEADLINE_S, clipboard, l10n_text, run, wait_for  # noqa: E402
from test_quorvi_host import HostedQuorvi, private_network  # noqa: E402
from test_quorvi_panel import accessible_app, box, click, named, shot, showing, start_accessible, walk  # noqa: E402

import pyatspi  # noqa: E402

NO_EXT = set(filter(None, os.environ.get("QUORVI_EXPECT_NO_EXT", "").split(",")))


def card_app(test, language="en"):
    namespaces = private_network(test)
    app = HostedQuorvi(test, namespaces["a"])
    window = start_accessible(test, app, language)
    return app, window, namespaces["a"], accessible_app(app.process.pid)


def press(node):
    actions = node.queryAction()
    names = [actions.getName(i).lower() for i in range(actions.nActions)]
    actions.doAction(names.index("press"))


def button(root, name):
    return wait_for(lambda: named(root, pyatspi.ROLE_PUSH_BUTTON, name), "the button " + name)


def sheet_window(title):
    found = run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)]).stdout.split()
    return found[0] if found else None


def udp_ports(namespace):
    lines = run(["ip", "netns", "exec", namespace, "ss", "-uln"]).stdout.splitlines()
    return {int(m.group(1)) for line in lines for m in [re.search(r":(\d+)\s", line)] if m}


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


@unittest.skipIf("XTEST" in NO_EXT, "needs XTEST for a user's clicks and keys")
class HostCardTest(unittest.TestCase):
    def test_the_warning_waits_then_the_host_runs_copies_and_stops(self):
        app, window, namespace, root = card_app(self)
        self.assertFalse(app.field("isHostRunning"))
        shot(window, "home", "en")
        starts = [n for n in walk(root) if showing(n) and n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                  and n.name == "Start Host"]
        self.assertEqual(len(starts), 2)  # the pill and the large button
        click(starts[-1])
        title = l10n_text("en", "antifraud.title")
        sheet = wait_for(lambda: sheet_window(title), "the warning")
        # At once: the confirm button is not yet usable; Escape and the window manager's close are refused.
        click(wait_for(lambda: named(root, pyatspi.ROLE_PUSH_BUTTON, "I Understand (3s)")
                       or named(root, pyatspi.ROLE_PUSH_BUTTON, "I Understand (2s)"), "the counting button"))
        run(["xdotool", "key", "Escape"])
        run(["wmctrl", "-i", "-c", sheet])
        self.assertEqual(sheet_window(title), sheet)
        fields = app.fields()
        self.assertTrue(fields["showingAntiFraudSheet"])
        self.assertFalse(fields["isHostRunning"])
        shot(sheet, "warning", "en")
        click(button(root, "I Understand"))
        wait_for(lambda: app.field("isHostRunning"), "the host to run")
        wait_for(lambda: 39481 in udp_ports(namespace), "the bound port 39481")
        self.assertIsNone(sheet_window(title))
        button(root, "Host Active · Click to Stop")
        code = app.field("myFormattedDeviceCode")
        self.assertRegex(code, r"^\d{3} \d{3} \d{3}$")
        self.assertIsNotNone(named(root, pyatspi.ROLE_LABEL, code))

        # The eye shows the password the store holds, read-only while hosting.
        pin = app.field("hostPIN", secrets=True)
        click(button(root, "Show / hide password"))
        field = wait_for(lambda: named(root, pyatspi.ROLE_TEXT, "Access Password (PIN)"), "the password field")
        self.assertEqual(text_of(field), pin)
        self.assertFalse(field.getState().contains(pyatspi.STATE_EDITABLE)
                         and field.getState().contains(pyatspi.STATE_ENABLED))

        click(button(root, "Copy Code & PIN"))
        wait_for(lambda: (clipboard() or "").startswith("[Quorvi Remote Access]"), "the invitation")
        lines = clipboard().split("\n")
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[0] == "[Quorvi Remote Access]" and lines[-1].endswith(pin), lines)
        targets = run(["xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"]).stdout.split()
        self.assertIn("x-kde-passwordManagerHint", targets)
        hint = run(["xclip", "-selection", "clipboard", "-o", "-t", "x-kde-passwordManagerHint"]).stdout
        self.assertEqual(hint, "secret")

        click(button(root, "Stop"))
        wait_for(lambda: not app.field("isHostRunning"), "the host to stop")
        self.assertEqual(app.field("coordStatusText"), "Host service not running")
        wait_for(lambda: 39481 not in udp_ports(namespace), "the port released")

        # Ticked and confirmed: the next start opens no warning.
        click(button(root, "Start Host"))
        wait_for(lambda: sheet_window(title), "the warning again")
        click(wait_for(lambda: named(root, pyatspi.ROLE_CHECK_BOX, "Don't show this warning again"), "the box"))
        click(button(root, "I Understand"))
        wait_for(lambda: app.field("isHostRunning"), "the host to run again")
        self.assertTrue(app.field("suppressAntiFraudWarning"))
        click(button(root, "Host Active · Click to Stop"))
        wait_for(lambda: not app.field("isHostRunning"), "the pill's stop")
        click(button(root, "Start Host"))
        wait_for(lambda: app.field("isHostRunning"), "a start without the warning")
        self.assertFalse(app.field("showingAntiFraudSheet"))
        self.assertIsNone(sheet_window(title))

    def test_screenshots_of_the_page_and_both_sheets(self):
        for language in ("de", "zh-Hans"):
            with self.subTest(language=language):
                app, window, _, root = card_app(self, language)
                shot(window, "home", language)
                app.call("toggleHostService")
                sheet = wait_for(lambda: sheet_window(l10n_text(language, "antifraud.title")), "the warning")
                shot(sheet, "warning", language)
                app.call("cancelAntiFraudWarning")
                app.call("openPermissionGuide", startHostWhenReady=False)
                guide = wait_for(lambda: sheet_window(l10n_text(language, "perm_sheet.title")), "the guide")
                shot(guide, "guide", language)
                app.stop()


@unittest.skipUnless("XTEST" in NO_EXT, "runs on a display without XTEST")
class HostCardWithoutInputTest(unittest.TestCase):
    def test_the_orange_row_and_the_guide_after_the_warning(self):
        app, window, namespace, root = card_app(self)
        wait_for(lambda: app.field("hasDirectCapturePermission"), "the capture probe")
        suffix = l10n_text("en", "host.missing_perm_banner", "")
        wait_for(lambda: [n for n in walk(root) if showing(n) and n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                          and n.name.endswith(suffix) and len(n.name) > len(suffix)], "the orange row")
        press(button(root, "Start Host"))
        wait_for(lambda: named(root, pyatspi.ROLE_PUSH_BUTTON, "I Understand"), "the countdown's end")
        press(named(root, pyatspi.ROLE_PUSH_BUTTON, "I Understand"))
        guide = wait_for(lambda: sheet_window(l10n_text("en", "perm_sheet.title")), "the guide after the warning")
        shot(guide, "guide", "en")
        self.assertTrue(app.field("pendingStartHostAfterPermission"))
        self.assertIsNotNone(named(root, pyatspi.ROLE_LABEL, "Not Enabled"))
        self.assertIsNotNone(named(root, pyatspi.ROLE_LABEL, "Enabled"))
        button(root, "Open Missing Setting")
        press(button(root, "I've Enabled Them — Start Host"))
        feedback = wait_for(lambda: app.field("permissionCheckFeedback"), "the re-check's feedback")
        wait_for(lambda: named(root, pyatspi.ROLE_LABEL, feedback), "the feedback shown")
        self.assertIsNone(named(root, pyatspi.ROLE_PUSH_BUTTON, "Relaunch App"))
        press(button(root, "Cancel"))
        wait_for(lambda: sheet_window(l10n_text("en", "perm_sheet.title")) is None, "the guide to close")
        fields = app.fields()
        self.assertFalse(fields["showingPermissionGuideSheet"])
        self.assertFalse(fields["pendingStartHostAfterPermission"])
        self.assertEqual(fields["permissionCheckFeedback"], "")
        self.assertFalse(fields["isHostRunning"])
        self.assertNotIn(39481, udp_ports(namespace))


if __name__ == "__main__":
    unittest.main(verbosity=2)
