#!/usr/bin/python3
"""The host's application list over real windows (run under tests/app/support/xenv --wm): sharing_probe
builds the list a client gets from fixture desktop entries (checked by desktop-file-validate) and xwin
windows; wmctrl, xdotool and xprop tell the truth. With XENV_NO_XTEST set the server lacks XTEST (no
input trust) and only the untrusted case runs."""
import base64
import os
import struct
import subprocess
import tempfile
import unittest
import zlib

import sharing_rig
from sharing_rig import DEADLINE_S, XWIN, Window, wait_for

FULL_DESKTOP = "__quorvi_full_desktop__"
EDITOR = "org.quorvi.ListEditor"
VIEWER = "org.quorvi.ListViewer"
NO_XTEST = bool(os.environ.get("XENV_NO_XTEST"))


def png(side, rgba):
    """A square PNG of one colour."""
    row = b"\x00" + bytes(rgba) * side
    raw = row * side

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def png_size(b64, what=""):
    data = base64.b64decode(b64)
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{what}: not a PNG: {b64[:40]!r}"
    return struct.unpack(">II", data[16:24])


def png_pixel(b64, x, y):
    """The (R, G, B, A) of one pixel of an 8-bit RGB or RGBA PNG, not interlaced."""
    data = base64.b64decode(b64)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    assert depth == 8 and colour in (2, 6) and interlace == 0, f"an unexpected PNG: {depth} {colour} {interlace}"
    channels = 4 if colour == 6 else 3
    idat, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    for row in range(y + 1):
        kind = raw[row * (stride + 1)]
        line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        previous = line
    pixel = tuple(previous[x * channels:(x + 1) * channels])
    return pixel if channels == 4 else pixel + (255,)


def wmctrl_pids():
    """Window id -> pid of the managed windows."""
    return {int(line.split()[0], 16): int(line.split()[2]) for line in sharing_rig.wmctrl_lines("p")}


class Probe(sharing_rig.Probe):
    def apps(self, installed=False):
        return self.ask("apps installed" if installed else "apps")["apps"]


def by_id(apps):
    return {a["bundle_id"]: a for a in apps}


class AppListTest(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.TemporaryDirectory()
        first = os.path.join(self.data.name, "first")
        second = os.path.join(self.data.name, "second")
        apps = os.path.join(first, "applications")
        icons = os.path.join(first, "icons", "hicolor", "48x48", "apps")
        for folder in (apps, icons, os.path.join(second, "applications")):
            os.makedirs(folder)
        # The theme's index, as the hicolor theme's package installs it.
        with open(os.path.join(first, "icons", "hicolor", "index.theme"), "w") as f:
            f.write("[Icon Theme]\nName=Hicolor\nComment=Fallback icon theme\nHidden=true\nDirectories=48x48/apps\n\n"
                    "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n")
        for name, colour in ((EDITOR, (200, 30, 30, 255)), (VIEWER, (30, 200, 30, 255))):
            with open(os.path.join(icons, name + ".png"), "wb") as f:
                f.write(png(48, colour))
        editor_exec = f"{XWIN} --ignore-stdin --class listeditor,ListEditor --title Editor"
        entries = {
            os.path.join(apps, EDITOR + ".desktop"):
                f"[Desktop Entry]\nType=Application\nName=List Editor\nIcon={EDITOR}\nStartupWMClass=ListEditor\n"
                f"Exec={editor_exec}\nActions=new-window;\n\n[Desktop Action new-window]\nName=New Window\n"
                f"Exec={editor_exec} --title Second\n",
            os.path.join(apps, VIEWER + ".desktop"):
                f"[Desktop Entry]\nType=Application\nName=List Viewer\nIcon={VIEWER}\nExec={XWIN} --ignore-stdin\n",
            os.path.join(apps, "org.quorvi.Secret.desktop"):
                f"[Desktop Entry]\nType=Application\nName=Secret\nNoDisplay=true\nExec={XWIN} --ignore-stdin\n",
            os.path.join(apps, "org.quorvi.Gone.desktop"):
                f"[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\nExec={XWIN} --ignore-stdin\n",
            os.path.join(apps, "org.quorvi.Missing.desktop"):
                "[Desktop Entry]\nType=Application\nName=Missing\nTryExec=/nonexistent/quorvi-tool\n"
                "Exec=/nonexistent/quorvi-tool\n",
            os.path.join(second, "applications", VIEWER + ".desktop"):
                f"[Desktop Entry]\nType=Application\nName=Viewer Again\nExec={XWIN} --ignore-stdin\n",
        }
        for path, text in entries.items():
            with open(path, "w") as f:
                f.write(text)
            check = subprocess.run(["desktop-file-validate", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True)
            self.assertEqual(check.returncode, 0, f"{path}: {check.stdout}")
        env = dict(os.environ)
        env["XDG_DATA_DIRS"] = f"{first}:{second}"
        env["XDG_DATA_HOME"] = os.path.join(self.data.name, "home")
        self.probe = Probe(env)
        self.windows = []

    def tearDown(self):
        self.probe.close()
        for w in self.windows:
            w.close()
        self.data.cleanup()

    def xwin(self, *args, prefix=()):
        w = Window(*args, prefix=prefix)
        self.windows.append(w)
        wait_for(lambda: w.id in wmctrl_pids() or "--override-redirect" in args, "the window to be managed")
        return w

    @unittest.skipIf(NO_XTEST, "needs input trust")
    def test_the_list_a_client_gets(self):
        editor = self.xwin("--class", "listeditor,ListEditor", "--title", "Editor", "--geometry", "400x300+50+50")
        other = self.xwin("--class", "other,OtherApp", "--title", "", "--icon", "256:FF2040E0",
                          "--geometry", "300x200+500+50")
        apps = wait_for(lambda: (lambda a: a if EDITOR in by_id(a) and "OtherApp" in by_id(a) else None)(
            self.probe.apps(installed=True)), "both applications listed")
        ids = [a["bundle_id"] for a in apps]
        self.assertEqual(ids[0], FULL_DESKTOP)
        self.assertEqual(apps[0]["window_count"], 1)
        self.assertTrue(apps[0]["cannot_quit"])
        # Running ones, then installed-only ones (the viewer by its first folder's entry).
        self.assertEqual(ids[-1], VIEWER)
        self.assertTrue(apps[-1]["is_installed_only"])
        self.assertEqual(apps[-1]["name"], "List Viewer")
        for hidden in ("org.quorvi.Secret", "org.quorvi.Gone", "org.quorvi.Missing"):
            self.assertNotIn(hidden, ids)
        self.assertEqual(ids.count(EDITOR), 1)
        pids = wmctrl_pids()
        listed = by_id(apps)
        self.assertEqual(listed[EDITOR]["name"], "List Editor")
        self.assertEqual(listed[EDITOR]["pid"], pids[editor.id])
        self.assertEqual([w["window_id"] for w in listed[EDITOR]["windows"]], [editor.id])
        self.assertEqual(listed["OtherApp"]["pid"], pids[other.id])
        # An untitled window goes by its application's name.
        self.assertEqual(listed["OtherApp"]["windows"][0]["title"], listed["OtherApp"]["name"])
        # Icons: the entry's from the hicolor theme, else the window's own; 128 pixels a side.
        for bundle in (EDITOR, "OtherApp", VIEWER, FULL_DESKTOP):
            if bundle != FULL_DESKTOP:
                self.assertEqual(png_size(listed[bundle]["icon_png_b64"], bundle), (128, 128))
            else:
                self.assertEqual(listed[bundle]["icon_png_b64"], "")

    def test_a_windows_live_icon_is_its_own_else_its_entrys(self):
        own = self.xwin("--class", "other,OtherApp", "--title", "Other", "--icon", "256:FF2040E0",
                        "--geometry", "300x200+500+50")
        blank = self.xwin("--class", "listeditor,ListEditor", "--title", "Editor", "--icon", "256:00000000",
                          "--geometry", "400x300+50+50")
        pids = wmctrl_pids()
        shown = self.probe.ask(f"liveicon {own.id} {pids[own.id]}")
        self.assertEqual(png_size(shown["icon"], "own icon"), (128, 128))
        self.assertEqual(png_pixel(shown["icon"], 64, 64), (0x20, 0x40, 0xE0, 0xFF))
        # A fully transparent icon is none: the entry its owner runs as gives it, and its name.
        shown = self.probe.ask(f"liveicon {blank.id} {pids[blank.id]}")
        self.assertEqual(shown["name"], "List Editor")
        self.assertEqual(png_size(shown["icon"], "entry's icon"), (128, 128))
        self.assertEqual(png_pixel(shown["icon"], 64, 64), (200, 30, 30, 255))

    @unittest.skipIf(NO_XTEST, "needs input trust")
    def test_the_activated_application_comes_first(self):
        first = self.xwin("--class", "listeditor,ListEditor", "--title", "Editor", "--geometry", "400x300+50+50")
        second = self.xwin("--class", "other,OtherApp", "--title", "Other", "--geometry", "300x200+500+50")
        for window, bundle in ((first, EDITOR), (second, "OtherApp"), (first, EDITOR)):
            subprocess.run(["xdotool", "windowactivate", str(window.id)], check=True)
            seen = []

            def first_listed():
                seen[:] = [(a["bundle_id"], a["mru_rank"]) for a in self.probe.apps()]
                return dict(seen).get(bundle) == 1
            try:
                wait_for(first_listed, f"{bundle} first after its activation")
            except AssertionError:
                active = subprocess.run(["xdotool", "getactivewindow"], stdout=subprocess.PIPE, text=True).stdout
                raise AssertionError(f"{bundle} not first: {seen}, active window {active.strip()}, wanted {window.id}")

    @unittest.skipIf(NO_XTEST, "needs input trust")
    def test_minimised_windows_are_listed_with_their_hint(self):
        editor = self.xwin("--class", "listeditor,ListEditor", "--title", "Editor")
        subprocess.run(["xdotool", "windowminimize", str(editor.id)], check=True)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in subprocess.run(
            ["xprop", "-id", str(editor.id), "_NET_WM_STATE"], stdout=subprocess.PIPE, text=True).stdout,
            "the window to be minimised")
        windows = wait_for(lambda: (lambda a: a.get(EDITOR, {}).get("windows"))(by_id(self.probe.apps())),
                           "the editor's windows")
        self.assertEqual(windows[0]["location_hint"], "已最小化")
        self.assertTrue(windows[0]["is_minimized"])

    @unittest.skipUnless(NO_XTEST, "without input trust only")
    def test_untrusted_lists_on_screen_windows_without_hints(self):
        shown = self.xwin("--class", "listeditor,ListEditor", "--title", "Shown", "--geometry", "400x300+50+50")
        small = self.xwin("--class", "listeditor,ListEditor", "--title", "Small", "--geometry", "150x79+500+50")
        hidden = self.xwin("--class", "listeditor,ListEditor", "--title", "Hidden", "--geometry", "400x300+50+400")
        subprocess.run(["xdotool", "windowminimize", str(hidden.id)], check=True)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in subprocess.run(
            ["xprop", "-id", str(hidden.id), "_NET_WM_STATE"], stdout=subprocess.PIPE, text=True).stdout,
            "the window to be minimised")
        # Each xwin is a process of its own: every editor entry's windows together.
        def editor_windows():
            apps = [a for a in self.probe.apps() if a["bundle_id"] == EDITOR]
            return apps if len(apps) == 3 else None

        apps = wait_for(editor_windows, "the three editor processes")
        windows = [w for a in apps for w in a["windows"]]
        self.assertEqual([w["window_id"] for w in windows], [shown.id])
        self.assertEqual(windows[0]["location_hint"], "")
        self.assertFalse(windows[0]["is_minimized"])
        self.assertNotIn(small.id, [w["window_id"] for w in windows])

    @unittest.skipIf(NO_XTEST, "needs input trust")
    def test_capturable_windows_and_whose_are_never_shown(self):
        ours = self.probe.ask("child ProbeCopy")
        theirs = self.xwin("--class", "theirs,Theirs", "--title", "theirs", "--geometry", "300x300+700+80",
                           prefix=("setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"))
        square = self.xwin("--class", "square,Square", "--title", "", "--geometry", "100x100+50+500")
        short = self.xwin("--class", "short,Short", "--title", "short", "--geometry", "100x99+300+500")
        items = wait_for(lambda: (lambda c: c if any(i["windowID"] == square.id for i in c) else None)(
            self.probe.ask("capturable")["windows"]), "the square window")
        listed = {i["windowID"]: i for i in items}
        self.assertEqual((listed[square.id]["width"], listed[square.id]["height"]), (100, 100))
        self.assertEqual(listed[square.id]["title"], listed[square.id]["appName"])
        self.assertNotIn(short.id, listed)
        self.assertNotIn(theirs.id, listed)
        self.assertNotIn(ours["window"], listed)
        names = [i["appName"] for i in items]
        self.assertEqual(names, sorted(names))
        apps = self.probe.apps()
        windows = {w["window_id"] for a in apps for w in a["windows"]}
        self.assertNotIn(theirs.id, windows)
        self.assertNotIn(ours["window"], windows)


if __name__ == "__main__":
    unittest.main()
