#!/usr/bin/python3
"""The real input injector (inject_events) on a real X display with a window manager (run under
tests/app/support/xenv --wm): keys, modifiers and text reach inputlog and textsink windows as a
client of the display reads them; windows not shared get nothing; the keymap is left as it was.
Oracles: xdotool (focus, Caps Lock), xprop (the active window), xmodmap -pke (the keymap).
With the argument NoXTest it runs the case for a display without XTEST only."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from lines import DEADLINE_S, Lines

INJECT = os.environ["QUORVI_INJECT_EVENTS"]
INPUTLOG = os.environ["QUORVI_INPUTLOG"]
TEXTSINK = os.environ["QUORVI_TEXTSINK"]
DESKTOP = 0x7FFFFF00

SHIFT_MASK, LOCK_MASK, CONTROL_MASK = 0x1, 0x2, 0x4
# How long a client stands still behind its input in the test of a late one: more than a second,
# the least time a spare key keeps its keysym.
LATE_CLIENT_S = 1.5


def sh(*argv):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True, timeout=10).stdout


def active_window():
    out = sh("xprop", "-root", "_NET_ACTIVE_WINDOW")
    return int(out.split()[-1].split(",")[0], 16)


def input_focus():
    """The X input focus (not the window manager's word, which can name a window that is gone)."""
    run = subprocess.run(["xdotool", "getwindowfocus"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         timeout=10)
    return int(run.stdout) if run.returncode == 0 and run.stdout.strip().isdigit() else None


def focus_window(wid):
    def focused():
        if input_focus() == wid and active_window() == wid:
            return True
        subprocess.run(["xdotool", "windowactivate", str(wid)], stderr=subprocess.DEVNULL, timeout=10)
        return False
    wait_until(focused, "window 0x%x focused" % wid)


def wait_until(cond, what, deadline_s=DEADLINE_S):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.02)
    raise AssertionError("not within %ss: %s" % (deadline_s, what))


def key(code, down, modifiers=0, window=None):
    event = {"type": "key", "key_code": code, "is_down": down, "modifiers": modifiers}
    if window is not None:
        event["window_id"] = window
    return json.dumps(event)


def keys_of(lines):
    """(press|release, keysym, state) of each key line."""
    out = []
    for line in lines:
        parts = line.split()
        if parts[0] == "key":
            out.append((parts[1], int(parts[3], 16), int(parts[4].split("=")[1], 16)))
    return out


class InputWindow:
    def __init__(self, geometry="400x300+100+100", cls="inputlog"):
        self.log = Lines([INPUTLOG, "--geometry", geometry, "--class", cls])
        self.id = int(self.log.expect(lambda l: l.startswith("mapped "), "its window").split()[1], 16)

    def focus(self):
        focus_window(self.id)

    def keys_until(self, keysym, kind="release"):
        """The key lines up to the one of `keysym` and `kind`."""
        start = len(self.log.seen)
        self.log.expect(lambda l: l.startswith("key %s " % kind) and int(l.split()[3], 16) == keysym,
                        "key %s of %x" % (kind, keysym))
        return keys_of(self.log.seen[start:])


class Injector(Lines):
    def __init__(self, allow, silent=1):
        # Its log goes to a folder of the test's own.
        self.state = tempfile.TemporaryDirectory()
        super().__init__([INJECT, "--silent", str(silent), "--allow"] + [str(a) for a in allow],
                         env=dict(os.environ, XDG_STATE_HOME=self.state.name))
        self.expect(lambda l: l == "ready", "ready")

    def close(self, end=False):
        super().close(end)
        self.state.cleanup()


class InjectionTest(unittest.TestCase):
    def setUp(self):
        self.window = InputWindow()
        self.window.focus()
        self.keymap = sh("xmodmap", "-pke")
        self.injector = Injector([self.window.id, DESKTOP])

    def tearDown(self):
        self.injector.close()
        self.window.log.close(end=True)

    def test_keypad_enter_is_return(self):
        self.injector.send(key(76, True, window=self.window.id))
        self.injector.send(key(76, False, window=self.window.id))
        self.assertEqual(self.window.keys_until(0xff0d), [("press", 0xff0d, 0), ("release", 0xff0d, 0)])

    def test_keypad_five_with_command_is_control_five_and_plain_is_kp_5(self):
        for line in [key(87, True, 8), key(87, False, 8), key(87, True), key(87, False)]:
            self.injector.send(line.replace("}", ', "window_id": %d}' % self.window.id))
        keys = self.window.keys_until(0xffb5)
        self.assertEqual(keys, [("press", 0xffe3, 0), ("press", 0x35, CONTROL_MASK), ("release", 0x35, CONTROL_MASK),
                                ("release", 0xffe3, CONTROL_MASK), ("press", 0xffb5, 0), ("release", 0xffb5, 0)])

    def test_shift_a_gives_capital_a_then_releases_shift(self):
        w = self.window.id
        for line in [key(56, True, 1, w), key(0, True, 1, w), key(0, False, 1, w), key(56, False, 0, w)]:
            self.injector.send(line)
        keys = self.window.keys_until(0xffe1)
        self.assertEqual(keys, [("press", 0xffe1, 0), ("press", ord("A"), SHIFT_MASK), ("release", ord("A"), SHIFT_MASK),
                                ("release", 0xffe1, SHIFT_MASK)])

    def test_command_tab_on_a_window_is_control_tab_there(self):
        w = self.window.id
        for line in [key(55, True, 8, w), key(48, True, 8, w), key(48, False, 8, w), key(55, False, 0, w)]:
            self.injector.send(line)
        keys = self.window.keys_until(0xffe3)
        self.assertEqual(keys, [("press", 0xffe3, 0), ("press", 0xff09, CONTROL_MASK),
                                ("release", 0xff09, CONTROL_MASK), ("release", 0xffe3, CONTROL_MASK)])
        self.assertEqual(active_window(), self.window.id)

    def test_command_held_tab_twice_on_the_desktop_keeps_control_held(self):
        for _ in range(2):
            self.injector.send(key(48, True, 8, DESKTOP))
            self.injector.send(key(48, False, 8, DESKTOP))
        self.injector.send(key(55, False, 0, DESKTOP))
        keys = self.window.keys_until(0xffe3)
        controls = [k for k in keys if k[1] == 0xffe3]
        self.assertEqual(controls, [("press", 0xffe3, 0), ("release", 0xffe3, CONTROL_MASK)])
        self.assertEqual([k for k in keys if k[1] == 0xff09],
                         [("press", 0xff09, CONTROL_MASK), ("release", 0xff09, CONTROL_MASK)] * 2)

    def test_unshared_window_and_desktop_get_nothing(self):
        other = InputWindow("300x200+600+100", "other")
        try:
            self.injector.close()
            self.injector = Injector([self.window.id])
            other.focus()
            self.injector.send(key(0, True, 0, other.id))
            self.injector.send(key(0, False, 0, other.id))
            self.injector.send(key(0, True, 0, DESKTOP))
            self.injector.send(key(0, False, 0, DESKTOP))
            for wid in (other.id, DESKTOP):
                self.injector.expect(lambda l: l == "debug Input not delivered: window is not shared with this client "
                                               "(win=%d)" % wid, "the line for %x" % wid)
            self.injector.send("paste %d /tmp/a.txt" % other.id)
            self.injector.expect(lambda l: l == "pasted 0", "the refused paste")
            # The shared window's key comes next; nothing came before it.
            self.injector.send(key(36, True, 0, self.window.id))
            self.injector.send(key(36, False, 0, self.window.id))
            self.window.keys_until(0xff0d)
            self.assertEqual(keys_of(other.log.seen), [])
            self.assertEqual(keys_of(self.window.log.seen), [("press", 0xff0d, 0), ("release", 0xff0d, 0)])
        finally:
            other.log.close(end=True)

    def test_key_for_a_window_behind_focuses_it_first(self):
        other = InputWindow("300x200+600+100", "other")
        try:
            self.injector.close()
            self.injector = Injector([self.window.id, other.id])
            self.window.focus()
            self.injector.send(key(56, True, 1, self.window.id))
            self.injector.send(key(0, True, 1, self.window.id))
            self.window.keys_until(ord("A"), "press")
            self.injector.send(key(11, True, 1, other.id))
            self.injector.send(key(11, False, 1, other.id))
            self.window.log.expect(lambda l: l.startswith("key release") and int(l.split()[3], 16) == 0xffe1,
                                   "the Shift release in the first window")
            keys = other.keys_until(ord("B"))
            self.assertEqual(keys[-2:], [("press", ord("B"), SHIFT_MASK), ("release", ord("B"), SHIFT_MASK)])
            self.assertEqual(active_window(), other.id)
            self.injector.send(key(0, False, 0, self.window.id))
            self.injector.sync()
        finally:
            other.log.close(end=True)

    def test_command_w_on_the_only_window_is_control_w(self):
        self.injector.send(key(13, True, 8, self.window.id))
        self.injector.send(key(13, False, 8, self.window.id))
        keys = self.window.keys_until(ord("w"))
        self.assertEqual(keys, [("press", 0xffe3, 0), ("press", ord("w"), CONTROL_MASK),
                                ("release", ord("w"), CONTROL_MASK)])

    def test_precise_close_asks_the_window_to_close_on_the_press_only(self):
        self.injector.send(key(13, True, 264, self.window.id))
        self.injector.send(key(13, False, 264, self.window.id))
        self.injector.expect(lambda l: l == "close %d" % self.window.id, "the close notice")
        self.window.log.expect(lambda l: l == "closed", "WM_DELETE_WINDOW from the window manager")
        self.injector.sync()
        self.assertEqual(keys_of(self.window.log.seen), [])
        self.assertEqual([l for l in self.injector.seen if l.startswith("close ")], ["close %d" % self.window.id])

    def test_paste_of_dropped_files_is_one_control_v(self):
        self.injector.send("paste %d /tmp/x/a.txt /tmp/y/b.png" % self.window.id)
        self.injector.expect(lambda l: l == "debug Pasted dropped file(s): a.txt, b.png", "the paste line")
        self.injector.expect(lambda l: l == "pasted 1", "the paste result")
        keys = self.window.keys_until(0xffe3)
        self.assertEqual(keys, [("press", 0xffe3, 0), ("press", ord("v"), CONTROL_MASK),
                                ("release", ord("v"), CONTROL_MASK), ("release", 0xffe3, CONTROL_MASK)])

    def test_text_log_line_has_the_count_only(self):
        self.injector.send(json.dumps({"type": "text_commit", "window_id": self.window.id, "text": "hidden words"}))
        self.injector.expect(lambda l: l == "debug Injected text: 12", "the text line")
        self.window.keys_until(ord("s"))
        self.injector.sync()
        self.assertFalse([l for l in self.injector.seen if "hidden" in l])


class TextSinkTest(unittest.TestCase):
    def setUp(self):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        self.sink = Lines([TEXTSINK], env=env)
        self.id = int(self.sink.expect(lambda l: l.startswith("ready "), "textsink").split()[1], 16)
        focus_window(self.id)
        self.keymap = sh("xmodmap", "-pke")
        self.injector = Injector([self.id])

    def tearDown(self):
        self.injector.close()
        self.sink.close(end=True)
        if caps_lock_on():
            sh("xdotool", "key", "Caps_Lock")

    def type_and_expect(self, text):
        self.injector.send(json.dumps({"type": "text_commit", "window_id": self.id, "text": text}))
        self.injector.sync()
        try:
            self.sink.expect(lambda l: l == "text " + json.dumps(text, ensure_ascii=False), "the text %r" % text)
        except AssertionError as e:
            raise AssertionError("%s; the injector said %r" % (e, self.injector.seen)) from None

    def test_text_arrives_exactly_and_the_keymap_is_restored(self):
        text = "Grüße 你好 😀 ✓ ŁŻ€"
        self.type_and_expect(text)
        wait_until(lambda: sh("xmodmap", "-pke") == self.keymap, "the keymap as it was", 10)

    def test_text_reaches_a_client_that_takes_it_in_late(self):
        # The client stands still from before the text until well past the least time a spare key
        # keeps its keysym, so it reads the changed keymap only then, as a loaded one does.
        text = "Grüße 你好 😀 ✓ ŁŻ€"
        self.sink.proc.send_signal(signal.SIGSTOP)
        try:
            self.injector.send(json.dumps({"type": "text_commit", "window_id": self.id, "text": text}))
            self.injector.sync()
            time.sleep(LATE_CLIENT_S)
        finally:
            self.sink.proc.send_signal(signal.SIGCONT)
        self.sink.expect(lambda l: l == "text " + json.dumps(text, ensure_ascii=False), "the text %r" % text)
        wait_until(lambda: sh("xmodmap", "-pke") == self.keymap, "the keymap as it was", 10)

    def test_text_under_caps_lock_and_a_pair_at_unit_sixteen(self):
        sh("xdotool", "key", "Caps_Lock")
        wait_until(caps_lock_on, "Caps Lock on")
        text = "abcdefghijklmnö😀Zz"
        self.type_and_expect(text)
        self.assertTrue(caps_lock_on(), "Caps Lock is on again after the text")


def caps_lock_on():
    return "Caps Lock:   on" in sh("xset", "q")


class NoXTest(unittest.TestCase):
    def test_untrusted_display_drops_events_with_one_line(self):
        window = InputWindow()
        injector = Injector([window.id])
        try:
            injector.send(key(36, True, 0, window.id))
            injector.expect(lambda l: l == "debug Blocked: Accessibility permission required for remote input",
                            "the blocked line")
        finally:
            injector.close()
            window.log.close(end=True)


if __name__ == "__main__":
    if sys.argv[1:] == ["NoXTest"]:
        sys.argv[1:] = []
        unittest.main(defaultTest="NoXTest")
    unittest.main(defaultTest=["InjectionTest", "TextSinkTest"])
