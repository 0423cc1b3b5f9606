#!/usr/bin/python3
"""The quorvi executable as a host (run under tests/app/support/xenv --wm --keyring): the switch
through the hook, real quorvi-cli clients in a second network namespace, the access password and
its restart, the connection string on the clipboard, LAN discovery across host starts and stops,
the relaunch, the virtual capture scheme falling back to the main display on a screen that cannot
grow, and (QUORVI_EXPECT_NO_EXT=XTEST, xenv --no-ext XTEST) a start without input permission. The application always runs in a network namespace of its own: nothing it sends
leaves this machine."""
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import (DEADLINE_S, NETNS_TOPOLOGY, BridgePeer, QUORVI_CLI, HookedQuorvi, clipboard,  # noqa: E402
                             l10n_text, put_on_clipboard, run, wait_for)

BRIDGE_PEER = os.environ.get("QUORVI_BRIDGE_PEER", "")
XWIN = os.environ.get("QUORVI_XWIN", "")
INPUTLOG = os.environ.get("QUORVI_INPUTLOG", "")
APP_ADDRESS = "10.78.0.1"
NO_EXT = set(filter(None, os.environ.get("QUORVI_EXPECT_NO_EXT", "").split(",")))


def private_network(test):
    """Two namespaces on one link: "a" (the application) and "b" (its peers)."""
    spec = {"nodes": {"a": {"links": {"lan": [APP_ADDRESS + "/24"]}},
                      "b": {"links": {"lan": ["10.78.0.2/24"]}}}}
    up = run(["/usr/bin/python3", NETNS_TOPOLOGY, "up", "--owner", str(os.getpid()), json.dumps(spec)])
    test.assertEqual(up.returncode, 0, up.stderr)
    topology = json.loads(up.stdout)
    test.addCleanup(run, ["/usr/bin/python3", NETNS_TOPOLOGY, "down", topology["id"]])
    return topology["namespaces"]


class CliProcess:
    """A quorvi-cli process in a namespace with a configuration folder of its own; its output lines
    are collected as they come."""

    def __init__(self, test, namespace, *args):
        self.config = tempfile.mkdtemp(prefix="quorvi-cli-")
        test.addCleanup(shutil.rmtree, self.config, True)
        self.process = subprocess.Popen(["ip", "netns", "exec", namespace, QUORVI_CLI] + list(args) +
                                        ["--config-dir", self.config],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        test.addCleanup(self.stop)

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def output(self):
        with self.lock:
            return "\n".join(self.lines)

    def wait_for_line(self, pattern, what):
        return wait_for(lambda: re.search(pattern, self.output()), what)

    def exit_code(self, what):
        try:
            return self.process.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"waited {DEADLINE_S} s for {what}; output:\n{self.output()}")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=DEADLINE_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=DEADLINE_S)
        self.reader.join(timeout=DEADLINE_S)
        self.process.stdout.close()


class HostedQuorvi(HookedQuorvi):
    def __init__(self, test, namespace):
        super().__init__(test)
        self.prefix = ["ip", "netns", "exec", namespace]

    def calls(self):
        return self.ask({"op": "dump"})["calls"]

    def field(self, name, secrets=False):
        return self.fields(secrets)[name]


def xwin_window(test, *args):
    """An xwin window, ended with the test: its id and process once mapped."""
    process = subprocess.Popen([XWIN] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def end():
        process.stdin.close()
        process.wait(timeout=DEADLINE_S)
        process.stdout.close()
    test.addCleanup(end)
    line = process.stdout.readline()
    test.assertTrue(line.startswith("mapped 0x"), line)
    return int(line.split()[1], 16), process


def editor_entry(app, name="Fake Editor", window_class="FakeEditorWindow", extra=""):
    """org.quorvi.FakeEditor's desktop entry among the host's applications: its windows run under
    `window_class`."""
    folder = os.path.join(app.env["XDG_DATA_HOME"], "applications")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "org.quorvi.FakeEditor.desktop"), "w", encoding="utf-8") as entry:
        entry.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec=true\nStartupWMClass={window_class}\n{extra}")


@unittest.skipUnless(QUORVI_CLI, "QUORVI_CLI names no quorvi-cli")
class HostRoadTest(unittest.TestCase):
    def connect(self, pin, *extra):
        return CliProcess(self, self.namespaces["b"], "connect", f"{APP_ADDRESS}:{self.port}", "--pin", pin, *extra)

    def test_clients_come_and_go_and_a_new_password_shuts_the_old_one_out(self):
        self.namespaces = private_network(self)
        app = HostedQuorvi(self, self.namespaces["a"]).start()
        app.wait_launched()

        app.call("toggleHostService")
        fields = app.fields()
        self.assertTrue(fields["showingAntiFraudSheet"])
        self.assertFalse(fields["isHostRunning"])
        app.call("confirmAntiFraudWarning", dontShowAgain=False)
        fields = app.fields(secrets=True)
        self.assertTrue(fields["isHostRunning"], fields["statusLog"])
        self.assertFalse(fields["showingAntiFraudSheet"])
        self.port, first_pin = fields["hostPort"], fields["hostPIN"]
        self.assertEqual(self.port, 39481)

        # While hosting the connection string goes to the clipboard.
        wait_for(lambda: app.field("myHostTicket"), "a connection string while hosting")
        app.call("copyMyHostTicket")
        wait_for(lambda: (clipboard() or "").startswith("quorvi://"), "the connection string on the clipboard")
        self.assertEqual(clipboard(), app.field("myHostTicket"))

        # A client with the dump's password gets in and gets the host's application list.
        client = self.connect(first_pin, "--apps")
        client.wait_for_line(r"connected to host: ", "the first client's admission")
        wait_for(lambda: app.field("hasActiveHostClient"), "hasActiveHostClient")
        client.wait_for_line(r"__quorvi_full_desktop__", "the application list at the client")
        badge = wait_for(lambda: app.field("hostLinkBadge"), "the link badge")
        self.assertRegex(badge, r"^LAN Direct( \u00b7 [1-9][0-9]*ms)?$")
        calls = app.calls()
        for call in ("ClipboardSyncManager.start()", "NotificationBadgeMonitor.start()",
                     "MultiWindowCaptureManager.requestAllKeyframes()"):
            self.assertIn(call, calls)

        # It leaves: watching and streams stop, the client gets an empty topology's worth of
        # nothing more, the store forgets it.
        client.stop()
        wait_for(lambda: not app.field("hasActiveHostClient"), "the client's departure")
        wait_for(lambda: "MultiWindowCaptureManager.stopAll()" in app.calls(), "the streams' stop")
        self.assertIn("NotificationBadgeMonitor.stop()", app.calls())
        self.assertEqual(app.field("hostLinkBadge"), "")

        # A new password while a client is connected: the host restarts with it, the client is
        # dropped, and only the new password admits a client that is not trusted yet.
        second = self.connect(first_pin)
        second.wait_for_line(r"connected to host: ", "the second client's admission")
        app.call("regenerateHostPIN", strong=False)
        self.assertEqual(second.exit_code("the connected client to be dropped"), 0, second.output())
        wait_for(lambda: app.field("isHostRunning"), "the host to run again")
        new_pin = app.field("hostPIN", secrets=True)
        self.assertRegex(new_pin, r"^\d{6}$")
        self.assertNotEqual(new_pin, first_pin)
        self.assertEqual(app.field("hostPort"), self.port)
        refused = self.connect(first_pin)
        self.assertEqual(refused.exit_code("the old password's refusal"), 3, refused.output())
        admitted = self.connect(new_pin)
        admitted.wait_for_line(r"connected to host: ", "the new password's admission")

        # The switch stops the host: the client ends.
        app.call("toggleHostService")
        self.assertEqual(admitted.exit_code("the client's end at the host's stop"), 0, admitted.output())
        wait_for(lambda: not app.field("isHostRunning"), "the host's stop")
        self.assertEqual(app.field("coordStatusText"), "Host service not running")

        log = app.log() + "\n".join(app.ask({"op": "dump"})["log"])
        for pin in (first_pin, new_pin):
            self.assertNotIn(pin, log)

    @unittest.skipUnless(BRIDGE_PEER, "QUORVI_BRIDGE_PEER names no bridge_peer")
    @unittest.skipUnless(XWIN, "QUORVI_XWIN names no xwin")
    def test_what_a_client_sends_reaches_the_managers_on_their_threads(self):
        self.namespaces = private_network(self)
        app = HostedQuorvi(self, self.namespaces["a"])
        # The editor runs on the host: a window of the class its desktop entry names.
        editor_entry(app)
        _, editor = xwin_window(self, "--title", "Fake Editor", "--class", "fake-editor,FakeEditorWindow",
                                "--geometry", "300x200+40+40")
        app.start()
        app.wait_launched()
        app.ask({"op": "set", "field": "suppressAntiFraudWarning", "value": True})
        app.call("toggleHostService")
        fields = app.fields(secrets=True)
        self.assertTrue(fields["isHostRunning"], fields["statusLog"])
        home = tempfile.mkdtemp(prefix="quorvi-peer-home-")
        self.addCleanup(shutil.rmtree, home, True)
        peer_out = open(os.path.join(home, "peer.jsonl"), "w+", encoding="utf-8")
        self.addCleanup(peer_out.close)
        BridgePeer(self, ["client", f"{APP_ADDRESS}:{fields['hostPort']}", "--pin", fields["hostPIN"],
                          "--send-all"],
                   prefix=["ip", "netns", "exec", self.namespaces["b"]],
                   env=dict(os.environ, HOME=home, QUORVI_CONFIG_DIR=home), output=peer_out)

        # As the real core delivers them: every key the client's message carries, in field order.
        direct = [
            '{"type":"mouse","window_id":7,"x":10.5,"y":20.25,"event_type":1,"button":0,"click_count":1,"modifiers":264}',
            '{"type":"scroll","window_id":7,"x":1,"y":2,"modifiers":4,"delta_x":-3.5,"delta_y":12,"is_continuous":true,'
            '"scroll_phase":0,"momentum_phase":0}',
            '{"type":"key","window_id":7,"modifiers":8,"key_code":13,"is_down":true,"is_repeat":false}',
            '{"type":"text_commit","window_id":7,"text":"你好，世界 😀🎉"}',
            '{"type":"resize_window","window_id":7,"width":800,"height":600.5}',
            '{"type":"cursor","kind":"ibeam","hotspot_x":0,"hotspot_y":0}',
        ]
        on_main = [
            "MultiWindowCaptureManager.requestKeyframe(7)",
            'ClipboardSyncManager.applyRemoteClipboard("hash-text",0,"剪贴板 📋","text/plain","")',
            'ClipboardSyncManager.applyRemoteClipboard("hash-image",1,"","image/png","iVBORw0KGgoA/w==")',
            "HostAppLibraryCatalog.buildAppList(true,0)",
            'MultiWindowCaptureManager.addSharedApp("com.example.editor")',
        ]

        def arrived():
            dump = app.ask({"op": "dump"})
            texts = dump["calls"]
            wanted_direct = [f"InputInjector.handleControlEvent({d})" for d in direct]
            if not all(w in texts for w in wanted_direct + on_main):
                return None
            pasted = [t for t in texts if t.startswith("InputInjector.pasteDroppedFiles(7,[")]
            if not pasted:
                return None
            return dump, wanted_direct, pasted
        dump, wanted_direct, pasted = wait_for(arrived, "every sent message at its manager")
        calls, off_main = dump["calls"], set(dump["offMainCalls"])
        for text in wanted_direct:
            self.assertIn(calls.index(text), off_main, text)
        for text in on_main:
            self.assertNotIn(calls.index(text), off_main, text)
        # The file landed in the inbox and was pasted into window 7, once.
        self.assertEqual(len(pasted), 1, pasted)
        files = pasted[0][len("InputInjector.pasteDroppedFiles(7,["):-len("])")].split(",")
        inbox = os.path.realpath(os.path.join(app.env["XDG_RUNTIME_DIR"], "quorvi-inbox"))
        self.assertTrue(files and all(f.startswith(inbox + "/") for f in files), files)

        # The client's clipboard text and picture reached the clipboard, the picture last, as it was sent.
        def logged():
            return app.log() + "\n".join(app.ask({"op": "dump"})["log"])
        wait_for(lambda: "[Clipboard] Synced remote clipboard image (1 KB)" in logged(), "the picture applied")
        self.assertIn("[Clipboard] Synced remote clipboard text (5 chars)", logged())
        png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                             timeout=DEADLINE_S)
        self.assertEqual(png.stdout, base64.b64decode("iVBORw0KGgoA/w=="))

        # A copy on the host goes to the client once; the same copy again does not; nothing applied
        # went back.
        def clipboard_events():
            peer_out.flush()
            with open(peer_out.name, encoding="utf-8") as lines:
                events = [json.loads(line) for line in lines if line.strip()]
            return [e["event"] for e in events if e.get("kind") == "event" and e["event"].get("type") == "clipboard_sync"]
        put_on_clipboard(self, "copied on the host")
        wait_for(lambda: clipboard_events(), "the host's copy at the client")
        put_on_clipboard(self, "copied on the host")
        put_on_clipboard(self, "a second copy")
        wait_for(lambda: len(clipboard_events()) >= 2, "the second copy at the client")
        sent = clipboard_events()
        self.assertEqual([(e.get("text"), e.get("content_hash")) for e in sent],
                         [(t, hashlib.sha256(("text:" + t).encode()).hexdigest())
                          for t in ("copied on the host", "a second copy")])

        # The shared application's launcher badge and notifications reach the client; another
        # program's notification that names it does not.
        server = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.kill(), server.wait(timeout=DEADLINE_S)))
        self.assertEqual(run(["gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.Notifications"]).returncode, 0)

        def peer_events(kind):
            peer_out.flush()
            with open(peer_out.name, encoding="utf-8") as lines:
                events = [json.loads(line) for line in lines if line.strip()]
            return [e["event"] for e in events if e.get("kind") == "event" and e["event"].get("type") == kind]

        def badges():
            return [e["badge_text"] for e in peer_events("badge_update") if e["app_bundle_id"] == "org.quorvi.FakeEditor"]
        wait_for(lambda: "" in badges(), "the editor's first badge report")
        emitted = run(["gdbus", "emit", "--session", "--object-path", "/", "--signal",
                       "com.canonical.Unity.LauncherEntry.Update", "application://org.quorvi.FakeEditor.desktop",
                       "{'count': <int64 3>, 'count-visible': <true>}"])
        self.assertEqual(emitted.returncode, 0, emitted.stderr)
        wait_for(lambda: "3" in badges(), "the badge of 3")
        wait_for(lambda: any(e["body"] == "New message (3 unread)" for e in peer_events("notification")),
                 "the message made up for the grown badge")
        for sent in (["-a", "Mailer", "-h", "string:desktop-entry:org.example.Mailer", "Fake Editor",
                      "about org.quorvi.FakeEditor"],
                     ["-h", "string:desktop-entry:org.quorvi.FakeEditor", "Saved", "notes"]):
            result = run(["notify-send"] + sent)
            self.assertEqual(result.returncode, 0, result.stderr)
        wait_for(lambda: any(e["title"] == "Saved" for e in peer_events("notification")), "the editor's notification")
        shown = peer_events("notification")
        self.assertEqual([e["app_bundle_id"] for e in shown], ["org.quorvi.FakeEditor"] * 2, shown)
        self.assertEqual((shown[1]["title"], shown[1]["subtitle"], shown[1]["body"]), ("Saved", "", "notes"))

        # What no C sender sends, through the hook's control entry (the core's own callback path).
        def control(event):
            self.assertEqual(app.ask({"op": "control", "json": json.dumps(event)}), {"ok": True})
            return app.calls()
        control({"type": "list_apps_req"})
        before = len(app.calls())
        calls = control({"type": "mobile_viewport", "enabled": True, "target_window_id": 101})
        self.assertIn("MultiWindowCaptureManager.onMobileViewportTargetReceived(true,101)", calls[before:])
        self.assertIn("InputInjector.setMobileViewportTarget(false,0)", calls[before:])
        for pid, acts in ((4343, False), (os.getpid(), False), (2 ** 31, False), (editor.pid, True)):
            before = len(app.calls())
            calls = control({"type": "app_action", "action": 4, "pid": pid, "bundle_id": "org.quorvi.FakeEditor"})
            self.assertEqual(f'HostAppLibraryCatalog.quitApplication("org.quorvi.FakeEditor",{pid},true)' in calls[before:],
                             acts, pid)
            self.assertIn("HostAppLibraryCatalog.buildAppList(false,0)", calls[before:])
        before = len(app.calls())
        calls = control({"type": "app_action", "action": 2, "window_id": 0, "pid": editor.pid,
                         "bundle_id": "org.quorvi.FakeEditor"})
        self.assertFalse(any("closeWindowSafely" in c for c in calls[before:]))
        outside = os.path.join(home, "outside.txt")
        with open(outside, "w", encoding="utf-8") as text:
            text.write("not received")
        link = os.path.join(os.path.dirname(files[0]), "link.txt")
        os.symlink(outside, link)
        for path in (outside, link):
            control({"type": "file_drop", "window_id": 7, "local_path": path})
        # Refused at once: nothing waits to be pasted.
        self.assertNotIn("7", app.ask({"op": "dump"})["derived"]["pendingDroppedFiles"])
        self.assertEqual(sum("dropped file refused" in line for line in app.ask({"op": "dump"})["log"]), 2)

    def test_discovery_survives_the_host_turned_on_and_off(self):
        self.namespaces = private_network(self)
        app = HostedQuorvi(self, self.namespaces["a"]).start()
        app.wait_launched()
        app.call("toggleHostService")
        app.call("confirmAntiFraudWarning", dontShowAgain=True)
        self.assertTrue(app.field("isHostRunning"))
        for running in (False, True, False):
            app.call("toggleHostService")
            wait_for(lambda: app.field("isHostRunning") == running, f"the host running = {running}")

        # A peer that appears only now must still be found.
        peer_dir = tempfile.mkdtemp(prefix="quorvi-cli-host-")
        self.addCleanup(shutil.rmtree, peer_dir, True)
        peer = CliProcess(self, self.namespaces["b"], "host", "--port", "0", "--pin", "135790")
        identity = os.path.join(peer.config, "identity.json")
        wait_for(lambda: os.path.exists(identity) and os.path.getsize(identity) > 0, "the peer's identity")
        with open(identity, encoding="utf-8") as text:
            peer_id = json.load(text)["device_id"]
        wait_for(lambda: any(p["device_id"] == peer_id for p in app.field("discoveredPeers")),
                 "the peer in discoveredPeers after the host's stops")


class VirtualDisplayFallbackTest(unittest.TestCase):
    def test_a_screen_that_cannot_grow_shares_the_main_display(self):
        app = HostedQuorvi(self, private_network(self)["a"]).start()
        app.wait_launched()
        app.call("toggleHostService")
        app.call("confirmAntiFraudWarning", dontShowAgain=False)
        wait_for(lambda: app.field("isHostRunning"), "the host running")
        before = run(["xrandr", "--listmonitors"]).stdout
        self.assertEqual(app.ask({"op": "set", "field": "captureScheme", "value": "virtual"}), {"ok": True})
        event = {"type": "link_quality", "link_mode": "lan", "rtt_ms": 3, "physical_lan": True}
        self.assertEqual(app.ask({"op": "control", "json": json.dumps(event)}), {"ok": True})
        fallback = l10n_text("en", "log.virtual_display_fallback")
        wait_for(lambda: app.field("statusLog") == fallback, f"{fallback!r}, not {app.field('statusLog')!r}")
        self.assertEqual(run(["xrandr", "--listmonitors"]).stdout, before)
        self.assertNotIn("Quorvi Virtual Display", before)


def managed(window):
    """The window manager lists the window among its clients."""
    listed = run(["xprop", "-root", "_NET_CLIENT_LIST"]).stdout
    return any(int(w, 16) == window for w in re.findall(r"0x[0-9a-f]+", listed))


@unittest.skipUnless(XWIN, "QUORVI_XWIN names no xwin")
class WindowSharingTest(unittest.TestCase):
    def window(self, *args):
        """An xwin window; its id and process once mapped."""
        return xwin_window(self, *args)

    def test_a_phone_viewport_fits_a_window_in_place_and_a_crash_leaves_it_to_the_next_start(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        window, _ = self.window("--title", "term", "--class", "term,org.gnome.Terminal",
                                "--geometry", "800x600+300+150")

        def geometry():
            info = run(["xwininfo", "-id", hex(window)]).stdout
            found = re.search(r"Absolute upper-left X:\s+(-?\d+)\s+Absolute upper-left Y:\s+(-?\d+)[\s\S]*"
                              r"Width:\s+(\d+)\s+Height:\s+(\d+)", info)
            return tuple(int(v) for v in found.groups()) if found else None
        before = wait_for(lambda: (lambda g: g if g and g[2:] == (800, 600) else None)(geometry()),
                          "the window at its size")
        ledger = os.path.join(app.env["XDG_DATA_HOME"], "quorvi", "placed-mobile-windows.json")
        wait_for(lambda: managed(window), "the window managed")

        def control(event):
            self.assertEqual(app.ask({"op": "control", "json": json.dumps(event)}), {"ok": True})
        # The default phone request: 430 x 764 around the centre x, the top kept (openbox's work
        # area is the screen less the 6-point inset).
        fitted = (round(before[0] + 400 - 215), min(before[1], 1080 - 6 - 764), 430, 764)
        control({"type": "mobile_viewport", "enabled": True, "target_window_id": window})
        wait_for(lambda: geometry() == fitted, f"the fitted window {fitted}, not {geometry()}")
        self.assertEqual(os.stat(ledger).st_mode & 0o777, 0o600)
        wait_for(lambda: f"MultiWindowCaptureManager.notifyWindowResized({window})" in
                 app.ask({"op": "dump"})["calls"], "the capture told of the new size")
        self.assertIn(f"MultiWindowCaptureManager.requestKeyframe({window})", app.ask({"op": "dump"})["calls"])

        control({"type": "mobile_viewport", "enabled": False})
        wait_for(lambda: geometry() == before, f"the window back at {before}, not {geometry()}")
        self.assertFalse(os.path.exists(ledger))

        # Placed when the application dies: the next start gives it back.
        control({"type": "mobile_viewport", "enabled": True, "target_window_id": window})
        wait_for(lambda: geometry() == fitted and os.path.exists(ledger), "the window fitted again")
        # Killed once its zoom keys are typed (the fit is told last): a key held down by a killed
        # process would repeat into the next test's windows.
        wait_for(lambda: app.ask({"op": "dump"})["calls"].count(
            f"MultiWindowCaptureManager.notifyWindowResized({window})") >= 2, "the second fit told")
        app.process.kill()
        app.process.wait(timeout=DEADLINE_S)
        app.process.stdout.close()
        app.process.stderr.close()
        self.assertEqual(geometry(), fitted)
        app.start()
        wait_for(lambda: geometry() == before, f"the window back after the restart, not {geometry()}")
        wait_for(lambda: "restoring 1 crash-leftover mobile window(s)" in app.log(), "the leftover line")
        self.assertFalse(os.path.exists(ledger))

    @unittest.skipUnless(INPUTLOG, "QUORVI_INPUTLOG names no inputlog")
    def test_a_terminals_text_is_zoomed_for_the_phone_and_back(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        process = subprocess.Popen([INPUTLOG, "--class", "org.gnome.Terminal", "--geometry", "700x500+200+120"],
                                   stdout=subprocess.PIPE, text=True)
        lines = []
        reader = threading.Thread(target=lambda: [lines.append(line.strip()) for line in process.stdout], daemon=True)
        reader.start()

        def end():
            process.terminate()
            process.wait(timeout=DEADLINE_S)
            reader.join(DEADLINE_S)
            process.stdout.close()
        self.addCleanup(end)
        mapped = wait_for(lambda: next((line for line in list(lines) if line.startswith("mapped 0x")), None),
                          "the inputlog window")
        window = int(mapped.split()[1], 16)

        def presses(keysym):
            # A press of the key with Control held.
            return sum(1 for line in list(lines)
                       if re.match(rf"key press \d+ {keysym} state=(\w+)", line) and
                       int(re.match(rf"key press \d+ {keysym} state=(\w+)", line).group(1), 16) & 0x4)

        def control(event):
            self.assertEqual(app.ask({"op": "control", "json": json.dumps(event)}), {"ok": True})
        wait_for(lambda: managed(window), "the window managed")
        # A phone's default: two steps larger; given back: two smaller.
        control({"type": "mobile_viewport", "enabled": True, "target_window_id": window})
        wait_for(lambda: presses("3d") >= 2, "Ctrl+= twice")
        self.assertEqual(presses("2d"), 0, lines)
        control({"type": "mobile_viewport", "enabled": False})
        wait_for(lambda: presses("2d") == 2, f"Ctrl+- twice: {lines[-12:]}")
        self.assertEqual(presses("3d"), 2)

    def test_a_shared_window_streams_from_a_real_engine_that_the_dump_shows(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        self.assertNotIn("stand-in: window sharing", app.log())
        self.assertNotIn("stand-in: window capture", app.log())
        window, _ = self.window("--title", "shared", "--class", "shared,SharedDemo", "--geometry", "320x200+40+40",
                                "--bars")

        def control(event, **extra):
            return app.ask(dict({"op": "control", "json": json.dumps(event)}, **extra))

        def engines():
            return app.ask({"op": "dump"})["engines"]
        # The window list may not hold the window the moment it is mapped: asked again until it does.
        wait_for(lambda: control({"type": "start_session", "window_id": 0, "bundle_id": "SharedDemo"}) and
                 any(e["window"] == window for e in engines()), "an engine for the shared window", 10)
        engine = wait_for(lambda: next((e for e in engines() if e["window"] == window and e["frames"] >= 1 and
                                        e["keyframes"] >= 1), None), "the engine's first frames", 10)
        self.assertEqual(engine["app"], "SharedDemo")
        self.assertEqual(engine["codec"], "h264")
        self.assertEqual((engine["encodedWidth"], engine["encodedHeight"]), (320, 200))
        self.assertGreater(engine["bitRate"], 0)
        self.assertGreater(engine["fps"], 0)
        self.assertEqual(engine["congestion"], 0)
        self.assertTrue(engine["streaming"])

        # Congestion of an unknown window reaches every engine; a keyframe request adds one.
        control({"type": "congestion_hint", "window_id": 12345})
        wait_for(lambda: engines()[0]["congestion"] >= 1, "the congestion at the engine", 10)
        self.assertIn("MultiWindowCaptureManager.handleCongestion(12345)", app.ask({"op": "dump"})["calls"])

        # A control event for a session that does not exist is refused; so is a session id that is no text.
        self.assertFalse(control({"type": "link_quality", "link_mode": "lan"}, session="no-such-session")["ok"])
        self.assertFalse(control({"type": "link_quality", "link_mode": "lan"}, session=7)["ok"])
        for args in ({}, {"windowID": -1, "held": True}, {"windowID": 2 ** 32, "held": True}, {"windowID": 1}):
            self.assertFalse(app.ask({"op": "call", "action": "holdHostEngine", "args": args})["ok"], args)
        self.assertTrue(app.ask({"op": "call", "action": "holdHostEngine",
                                 "args": {"windowID": window, "held": False}})["ok"])

        control({"type": "stop_session", "window_id": window})
        wait_for(lambda: engines() == [], "the engine's stop", 10)
        self.assertEqual(app.ask({"op": "quit"}), {"ok": True})
        self.assertEqual(app.process.wait(timeout=DEADLINE_S), 0)

    @unittest.skipUnless(BRIDGE_PEER, "QUORVI_BRIDGE_PEER names no bridge_peer")
    def test_a_client_gets_the_hosts_applications_with_their_windows_and_the_installed_ones(self):
        self.namespaces = private_network(self)
        app = HostedQuorvi(self, self.namespaces["a"])
        editor_entry(app)
        folder = os.path.join(app.env["XDG_DATA_HOME"], "applications")
        with open(os.path.join(folder, "org.quorvi.Installed.desktop"), "w", encoding="utf-8") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Installed Only\nExec=true\n")
        with open(os.path.join(folder, "org.quorvi.Unlisted.desktop"), "w", encoding="utf-8") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Unlisted\nExec=true\nNoDisplay=true\n")
        editor, process = self.window("--title", "notes", "--class", "fake-editor,FakeEditorWindow",
                                      "--geometry", "320x200+40+40", "--icon", "64:FF30A050")
        app.start()
        app.wait_launched()
        app.ask({"op": "set", "field": "suppressAntiFraudWarning", "value": True})
        app.call("toggleHostService")
        fields = app.fields(secrets=True)
        self.assertTrue(fields["isHostRunning"], fields["statusLog"])
        self.assertNotIn("stand-in: application library", app.log())
        home = tempfile.mkdtemp(prefix="quorvi-peer-home-")
        self.addCleanup(shutil.rmtree, home, True)
        peer = BridgePeer(self, ["client", f"{APP_ADDRESS}:{fields['hostPort']}", "--pin", fields["hostPIN"]],
                          prefix=["ip", "netns", "exec", self.namespaces["b"]],
                          env=dict(os.environ, HOME=home, QUORVI_CONFIG_DIR=home))

        def lists():
            events = [json.loads(line) for line in list(peer.lines) if line.strip()]
            return [e["event"]["apps"] for e in events
                    if e.get("kind") == "event" and e["event"].get("type") == "list_apps_resp"]
        wait_for(lambda: lists(), "the list sent when the client arrived")
        peer.process.stdin.write("apps installed\n")
        peer.process.stdin.flush()
        apps = wait_for(lambda: next((a for a in lists() if any(x["is_installed_only"] for x in a)), None),
                        "a list with the installed applications")
        ids = [a["bundle_id"] for a in apps]
        self.assertEqual(ids[0], "__quorvi_full_desktop__")
        self.assertEqual(apps[0]["name"], "Full Desktop (" + socket.gethostname() + ")")
        editor_app = next(a for a in apps if a["bundle_id"] == "org.quorvi.FakeEditor")
        self.assertFalse(editor_app["is_installed_only"])
        self.assertEqual(editor_app["name"], "Fake Editor")
        self.assertEqual(editor_app["pid"], process.pid)
        self.assertEqual([w["window_id"] for w in editor_app["windows"]], [editor])
        self.assertEqual(editor_app["windows"][0]["title"], "notes")
        # The window's own icon (its entry names none), 128 pixels a side.
        icon = base64.b64decode(editor_app["icon_png_b64"])
        self.assertEqual(icon[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", icon[16:24]), (128, 128))
        installed = [a for a in apps if a["is_installed_only"]]
        self.assertEqual(apps[-len(installed):], installed)
        self.assertIn("org.quorvi.Installed", [a["bundle_id"] for a in installed])
        self.assertNotIn("org.quorvi.FakeEditor", [a["bundle_id"] for a in installed])
        self.assertNotIn("org.quorvi.Unlisted", ids)
        # None of the host's own windows (its panel) is listed.
        self.assertNotIn("quorvi", ids)

    @unittest.skipUnless(BRIDGE_PEER, "QUORVI_BRIDGE_PEER names no bridge_peer")
    def test_a_clients_new_window_is_shared_and_its_quit_ends_the_application(self):
        self.namespaces = private_network(self)
        app = HostedQuorvi(self, self.namespaces["a"])
        editor_class = ("--class", "fake-editor,FakeEditorWindow")
        editor_entry(app, extra="Actions=new-window;\n\n[Desktop Action new-window]\nName=New Window\n"
                                f"Exec={XWIN} --ignore-stdin {' '.join(editor_class)} --title second "
                                "--geometry 300x200+400+40\n")
        editor, process = self.window("--title", "notes", *editor_class, "--geometry", "320x200+40+40")
        app.start()
        app.wait_launched()
        app.ask({"op": "set", "field": "suppressAntiFraudWarning", "value": True})
        app.call("toggleHostService")
        fields = app.fields(secrets=True)
        self.assertTrue(fields["isHostRunning"], fields["statusLog"])
        home = tempfile.mkdtemp(prefix="quorvi-peer-home-")
        self.addCleanup(shutil.rmtree, home, True)
        peer = BridgePeer(self, ["client", f"{APP_ADDRESS}:{fields['hostPort']}", "--pin", fields["hostPIN"]],
                          prefix=["ip", "netns", "exec", self.namespaces["b"]],
                          env=dict(os.environ, HOME=home, QUORVI_CONFIG_DIR=home))

        def events(kind):
            return [e["event"] for e in (json.loads(line) for line in list(peer.lines) if line.strip())
                    if e.get("kind") == "event" and e["event"].get("type") == kind]

        def send(line):
            peer.process.stdin.write(line + "\n")
            peer.process.stdin.flush()

        def topologies():
            return [sorted(w["window_id"] for w in t.get("windows") or []) for t in events("window_topology")]

        def editor_pids(apps):
            return [a["pid"] for a in apps if a["bundle_id"] == "org.quorvi.FakeEditor"]

        # What no C sender sends, through the hook's control entry (the core's own callback path).
        def action(code, pid):
            event = {"type": "app_action", "action": code, "bundle_id": "org.quorvi.FakeEditor", "pid": pid,
                     "window_id": 0}
            self.assertEqual(app.ask({"op": "control", "json": json.dumps(event)}), {"ok": True})

        wait_for(lambda: editor_pids(events("list_apps_resp")[-1]["apps"]) == [process.pid] if events(
            "list_apps_resp") else None, "the editor listed to the client")
        send("start org.quorvi.FakeEditor")
        wait_for(lambda: (t := topologies()) and t[-1] == [editor], "a topology of the editor's window")

        # A new window: the entry's new-window action runs, and its window joins the shared ones.
        action(1, process.pid)

        def second_window():
            for line in run(["wmctrl", "-lp"]).stdout.splitlines():
                fields = line.split(None, 4)
                if len(fields) == 5 and fields[4] == "second":
                    return int(fields[0], 16), int(fields[2])
            return None
        fresh, fresh_pid = wait_for(second_window, "the new-window action's window")
        self.assertNotEqual(fresh_pid, process.pid)
        wait_for(lambda: (t := topologies()) and t[-1] == sorted([editor, fresh]),
                 "a topology of both of the editor's windows")
        # That window's process is detached from us: ended by its window's pid.
        os.kill(fresh_pid, signal.SIGKILL)
        wait_for(lambda: second_window() is None, "the new window gone")

        # Quit: the listed process ends, and the next list has no editor.
        send("apps")
        wait_for(lambda: editor_pids(events("list_apps_resp")[-1]["apps"]) == [process.pid],
                 "the editor listed alone")
        action(3, process.pid)
        wait_for(lambda: process.poll() is not None, "the editor's process to end")
        self.assertEqual(process.returncode, -signal.SIGTERM)

        # The list follows the window manager's, which drops the ended process's window a moment
        # after the process is gone: asked again until then.
        def list_without_editor():
            seen = len(events("list_apps_resp"))
            send("apps")
            fresh = wait_for(lambda: (l := events("list_apps_resp")) and len(l) > seen and l[-1], "a fresh list")
            return fresh if not editor_pids(fresh["apps"]) else None
        fresh = wait_for(list_without_editor, "a list without the editor")
        self.assertEqual(fresh["apps"][0]["bundle_id"], "__quorvi_full_desktop__")

    @unittest.skipUnless(BRIDGE_PEER, "QUORVI_BRIDGE_PEER names no bridge_peer")
    def test_a_client_starts_stops_and_clicks_windows_and_the_host_stop_ends_them(self):
        self.namespaces = private_network(self)
        app = HostedQuorvi(self, self.namespaces["a"]).start()
        app.wait_launched()
        app.ask({"op": "set", "field": "suppressAntiFraudWarning", "value": True})
        app.call("toggleHostService")
        fields = app.fields(secrets=True)
        self.assertTrue(fields["isHostRunning"], fields["statusLog"])
        moving = ("--counter", os.devnull, "--rate", "20")
        first, _ = self.window("--title", "first", "--class", "peerdemo,PeerDemo", "--geometry", "320x200+40+40",
                               *moving)
        second, _ = self.window("--title", "second", "--class", "peerdemo,PeerDemo", "--geometry", "300x180+420+60",
                                *moving)
        other, _ = self.window("--title", "other", "--class", "otherdemo,OtherDemo", "--geometry", "200x160+40+400",
                               *moving)
        home = tempfile.mkdtemp(prefix="quorvi-peer-home-")
        self.addCleanup(shutil.rmtree, home, True)
        peer = BridgePeer(self, ["client", f"{APP_ADDRESS}:{fields['hostPort']}", "--pin", fields["hostPIN"]],
                          prefix=["ip", "netns", "exec", self.namespaces["b"]],
                          env=dict(os.environ, HOME=home, QUORVI_CONFIG_DIR=home))

        def lines():
            return [json.loads(line) for line in list(peer.lines) if line.strip()]

        def send(line):
            peer.process.stdin.write(line + "\n")
            peer.process.stdin.flush()

        def topologies():
            return [[w["window_id"] for w in e["event"].get("windows") or []] for e in lines()
                    if e.get("kind") == "event" and e["event"].get("type") == "window_topology"]

        def frames(window):
            return sum(1 for e in lines() if e.get("kind") == "video" and e["window_id"] == window)

        def sharing():
            return app.ask({"op": "dump"})["sharing"]
        wait_for(lambda: any(e.get("kind") == "status" and e["text"].startswith("connected to host: ")
                             for e in lines()), "the client connected")
        # A line that is no command is answered as one, and nothing starts.
        send("start")
        wait_for(lambda: any(e.get("kind") == "error" for e in lines()), "the refused line")

        send("start PeerDemo")
        wait_for(lambda: (t := topologies()) and sorted(t[-1]) == sorted([first, second]),
                 "a topology of the application's two windows")
        wait_for(lambda: frames(first) >= 3 and frames(second) >= 3, "video of both windows")
        self.assertFalse(any(e.get("kind") == "video" and e["window_id"] not in (first, second) for e in lines()))
        state = sharing()
        self.assertEqual(state["sharedBundleIDs"], ["PeerDemo"])
        self.assertEqual(sorted(state["engines"]), sorted([first, second]))
        self.assertIn(state["primary"]["PeerDemo"], (first, second))

        # The non-primary one stopped: gone from the topology, its frames end, the other's go on.
        stopped = second if state["primary"]["PeerDemo"] == first else first
        kept = first if stopped == second else second
        send(f"stop {stopped}")
        wait_for(lambda: stopped not in sharing()["engines"], "the stopped window's engine gone")
        wait_for(lambda: (t := topologies()) and t[-1] == [kept], "a topology of the other window alone")
        self.assertIn(stopped, sharing()["suppressed"])
        seen = frames(kept)
        wait_for(lambda: frames(kept) >= seen + 5, "the other window streaming on")
        after = frames(stopped)
        seen = frames(kept)
        wait_for(lambda: frames(kept) >= seen + 5, "the other window streaming on again")
        self.assertEqual(frames(stopped), after)

        # A click in the shared window counts as an interaction.
        seq = sharing()["interactionSeq"]
        send(f"click {kept} 20 60")
        wait_for(lambda: sharing()["interactionSeq"] > seq, "the click's interaction")

        # The host turned off: nothing is shared any more.
        app.call("toggleHostService")
        wait_for(lambda: (s := sharing()) and not s["engines"] and s["lastTopology"] == [] and
                 not s["sharedBundleIDs"], "no engine and an empty topology")
        self.assertEqual(app.ask({"op": "dump"})["engines"], [])
        self.assertFalse(any(e.get("kind") == "video" and e["window_id"] == other for e in lines()))


class RelaunchTest(unittest.TestCase):
    @staticmethod
    def listening_pid(socket_path):
        """The pid of the process that answers on the socket (by its credentials), or None."""
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            client.connect(socket_path)
            pid, _, _ = struct.unpack("3i", client.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                              struct.calcsize("3i")))
            return pid
        except OSError:
            return None
        finally:
            client.close()

    def test_a_relaunch_hands_the_socket_to_a_new_process_with_the_settings(self):
        namespaces = private_network(self)
        app = HostedQuorvi(self, namespaces["a"]).start()
        app.wait_launched()
        self.assertTrue(app.ask({"op": "dump"})["derived"]["hasAllHostPermissions"])
        app.ask({"op": "set", "field": "targetFPS", "value": 30})
        socket_path = os.path.join(app.env["XDG_RUNTIME_DIR"], "quorvi", "app.sock")
        old_pid = wait_for(lambda: self.listening_pid(socket_path), "the first instance on its socket")

        app.call("relaunchApplication")
        self.assertEqual(app.process.wait(timeout=DEADLINE_S), 0)
        new_pid = wait_for(lambda: (lambda pid: pid if pid and pid != old_pid else None)(self.listening_pid(socket_path)),
                           "a new instance on the socket")

        def quit_new():
            if os.path.exists(f"/proc/{new_pid}"):
                hook_answer = app.ask({"op": "quit"})
                wait_for(lambda: not os.path.exists(f"/proc/{new_pid}"), "the relaunched instance's end")
                return hook_answer
        self.addCleanup(quit_new)
        self.assertFalse(os.path.exists(f"/proc/{old_pid}"))
        wait_for(lambda: app.ask({"op": "dump"}).get("ok"), "the relaunched instance's hook")
        self.assertEqual(app.field("targetFPS"), 30)
        self.assertEqual(app.log().count("launched version="), 2)


@unittest.skipUnless("XTEST" in NO_EXT, "needs a display without XTEST (xenv --no-ext XTEST)")
class MissingInputPermissionTest(unittest.TestCase):
    def test_a_start_waits_in_the_guide_and_the_host_at_launch_says_why_not(self):
        namespaces = private_network(self)
        app = HostedQuorvi(self, namespaces["a"]).start()
        app.wait_launched()
        wait_for(lambda: app.field("hasDirectCapturePermission"), "the capture probe")
        self.assertFalse(app.field("hasAccessibilityPermission"))
        app.call("toggleHostService")
        app.call("confirmAntiFraudWarning", dontShowAgain=False)
        wait_for(lambda: app.field("showingPermissionGuideSheet"), "the permission guide")
        fields = app.fields()
        self.assertTrue(fields["pendingStartHostAfterPermission"])
        self.assertFalse(fields["isHostRunning"])
        # The X server's side of it, not the system settings of another platform.
        self.assertEqual(fields["statusLog"], "[Host] The X server lacks XTEST — see the permission guide")
        app.call("recheckPermissionsAndStartIfReady")
        self.assertTrue(app.field("permissionCheckFeedback").startswith("The X server still lacks XTEST."))
        self.assertFalse(app.field("isHostRunning"))

        app.ask({"op": "set", "field": "autoStartHostOnLaunch", "value": True})
        self.assertEqual(app.ask({"op": "quit"}), {"ok": True})
        self.assertEqual(app.process.wait(timeout=DEADLINE_S), 0)
        again = HostedQuorvi(self, namespaces["a"])
        again.env, again.hook = app.env, app.hook
        again.start().wait_launched()
        wait_for(lambda: "Auto-start Host skipped: The X server lacks XTEST" in again.log(), "the host-at-launch line")
        self.assertFalse(again.field("isHostRunning"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
