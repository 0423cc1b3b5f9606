#!/usr/bin/python3
"""The main panel of the real quorvi under tests/app/support/xenv --wm --keyring, looked at over
AT-SPI (roles, names, boxes) and driven as a user would: xdotool clicks at a control's centre and
keys; the store read back through the test-control hook. Screenshots of the panel go to
build/tests/view-shots/<view>-<lang>.png."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import DEADLINE_S, HookedQuorvi, l10n_text, run, wait_for  # noqa: E402

import pyatspi  # noqa: E402
from atspi_tree import application_of, walk  # noqa: E402

SHOTS = os.environ.get("QUORVI_VIEW_SHOTS", "")
TABS = ["Remote Control", "Devices", "Link Check", "Security & Access", "Network & Logs", "Settings"]
TAB_KEYS = ["tab.remote_home", "tab.device_list", "tab.link_diagnostics", "tab.security_permissions",
            "tab.network_logs", "tab.general_settings"]
CONTROL_ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT,
                 pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_RADIO_BUTTON}


def start_accessible(test, app, language="en"):
    """Starts `app` (a quorvi not yet started) with accessibility on and its language written to
    settings.json first; it stops at the test's cleanup. Its panel window."""
    app.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    folder = os.path.join(app.env["XDG_CONFIG_HOME"], "quorvi")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"quorvi.shared.appLanguage": language}, f)
    app.start()
    test.addCleanup(app.stop)
    return app.wait_launched()


def panel_app(language="en"):
    """quorvi with accessibility on, its language written to settings.json before it starts."""
    test = panel_app.test
    app = HookedQuorvi(test)
    return app, start_accessible(test, app, language)


def accessible_app(pid):
    return wait_for(lambda: application_of(pid), "quorvi on the accessibility bus")


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def box(node):
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return ext.x, ext.y, ext.width, ext.height


def controls(root):
    return [n for n in walk(root) if showing(n) and n.getRole() in CONTROL_ROLES]


def seen_box(node):
    """The node's box cut by the boxes of the widgets it lies in, as Qt clips a widget: what a
    scroll area has scrolled away is seen once scrolled to, not over what lies outside the area."""
    x, y, w, h = box(node)
    up = node.parent
    while up is not None:
        try:
            if up.getRole() == pyatspi.ROLE_APPLICATION:
                break
            px, py, pw, ph = box(up)
        except Exception:
            break
        left, top = max(x, px), max(y, py)
        right, bottom = min(x + w, px + pw), min(y + h, py + ph)
        x, y, w, h = left, top, max(0, right - left), max(0, bottom - top)
        up = up.parent
    return x, y, w, h


def named(root, role, name):
    for node in walk(root):
        if showing(node) and node.getRole() == role and node.name == name:
            return node
    return None


def any_control(root, name):
    for node in walk(root):
        if showing(node) and node.getRole() in CONTROL_ROLES and node.name == name:
            return node
    return None


def click(node):
    x, y, w, h = box(node)
    run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])


def labels(root):
    return {n.name for n in walk(root) if showing(n) and n.getRole() == pyatspi.ROLE_LABEL}


def shot(window, view, language):
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    run(["import", "-window", window, os.path.join(SHOTS, "%s-%s.png" % (view, language))])


class MainPanelTest(unittest.TestCase):
    def setUp(self):
        panel_app.test = self

    def test_the_window_keeps_its_minimum_size(self):
        _, window = panel_app()
        run(["xdotool", "windowsize", window, "500", "300"])

        def size():
            info = run(["xwininfo", "-id", window]).stdout
            width = int(info.split("Width:")[1].split()[0])
            height = int(info.split("Height:")[1].split()[0])
            return (width, height) if width >= 880 and height >= 590 else None
        wait_for(size, "the window at 880x590 or more")

    def test_tabs_by_name_click_tab_order_and_header_in_english_then_german(self):
        for language in ("en", "de", "ja"):
            with self.subTest(language=language):
                app, window = panel_app(language)
                root = accessible_app(app.process.pid)
                names = [l10n_text(language, key) for key in TAB_KEYS]
                if language == "en":
                    self.assertEqual(names, TABS)
                tabs = [wait_for(lambda n=n: any_control(root, n), "tab " + n) for n in names]
                for key, tab in zip(TAB_KEYS, tabs):
                    click(tab)
                    title = l10n_text(language, key)
                    subtitle = l10n_text(language, key + ".sub")
                    wait_for(lambda: title in labels(root) and subtitle in labels(root), "header of " + title)
                    add = named(root, pyatspi.ROLE_PUSH_BUTTON, l10n_text(language, "btn.add_device"))
                    # The header offers it on the first two tabs; Link Check's page, with no device
                    # saved yet, offers its own.
                    self.assertEqual(add is not None,
                                     key in ("tab.remote_home", "tab.device_list", "tab.link_diagnostics"), key)
                # Tab from the first tab visits the next five in order.
                click(tabs[0])
                wait_for(lambda: tabs[0].getState().contains(pyatspi.STATE_FOCUSED), "focus on " + tabs[0].name)
                for tab in tabs[1:]:
                    run(["xdotool", "key", "Tab"])
                    wait_for(lambda t=tab: t.getState().contains(pyatspi.STATE_FOCUSED), "focus on " + tab.name)
                # Every control is named, and no two overlap.
                shown = controls(root)
                for node in shown:
                    self.assertTrue(node.name, "an unnamed %s" % node.getRoleName())
                boxes = [(n.name, b) for n in shown for b in [seen_box(n)] if b[2] and b[3]]
                for i, (a_name, a) in enumerate(boxes):
                    for b_name, b in boxes[i + 1:]:
                        overlap = a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]
                        self.assertFalse(overlap, "%s overlaps %s" % (a_name, b_name))
                shot(window, "panel", language)
                self.assertEqual(app.ask({"op": "quit"}), {"ok": True})
                app.process.wait(timeout=DEADLINE_S)

    def test_the_editor_groups_a_code_and_return_saves_it(self):
        app, window = panel_app()
        root = accessible_app(app.process.pid)
        click(wait_for(lambda: named(root, pyatspi.ROLE_PUSH_BUTTON, "Add Device"), "Add Device"))
        field = wait_for(lambda: named(root, pyatspi.ROLE_TEXT, "Device Code / quorvi:// Link / IP or Host"),
                         "the target field")
        # Every control of the sheet is named, and none overlaps another.
        dialog = wait_for(lambda: named(root, pyatspi.ROLE_DIALOG, "Add Remote Device"), "the editor sheet")
        shown = controls(dialog)
        self.assertGreaterEqual(len(shown), 9)
        for node in shown:
            self.assertTrue(node.name, "an unnamed %s" % node.getRoleName())
        boxes = [(n.name, box(n)) for n in shown]
        for i, (a_name, a) in enumerate(boxes):
            for b_name, b in boxes[i + 1:]:
                overlap = a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]
                self.assertFalse(overlap, "%s overlaps %s" % (a_name, b_name))
        click(field)
        run(["xdotool", "type", "--delay", "20", "601550599"])
        text = field.queryText()
        wait_for(lambda: text.getText(0, -1) == "601 550 599", "the code grouped")
        sheet = run(["xdotool", "search", "--onlyvisible", "--name", "^Add Remote Device$"]).stdout.split()
        if sheet:
            shot(sheet[0], "editor", "en")
        run(["xdotool", "key", "Return"])
        devices = wait_for(lambda: app.ask({"op": "dump"})["deviceBook"]["devices"] or None, "the device saved")
        self.assertEqual(len(devices), 1)
        self.assertEqual((devices[0]["target"], devices[0]["port"], devices[0]["groupTag"]), ("601550599", 39481, "常用"))

        # A second editor closed with Escape stores nothing.
        click(named(root, pyatspi.ROLE_PUSH_BUTTON, "Add Device"))
        field = wait_for(lambda: named(root, pyatspi.ROLE_TEXT, "Device Code / quorvi:// Link / IP or Host"),
                         "the target field again")
        click(field)
        run(["xdotool", "type", "--delay", "20", "123456789"])
        run(["xdotool", "key", "Escape"])
        wait_for(lambda: named(root, pyatspi.ROLE_TEXT, "Device Code / quorvi:// Link / IP or Host") is None,
                 "the editor to close")
        self.assertEqual(len(app.ask({"op": "dump"})["deviceBook"]["devices"]), 1)

    def test_the_hosting_warning_closes_only_through_its_buttons(self):
        app, _ = panel_app()
        root = accessible_app(app.process.pid)
        click(wait_for(lambda: named(root, pyatspi.ROLE_PUSH_BUTTON, "Start"), "the host switch"))
        title = l10n_text("en", "antifraud.title")
        sheet = wait_for(lambda: (run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title]).stdout.split()
                                  or [None])[0], "the warning")
        run(["xdotool", "key", "Escape"])
        run(["wmctrl", "-i", "-c", sheet])
        abort = wait_for(lambda: named(root, pyatspi.ROLE_PUSH_BUTTON, l10n_text("en", "antifraud.abort")),
                         "the warning's cancel button")
        self.assertIn(sheet, run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title]).stdout.split())
        self.assertTrue(app.fields()["showingAntiFraudSheet"])
        click(abort)
        wait_for(lambda: not app.fields()["showingAntiFraudSheet"], "the warning to close")
        self.assertFalse(app.fields()["isHostRunning"])

    def test_the_accessibility_actions_do_what_a_click_does(self):
        app, _ = panel_app()
        root = accessible_app(app.process.pid)
        def act(node, action):
            actions = node.queryAction()
            names = [actions.getName(i).lower() for i in range(actions.nActions)]
            self.assertIn(action, names)
            actions.doAction(names.index(action))

        # A tab row is a toggle: its Toggle selects the tab.
        for name, tab in (("Settings", "settings"), ("Network & Logs", "network"), ("Devices", "devices")):
            act(wait_for(lambda: any_control(root, name), name), "toggle")
            wait_for(lambda: app.fields()["selectedTab"] == tab, "Toggle on " + name)
        # A push button's Press does its click: Add Device opens the editor.
        act(wait_for(lambda: named(root, pyatspi.ROLE_PUSH_BUTTON, "Add Device"), "Add Device"), "press")
        wait_for(lambda: named(root, pyatspi.ROLE_DIALOG, "Add Remote Device"), "the editor after Press")

    def test_copy_logs_puts_the_report_on_the_clipboard(self):
        app, _ = panel_app()
        root = accessible_app(app.process.pid)
        click(wait_for(lambda: named(root, pyatspi.ROLE_PUSH_BUTTON, "Copy Logs"), "Copy Logs"))

        def report():
            out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                                 timeout=DEADLINE_S).stdout
            return out if out.startswith("=== Quorvi Diagnostic Report ===") else None
        wait_for(report, "the diagnostic report on the clipboard")


if __name__ == "__main__":
    unittest.main()
