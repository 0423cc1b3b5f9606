#!/usr/bin/python3
"""The sharing views and classification over real windows (run under tests/app/support/xenv --wm):
sharing_probe reads the window list as the sharing code does; xwin makes the windows, the X tools
(wmctrl, xdotool, xprop) move them and tell the truth. Desktop entries come from a temporary
XDG_DATA_DIRS."""
import json
import os
import subprocess
import tempfile
import unittest

from sharing_rig import PROBE, Window, end_probe, wait_for, wmctrl_ids


class Probe:
    def __init__(self, env=None):
        self.process = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=env or os.environ)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise AssertionError(f"sharing_probe ended on {line!r}")
        return json.loads(answer)

    def publish(self):
        """The topologies one publish sends, up to its ack."""
        out = []
        answer = self.ask("publish")
        while answer["kind"] == "topology":
            out.append(answer)
            answer = json.loads(self.process.stdout.readline())
        if answer["kind"] != "ack":
            raise AssertionError(f"publish answered {answer}")
        return out

    def close(self):
        end_probe(self.process)


def wm_state(window):
    return subprocess.run(["xprop", "-id", str(window), "_NET_WM_STATE"], stdout=subprocess.PIPE, text=True,
                          check=True).stdout


class SharingViewsTest(unittest.TestCase):
    def setUp(self):
        self.windows = []
        self.data = tempfile.TemporaryDirectory()
        apps = os.path.join(self.data.name, "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "org.example.Editor.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Editor\nName[de]=Bearbeiter\n"
                    "StartupWMClass=EdWin\nExec=true\n")
        env = dict(os.environ)
        env["XDG_DATA_DIRS"] = self.data.name
        env["XDG_DATA_HOME"] = os.path.join(self.data.name, "home")
        self.probe = Probe(env)

    def tearDown(self):
        self.probe.close()
        for w in self.windows:
            w.close()
        self.data.cleanup()

    def window(self, *args, prefix=()):
        w = Window(*args, prefix=prefix)
        self.windows.append(w)
        wait_for(lambda: w.id in wmctrl_ids() or "--override-redirect" in args or "--type" in args, "the window manager")
        return w

    def views_until(self, condition, what):
        last = {}

        def check():
            nonlocal last
            last = self.probe.ask("views")
            return condition(last)
        try:
            wait_for(check, what)
        except AssertionError as e:
            raise AssertionError(f"{e}; last views: {last}") from None
        return last

    def test_on_screen_sizes_and_opacity(self):
        self.probe.ask("share Sizes")
        cases = [("splash", "45x30", None, False), ("splash", "45x40", None, True), ("splash", "60x25", None, True),
                 ("splash", "40x100", None, False), ("normal", "130x500", None, False),
                 ("normal", "300x300", "0.01", False), ("normal", "300x300", None, True)]
        made = []
        for kind, size, opacity, visible in cases:
            args = ["--type", kind, "--geometry", f"{size}+20+20", "--class", "sizes,Sizes"]
            if opacity:
                args += ["--opacity", opacity]
            made.append((self.window(*args), kind, size, opacity, visible))
        # The last window is the reference: once it shows, the others are in the same list.
        reference = made[-1][0]
        views = self.views_until(lambda v: reference.id in v["visible"], "the reference window")
        for w, kind, size, opacity, visible in made:
            with self.subTest(kind=kind, size=size, opacity=opacity):
                self.assertEqual(w.id in views["visible"], visible)

    def test_minimized_then_restored_by_a_retitle_after_interaction(self):
        self.probe.ask("share Mini")
        w = self.window("--geometry", "400x300+40+40", "--class", "mini,Mini", "--title", "Doc")
        self.views_until(lambda v: w.id in v["visible"] and w.id in v["axOpen"], "the window")
        subprocess.run(["xdotool", "windowminimize", str(w.id)], check=True)
        views = self.views_until(lambda v: w.id in v["minimized"], "the minimised record")
        self.assertNotIn(w.id, views["visible"])
        self.assertNotIn(w.id, views["axOpen"])
        self.assertIn("_NET_WM_STATE_HIDDEN", wm_state(w.id))
        # A retitle alone, without a client interaction since, keeps it minimised.
        subprocess.run(["xdotool", "set_window", "--name", "Doc 2", str(w.id)], check=True)
        wait_for(lambda: "Doc 2" in subprocess.run(["xprop", "-id", str(w.id), "WM_NAME"], stdout=subprocess.PIPE,
                                                    text=True).stdout, "the new title")
        views = self.probe.ask("views")
        self.assertIn(w.id, views["minimized"])
        self.assertNotIn(w.id, views["axOpen"])
        self.probe.ask(f"interact {w.id}")
        subprocess.run(["xdotool", "set_window", "--name", "Doc 3", str(w.id)], check=True)
        views = self.views_until(lambda v: w.id not in v["minimized"], "the restore")
        # Open in the same snapshot that restored it, and no longer hidden on the host.
        self.assertIn(w.id, views["axOpen"])
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in wm_state(w.id), "the window manager to show the window")

    def test_other_desktop_window_is_off_space(self):
        self.probe.ask("share Away")
        w = self.window("--geometry", "400x300+40+40", "--class", "away,Away")
        self.views_until(lambda v: w.id in v["visible"], "the window")
        subprocess.run(["wmctrl", "-i", "-r", w.hex, "-t", "1"], check=True)
        views = self.views_until(lambda v: w.id in v["offSpace"], "the window on desktop 2")
        self.assertNotIn(w.id, views["visible"])
        self.assertNotIn(w.id, views["currentHidden"])

    def test_bundle_ids_and_names_from_entries(self):
        self.probe.ask("share org.example.Editor")
        editor = self.window("--geometry", "400x300+40+40", "--class", "edwin,EdWin", "--title", "Draft")
        plain = self.window("--geometry", "400x300+60+60", "--class", "plainy,Plainy")
        self.probe.ask("lang de")

        def classified():
            out = {w["id"]: w for w in self.probe.ask("classify")["windows"]}
            return out if editor.id in out and plain.id in out else None
        windows = wait_for(classified, "both windows")
        self.assertEqual(windows[editor.id]["bundleID"], "org.example.Editor")
        self.assertEqual(windows[editor.id]["name"], "Bearbeiter")
        self.assertTrue(windows[editor.id]["normal"])
        self.assertTrue(windows[editor.id]["mainProcess"])
        self.assertEqual(windows[editor.id]["pid"], editor.process.pid)
        self.assertEqual(windows[plain.id]["bundleID"], "Plainy")
        self.assertEqual(windows[plain.id]["name"], "Plainy")
        self.probe.ask("lang en")
        windows = wait_for(classified, "both windows")
        self.assertEqual(windows[editor.id]["name"], "Editor")

    def test_other_users_and_our_own_executables_windows_are_in_no_view(self):
        self.probe.ask("share Guarded")
        foreign = self.window("--geometry", "400x300+40+40", "--class", "guarded,Guarded",
                              prefix=("setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"))
        child = self.probe.ask("child Guarded")
        self.assertEqual(child["kind"], "child")
        ours = self.window("--geometry", "400x300+80+80", "--class", "guarded,Guarded")
        views = self.views_until(lambda v: ours.id in v["visible"] and ours.id in v["axOpen"], "the plain window")
        # The window manager has all three.
        wait_for(lambda: {foreign.id, child["window"]} <= wmctrl_ids(), "the other windows")
        views = self.probe.ask("views")
        for name, wid in (("other user", foreign.id), ("our executable", child["window"])):
            with self.subTest(owner=name):
                for view in ("visible", "offSpace", "currentHidden", "axOpen", "axStandard", "minimized"):
                    self.assertNotIn(wid, views[view], view)
                listed = [w["id"] for w in self.probe.ask("classify")["windows"]]
                self.assertNotIn(wid, listed)
        publications = self.probe.publish()
        self.assertEqual(len(publications), 1)
        topology = publications[0]
        self.assertEqual([item["window_id"] for item in topology["items"]], [ours.id])
        self.assertEqual(topology["items"][0]["kind"], 0)


if __name__ == "__main__":
    unittest.main()
