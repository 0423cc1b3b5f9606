#!/usr/bin/python3
"""Clipboard and notifications end to end (run under tests/app/support/xenv --wm --second-display
1280x720): a hosting quorvi A on the first desktop and a client quorvi B on the second, B dialled
into A on loopback with the PIN. Each has a session bus of its own with a python3-dbusmock
notification server on it. One pair of applications; the scenarios run in order.
Oracles: xclip and cliphelper on each desktop, the inbox files, the mock server's recorded calls,
both dumps."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import DEADLINE_S, HookedQuorvi, run, wait_for  # noqa: E402

CLIPHELPER = os.environ.get("QUORVI_CLIPHELPER", "")
XWIN = os.environ.get("QUORVI_XWIN", "")
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
SESSION_ENV = os.path.join(SUPPORT, "session_env")
MOCK_NOTIFICATIONS = os.path.join(SUPPORT, "mock_notifications")
HOST_DISPLAY = os.environ.get("DISPLAY", "")
CLIENT_DISPLAY = os.environ.get("XENV_SECOND_DISPLAY", "")
EDITOR = "org.quorvi.FakeEditor"
# The class the editor's window runs under on A, as its desktop entry says.
EDITOR_CLASS = "FakeEditorWindow"
ALIAS = "Desk A"

# The mock server's recorded Notify calls as JSON, then, given a notification id, its click.
MOCK_CLIENT = r"""
import json, sys
import dbus
server = dbus.SessionBus().get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
if sys.argv[1] == "calls":
    calls = server.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
    print(json.dumps([[str(a) if not isinstance(a, (dbus.Dictionary, dbus.Array)) else None for a in args]
                      for _, name, args in calls if name == "Notify"]))
else:
    server.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us", [dbus.UInt32(int(sys.argv[2])), "default"],
                      dbus_interface="org.freedesktop.DBus.Mock")
"""


def sha256_file(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


class App(HookedQuorvi):
    """A hooked quorvi on one desktop, on a session bus and keyring of its own with a mock
    notification server."""

    def __init__(self, test, display):
        super().__init__(test)
        self.display = display
        self.env["DISPLAY"] = display
        self.bus_file = os.path.join(self.root, "bus-address")
        self.prefix = [SESSION_ENV, "--keyring", MOCK_NOTIFICATIONS, self.bus_file]

    def launched(self):
        wait_for(lambda: "launched version=" in self.log(), "the launch line")
        wait_for(lambda: self.dump().get("ok"), "the hook")
        with open(self.bus_file, encoding="utf-8") as address:
            self.bus = address.read()
        return self

    def helper_env(self):
        """For a program on this desktop beside the application."""
        return dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=self.env["XDG_RUNTIME_DIR"])

    def on_bus(self, args, **kwargs):
        """`args` run on this application's session bus."""
        return run(args, env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus, DISPLAY=self.display), **kwargs)

    def calls(self, text):
        return [c for c in self.dump()["calls"] if text in c]

    def applied_texts(self):
        return sum("Synced remote clipboard text" in line for line in self.dump()["log"])

    def clipboard(self, target=None):
        """This desktop's clipboard as bytes (of one target), None when nothing is there."""
        result = subprocess.run(["xclip", "-display", self.display, "-selection", "clipboard", "-o"] +
                                (["-t", target] if target else []), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=DEADLINE_S, check=False)
        return result.stdout if result.returncode == 0 else None

    def own_clipboard(self, test, *pairs):
        """The cliphelper owning this desktop's clipboard with the given TYPE=FILE targets."""
        owner = subprocess.Popen([CLIPHELPER, "put", *pairs], env=self.helper_env(),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        test.cleanups.append(lambda: (owner.kill(), owner.wait(timeout=DEADLINE_S)))
        assert owner.stdout.readline().strip() == "owned"

    def copy_text(self, test, text):
        """xclip owning this desktop's clipboard with `text` (-quiet keeps it in the foreground, so
        that it is ended by its PID)."""
        owner = subprocess.Popen(["xclip", "-display", self.display, "-selection", "clipboard", "-i", "-quiet"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.cleanups.append(lambda: (owner.kill(), owner.wait(timeout=DEADLINE_S)))
        owner.stdin.write(text.encode())
        owner.stdin.close()

    def notify_calls(self):
        result = self.on_bus(["/usr/bin/python3", "-c", MOCK_CLIENT, "calls"])
        return json.loads(result.stdout) if result.returncode == 0 else []


@unittest.skipUnless(CLIPHELPER and XWIN and CLIENT_DISPLAY,
                     "needs QUORVI_CLIPHELPER, QUORVI_XWIN and xenv --second-display")
class SideChannelsEndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cleanups = []
        cls.host = App(cls, HOST_DISPLAY)
        cls.client = App(cls, CLIENT_DISPLAY)
        # The editor runs on A: a window of its class, which its desktop entry names.
        entries = os.path.join(cls.host.env["XDG_DATA_HOME"], "applications")
        os.makedirs(entries)
        with open(os.path.join(entries, EDITOR + ".desktop"), "w", encoding="utf-8") as entry:
            entry.write(f"[Desktop Entry]\nType=Application\nName=Fake Editor\nExec=true\nStartupWMClass={EDITOR_CLASS}\n")
        cls.editor = subprocess.Popen([XWIN, "--title", "Fake Editor", "--class", "fake-editor," + EDITOR_CLASS,
                                       "--geometry", "200x100+10+10"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      text=True)
        cls.cleanups.append(lambda: (cls.editor.kill(), cls.editor.wait(timeout=DEADLINE_S)))
        assert cls.editor.stdout.readline().startswith("mapped ")
        for app in (cls.host, cls.client):
            app.start().launched()
            cls.cleanups.append(lambda app=app: app.ask({"op": "quit"}))
        cls.host.ask({"op": "set", "field": "suppressAntiFraudWarning", "value": True})
        cls.host.call("toggleHostService")
        fields = cls.host.ask({"op": "dump", "secrets": True})["fields"]
        assert fields["isHostRunning"], fields["statusLog"]
        cls.client.call("addOrUpdateDevice", alias=ALIAS, target="127.0.0.1", port=fields["hostPort"],
                        savedPassword=fields["hostPIN"])
        cls.sid = cls.client.dump()["deviceBook"]["devices"][0]["id"]
        cls.client.call("connectDevice", id=cls.sid)
        wait_for(lambda: any(s["id"] == cls.sid and s.get("phase") == "connected" for s in cls.client.dump()["sessions"]),
                 "the client connected")
        # The host watches its listed applications once the client has their list.
        wait_for(lambda: cls.host.calls(f'NotificationBadgeMonitor.updateWatchedApps([{EDITOR}'),
                 "the editor watched on the host")

    @classmethod
    def addCleanup(cls, fn, *args):  # the apps' cleanups, run at the class's end
        cls.cleanups.append(lambda: fn(*args))

    @classmethod
    def tearDownClass(cls):
        for fn in reversed(cls.cleanups):
            fn()

    def test_01_text_goes_each_way_once_and_never_comes_back(self):
        self.host.copy_text(self, "copied on A")
        wait_for(lambda: self.client.clipboard() == b"copied on A", "A's text on B's clipboard")
        self.client.copy_text(self, "copied on B")
        wait_for(lambda: self.host.clipboard() == b"copied on B", "B's text on A's clipboard")
        # B's copy came after anything B sent of A's text, on the same stream: an echo would be here.
        received_by_a = self.host.calls("ClipboardSyncManager.applyRemoteClipboard(")
        self.assertEqual([c for c in received_by_a if "copied on" in c],
                         [c for c in received_by_a if '"copied on B"' in c], received_by_a)
        self.assertEqual(len(received_by_a), 1, received_by_a)
        self.assertEqual(self.host.applied_texts(), 1)
        type(self).text_done = True

    def test_02_a_file_list_lands_in_bs_inbox_with_the_same_bytes(self):
        folder = tempfile.mkdtemp(prefix="copied-", dir=self.host.root)
        originals = []
        for name, data in (("notes.txt", b"notes of A\n"), ("picture.bin", os.urandom(300_000))):
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write(data)
            originals.append(path)
        uris = os.path.join(self.host.root, "uri-list")
        with open(uris, "w", encoding="utf-8") as out:
            out.write("".join("file://" + urllib.parse.quote(p) + "\r\n" for p in originals))
        self.host.own_clipboard(self, "text/uri-list=" + uris)
        inbox = os.path.realpath(os.path.join(self.client.env["XDG_RUNTIME_DIR"], "quorvi-inbox"))

        def received():
            listed = (self.client.clipboard("text/uri-list") or b"").decode()
            paths = [urllib.parse.unquote(urllib.parse.urlparse(line).path) for line in listed.splitlines() if line]
            return len(paths) == len(originals) and all(os.path.isfile(p) for p in paths) and paths
        paths = wait_for(received, "B's clipboard naming its inbox files")
        self.assertTrue(all(os.path.realpath(p).startswith(inbox + "/") for p in paths), paths)
        self.assertEqual(sorted(os.path.basename(p) for p in paths), ["notes.txt", "picture.bin"])
        self.assertEqual(sorted(sha256_file(p) for p in paths), sorted(sha256_file(p) for p in originals))
        # What a Qt program reads of B's clipboard: the list as B wrote it.
        got = run([CLIPHELPER, "get", "text/uri-list"], env=self.client.helper_env())
        listed = self.client.clipboard("text/uri-list")
        self.assertEqual(got.stdout.split(), ["text/uri-list", hashlib.sha256(listed).hexdigest()])
        # Nothing of A's text was applied on B but the one copy, now that A's files came after it.
        if getattr(self, "text_done", False):
            self.assertEqual(self.client.applied_texts(), 1)
            self.assertEqual(len([c for c in self.client.calls("ClipboardSyncManager.applyRemoteClipboard(")
                                  if "copied on" in c]), 1)

    def test_03_a_sender_without_a_desktop_entry_is_known_by_its_window_class(self):
        for sent in (["-a", "Mailer", "Mail", "for Fake Editor"], ["-a", EDITOR_CLASS, "By class", "z"]):
            result = self.host.on_bus(["notify-send"] + sent)
            self.assertEqual(result.returncode, 0, result.stderr)
        call = wait_for(lambda: next((c for c in self.client.notify_calls() if c[3] == "By class"), None),
                        "the notification signed with the editor's window class at B's server")
        self.assertEqual(call[4].split("\n"), [f"Fake Editor \u00b7 {ALIAS}", "z"])
        self.assertEqual([c[3] for c in self.client.notify_calls()], ["By class"])
        # Gone before anything asks A to share the editor.
        self.editor.stdin.close()
        self.assertEqual(self.editor.wait(timeout=DEADLINE_S), 0)

    def test_04_a_notification_on_a_is_shown_at_b_and_its_click_opens_the_app_on_a(self):
        sent = self.host.on_bus(["notify-send", "-h", f"string:desktop-entry:{EDITOR}", "Saved", "notes"])
        self.assertEqual(sent.returncode, 0, sent.stderr)

        def shown():
            return next((c for c in self.client.notify_calls() if c[3] == "Saved"), None)
        call = wait_for(shown, "the editor's notification at B's server")
        app_name, _, _, summary, body = call[:5]
        self.assertEqual((app_name, summary), ("Quorvi", "Saved"))
        self.assertEqual(body.split("\n"), [f"Fake Editor \u00b7 {ALIAS}", "notes"])
        self.assertNotIn("Quorvi", [c[0] for c in self.host.notify_calls()], "A shows nothing of its own")
        # The mock server numbers its notifications from 1.
        number = len(self.client.notify_calls())
        before = len(self.host.calls(f'MultiWindowCaptureManager.addSharedApp("{EDITOR}")'))
        clicked = self.client.on_bus(["/usr/bin/python3", "-c", MOCK_CLIENT, "click", str(number)])
        self.assertEqual(clicked.returncode, 0, clicked.stderr)
        wait_for(lambda: len(self.host.calls(f'MultiWindowCaptureManager.addSharedApp("{EDITOR}")')) > before,
                 "A asked by B to share the editor")


if __name__ == "__main__":
    unittest.main(verbosity=2)
