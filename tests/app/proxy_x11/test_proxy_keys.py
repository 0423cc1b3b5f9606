#!/usr/bin/python3
"""Keys and text in real dock-proxy windows on a display of their own (Xvfb, openbox with key
bindings): the proxy harness starts quorvi --dock-proxy and plays the bars fixture to it, xdotool
types as a user and setxkbmap changes the layout, and the parent's side reads the key and text
messages each proxy sends. The full desktop's capture is checked against openbox's own bindings
(Alt+Tab) and against another application's window in front."""
import ctypes
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from test_proxy_process import (BARS, DEADLINE_S, Harness, alive, resized_packets, run,  # noqa: E402
                                windows_named, xdotool)

FULL_DESKTOP = 0x7FFFFF00
XWIN = os.environ.get("QUORVI_XWIN", "")


def wait_for(predicate, what, deadline_s=DEADLINE_S, on_timeout=None):
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    seen = f" (seen: {on_timeout()!r})" if on_timeout else ""
    raise AssertionError(f"waited {deadline_s} s for {what}{seen}")


def active_window():
    return run(["xdotool", "getactivewindow"]).strip()


class _GrabReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("status", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32)]


class _Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


def keyboard_grabbed():
    """Whether another client holds the keyboard: our own grab of it is refused (AlreadyGrabbed)."""
    xcb = ctypes.CDLL("libxcb.so.1")
    libc = ctypes.CDLL(None)
    xcb.xcb_connect.restype = ctypes.c_void_p
    xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    xcb.xcb_grab_keyboard.restype = _Cookie
    xcb.xcb_grab_keyboard.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.c_uint8, ctypes.c_uint8]
    xcb.xcb_grab_keyboard_reply.restype = ctypes.POINTER(_GrabReply)
    xcb.xcb_grab_keyboard_reply.argtypes = [ctypes.c_void_p, _Cookie, ctypes.c_void_p]
    for name in ("xcb_ungrab_keyboard", "xcb_flush", "xcb_disconnect"):
        getattr(xcb, name).argtypes = [ctypes.c_void_p] + ([ctypes.c_uint32] if name == "xcb_ungrab_keyboard" else [])
    libc.free.argtypes = [ctypes.c_void_p]
    root = int(next(line for line in run(["xwininfo", "-root"]).splitlines() if "Window id:" in line)
               .split("Window id:")[1].split()[0], 16)
    connection = xcb.xcb_connect(None, None)
    try:
        reply = xcb.xcb_grab_keyboard_reply(connection, xcb.xcb_grab_keyboard(connection, 0, root, 0, 1, 1), None)
        status = reply.contents.status
        libc.free(ctypes.cast(reply, ctypes.c_void_p))
        if status == 0:  # ours: given back at once
            xcb.xcb_ungrab_keyboard(connection, 0)
            xcb.xcb_flush(connection)
        return status == 1
    finally:
        xcb.xcb_disconnect(connection)


def setxkbmap(*args):
    subprocess.run(["setxkbmap", *args], check=True, timeout=DEADLINE_S)


class ProxyKeysTest(unittest.TestCase):
    def setUp(self):
        self.config = tempfile.mkdtemp(prefix="quorvi-proxy-keys-")
        os.environ["QUORVI_CONFIG_DIR"] = self.config
        setxkbmap("-layout", "us")
        self.addCleanup(setxkbmap, "-layout", "us")

    def start(self, harness, app_key, title, window_id=7):
        """A proxy of `app_key` showing the bars in a window `title`, active."""
        packets = resized_packets(BARS, 800, 500, os.path.join(harness.root, f"{window_id}.packets"))
        harness.send(op="ensure", appKey=app_key, title=title)
        pid = harness.event("connected", app_key)["pid"]
        harness.send(op="play", appKey=app_key, windowID=window_id, packets=packets)
        window = wait_for(lambda: (windows_named(title) or [None])[0], f"a window {title}")
        harness.find(lambda e: e.get("event") == "done" and e.get("op") == "play", "the end of the play")
        self.activate(window)
        return pid, window

    def activate(self, window):
        xdotool("windowactivate", "--sync", window)
        wait_for(lambda: active_window() == window, f"window {window} active")

    def keys(self, harness, app_key=None):
        return [(m["message"]["keyCode"], m["message"]["isDown"], m["message"]["modifiers"], m["message"]["windowID"])
                for m in harness.messages("key") if app_key is None or m["appKey"] == app_key]

    def texts(self, harness, app_key=None):
        return "".join(m["message"]["text"] for m in harness.messages("textCommit")
                       if app_key is None or m["appKey"] == app_key)

    def test_typed_text_arrives_as_text_whatever_its_letters(self):
        harness = Harness(self)
        self.start(harness, "s::k", "Notes")
        # Typed on a German keyboard, which has ü and ß keys. (xdotool would bind letters the
        # layout lacks to a spare key only for the moment of their press; a loaded toolkit read the
        # binding after it had gone and saw no letter.)
        setxkbmap("-layout", "de")
        wait_for(lambda: "udiaeresis" in run(["xmodmap", "-pke"]) and "ssharp" in run(["xmodmap", "-pke"]),
                 "the German layout")
        xdotool("type", "--delay", 100, "Grüße")
        wait_for(lambda: self.texts(harness) == "Grüße" or None, "the texts joining to Grüße", on_timeout=lambda: self.texts(harness))
        self.assertEqual(self.keys(harness), [])

    def test_a_dead_key_of_the_international_layout_composes(self):
        harness = Harness(self)
        self.start(harness, "s::k", "Notes")
        setxkbmap("-layout", "us", "-variant", "intl")
        wait_for(lambda: "dead_acute" in run(["xmodmap", "-pke"]), "the international layout")
        xdotool("key", "dead_acute", "e")
        wait_for(lambda: self.texts(harness) == "é" or None, "é from the dead acute and e")

    def test_a_french_keyboards_ctrl_z_is_command_z(self):
        harness = Harness(self)
        self.start(harness, "s::k", "Notes")
        setxkbmap("-layout", "fr")
        # The French Z is where the US keyboard has W (keycode 25).
        wait_for(lambda: any(line.split()[:4] == ["keycode", "25", "=", "z"]
                             for line in run(["xmodmap", "-pke"]).splitlines()), "the French layout")
        xdotool("key", "ctrl+z")
        wait_for(lambda: (6, False, 8, 7) in self.keys(harness) or None, "Z's release")
        self.assertEqual(self.keys(harness), [(6, True, 8, 7), (6, False, 8, 7)])

    @unittest.skipUnless(XWIN, "needs the xwin fixture")
    def test_a_held_arrow_goes_up_when_another_window_takes_the_keys(self):
        harness = Harness(self)
        self.start(harness, "s::k", "Notes")
        # xwin ends when its standard input closes.
        other = subprocess.Popen([XWIN, "--title", "Other", "--geometry", "300x200+1300+100"], stdin=subprocess.PIPE)
        self.addCleanup(other.wait, DEADLINE_S)
        self.addCleanup(other.stdin.close)
        target = wait_for(lambda: (windows_named("Other") or [None])[0], "the other window")
        notes = windows_named("Notes")[0]
        self.activate(notes)
        xdotool("keydown", "Left")
        self.addCleanup(lambda: subprocess.run(["xdotool", "keyup", "Left"], timeout=DEADLINE_S))
        wait_for(lambda: (123, True, 0, 7) in self.keys(harness) or None, "Left down")
        xdotool("mousemove", "--window", target, 150, 100)
        xdotool("click", 1)
        wait_for(lambda: (123, False, 0, 7) in self.keys(harness) or None, "Left up at the parent")
        wait_for(lambda: active_window() == target, "the other window active")

    def full_desktop(self, harness, capture=None):
        if capture is not None:
            with open(os.path.join(self.config, "proxy-settings.json"), "w") as f:
                json.dump({"quorvi.fullDesktopCaptureSystemShortcuts": capture}, f)
        return self.start(harness, "s::desk", "Desk", window_id=FULL_DESKTOP)

    def test_the_full_desktop_takes_alt_tab_and_ctrl_q_from_the_desktop(self):
        harness = Harness(self)
        self.start(harness, "s::app", "Notes")
        pid, desk = self.full_desktop(harness)
        xdotool("key", "alt+Tab")
        wait_for(lambda: (48, False, 4, FULL_DESKTOP) in self.keys(harness, "s::desk") or None, "Alt+Tab at the parent")
        self.assertEqual(self.keys(harness, "s::desk"), [(48, True, 4, FULL_DESKTOP), (48, False, 4, FULL_DESKTOP)])
        self.assertEqual(active_window(), desk, "openbox did not switch")
        log = os.path.join(harness.root, "state", "quorvi", "quorvi.log")

        def started_line():
            if not os.path.exists(log):
                return None
            with open(log, encoding="utf-8", errors="replace") as f:
                return [line for line in f if "INPUT" in line and "FullDesktopSystemShortcutTap started" in line]

        wait_for(started_line, "the capture's start in the log")
        xdotool("key", "ctrl+q")
        wait_for(lambda: (12, False, 8, FULL_DESKTOP) in self.keys(harness, "s::desk") or None, "Ctrl+Q at the parent")
        time.sleep(0.5)  # a quitting proxy would be gone by now
        self.assertTrue(alive(pid))
        self.assertFalse([e for e in harness.events if e.get("event") == "exited"])
        # Ctrl+W is the remote window's close, not a captured chord: both keys, the window stays.
        xdotool("key", "ctrl+w")
        wait_for(lambda: (13, False, 8, FULL_DESKTOP) in self.keys(harness, "s::desk") or None, "Ctrl+W")
        self.assertEqual(windows_named("Desk"), [desk])

    def test_with_the_capture_off_openbox_keeps_alt_tab(self):
        harness = Harness(self)
        _, notes = self.start(harness, "s::app", "Notes")
        _, desk = self.full_desktop(harness, capture=False)
        self.assertFalse(keyboard_grabbed())
        xdotool("key", "alt+Tab")
        wait_for(lambda: active_window() == notes, "openbox switching to the other window")
        self.assertEqual(self.keys(harness, "s::desk"), [])

    def test_another_application_in_front_gets_its_keys(self):
        harness = Harness(self)
        _, notes = self.start(harness, "s::app", "Notes")
        _, desk = self.full_desktop(harness)
        xdotool("key", "ctrl+Tab")
        wait_for(lambda: (48, False, 8, FULL_DESKTOP) in self.keys(harness, "s::desk") or None, "Ctrl+Tab captured")
        self.assertTrue(keyboard_grabbed(), "the full desktop holds the keyboard")
        self.activate(notes)
        wait_for(lambda: not keyboard_grabbed(), "the keyboard given back")
        xdotool("type", "--delay", 30, "hi")
        wait_for(lambda: self.texts(harness, "s::app") == "hi" or None, "the other proxy's text")
        xdotool("key", "ctrl+Tab")
        wait_for(lambda: (48, False, 8, 7) in self.keys(harness, "s::app") or None, "the other proxy's Ctrl+Tab")
        self.assertEqual(len(self.keys(harness, "s::desk")), 3, "nothing more captured (and Ctrl's release)")
        # Back in front, the full desktop takes its chords again.
        self.activate(desk)
        xdotool("key", "alt+Tab")
        wait_for(lambda: (48, False, 4, FULL_DESKTOP) in self.keys(harness, "s::desk") or None, "Alt+Tab again")
        self.assertEqual(active_window(), desk)

    def test_a_closed_full_desktop_frees_the_keyboard(self):
        harness = Harness(self)
        _, notes = self.start(harness, "s::app", "Notes")
        pid, desk = self.full_desktop(harness)
        xdotool("key", "alt+Tab")
        wait_for(lambda: (48, False, 4, FULL_DESKTOP) in self.keys(harness, "s::desk") or None, "Alt+Tab captured")
        harness.send(op="control", appKey="s::desk", message={"kind": "closeWindow", "windowID": FULL_DESKTOP})
        wait_for(lambda: not windows_named("Desk"), "the full desktop closed")
        wait_for(lambda: not keyboard_grabbed(), "the keyboard freed")
        self.assertTrue(alive(pid))
        self.activate(notes)
        xdotool("type", "--delay", 30, "ok")
        wait_for(lambda: self.texts(harness, "s::app") == "ok" or None, "the keys reaching the other window")


if __name__ == "__main__":
    unittest.main()
