#!/usr/bin/python3
"""The quorvi executable on a real X display (run under tests/app/support/xenv --wm --panel
--keyring): its window and identity, the single instance, the proxy role, the command line,
start-up failure (no display, an unusable configuration folder), the end on SIGTERM, the
clipboard and the host permissions read from the display with the guide's texts. Each test runs
quorvi with folders of its own.

QUORVI_EXPECT_NO_EXT names the X extensions xenv left out (comma-separated); the permission test
then expects what they grant to be missing."""
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

QUORVI = os.environ["QUORVI_APP"]
L10N = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "app", "resources", "l10n")
QUORVI_CLI = os.environ.get("QUORVI_CLI", "")
NETNS_TOPOLOGY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "net", "netns_topology.py")
SILENT_SECRETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "silent_secrets",
                              "silent_secrets.py")
DEADLINE_S = 20


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=DEADLINE_S,
                          **kwargs)


def wait_for(predicate, what, deadline_s=DEADLINE_S):
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"waited {deadline_s} s for {what}")


def l10n_text(language, key, *args):
    """The text of `key` in `language` as the tables hold it, its %@ filled in order."""
    with open(os.path.join(L10N, language + ".json"), encoding="utf-8") as table:
        text = json.load(table)[key]
    for arg in args:
        text = text.replace("%@", arg, 1)
    return text


def visible_panel():
    out = run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvi$"]).stdout.split()
    return out[0] if out else None


def active_window():
    return run(["xdotool", "getactivewindow"]).stdout.strip()


class QuorviProcess:
    def __init__(self, test, extra_env=None, args=()):
        self.root = tempfile.mkdtemp(prefix="quorvi-x11-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                     "XDG_RUNTIME_DIR"):
            path = os.path.join(self.root, name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.env.pop("QUORVI_CONFIG_DIR", None)
        self.env.update(extra_env or {})
        self.args = list(args)
        self.prefix = []
        self.process = None
        test.addCleanup(self.stop)

    def start(self):
        self.process = subprocess.Popen(self.prefix + [QUORVI] + self.args, env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        return self

    def run_again(self, *args):
        return run([QUORVI] + list(args), env=self.env)

    def log(self):
        path = os.path.join(self.env["XDG_STATE_HOME"], "quorvi", "quorvi.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8") as log:
            return log.read()

    def wait_launched(self):
        wait_for(lambda: "launched version=" in self.log(), "the launch line")
        return wait_for(visible_panel, "the main panel to map")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=DEADLINE_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=DEADLINE_S)
        if self.process:
            self.process.stdout.close()
            self.process.stderr.close()


HOOK_CLIENT = r"""
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
data = b""
try:
    while not data.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
except OSError:
    pass
sys.stdout.write(data.decode())
"""


def hook_request(path, request, prefix=()):
    result = run(list(prefix) + ["/usr/bin/python3", "-c", HOOK_CLIENT, path, json.dumps(request)])
    return result.stdout.strip()


class HookedQuorvi(QuorviProcess):
    """quorvi with the test-control hook in a private folder."""

    def __init__(self, test, hook_mode=0o700, **kwargs):
        super().__init__(test, **kwargs)
        hook_dir = os.path.join(self.root, "hook")
        os.makedirs(hook_dir)
        os.chmod(hook_dir, hook_mode)
        os.chmod(self.root, 0o755)
        self.hook = os.path.join(hook_dir, "control.sock")
        self.env["QUORVI_TEST_CONTROL"] = self.hook
        self.env["LANGUAGE"] = "en"
        self.env["LANG"] = "C.UTF-8"

    def ask(self, request):
        return json.loads(hook_request(self.hook, request) or "{}")

    def call(self, action, **args):
        answer = self.ask({"op": "call", "action": action, "args": args})
        if answer != {"ok": True}:
            raise AssertionError(f"{action}: {answer}")

    def dump(self):
        return self.ask({"op": "dump"})

    def proxies(self):
        """The dock proxies the application runs: app key, generation, pid."""
        return self.dump().get("proxies", [])

    def proxy_ask(self, pid, request):
        """A request to the hook of the proxy process `pid` ({} when it does not answer)."""
        return json.loads(hook_request(f"{self.hook}.proxy-{pid}", request) or "{}")

    def client_windows(self):
        """The windows of every running proxy, each with its proxy's app key."""
        windows = []
        for proxy in self.proxies():
            answer = self.proxy_ask(proxy["pid"], {"op": "dump"})
            windows += [dict(w, appKey=answer["appKey"]) for w in answer.get("windows", [])]
        return windows

    def proxy_call(self, app_key, action, **args):
        """A call on the hook of the app key's proxy, once that proxy runs."""
        def answer():
            proxy = next((p for p in self.proxies() if p["appKey"] == app_key), None)
            return proxy and self.proxy_ask(proxy["pid"], {"op": "call", "action": action, "args": args})
        result = wait_for(answer, f"the hook of the proxy of {app_key}")
        if result != {"ok": True}:
            raise AssertionError(f"{action}: {result}")

    def fields(self, secrets=False):
        return self.ask({"op": "dump", "secrets": secrets})["fields"]

    def settings(self):
        path = os.path.join(self.env["XDG_CONFIG_HOME"], "quorvi", "settings.json")
        if not os.path.exists(path):
            return {}
        with open(path, encoding="utf-8") as text:
            return json.loads(text.read() or "{}")


class QuorviAppTest(unittest.TestCase):
    def test_panel_identity_close_and_reopen(self):
        app = QuorviProcess(self).start()
        window = app.wait_launched()
        props = run(["xprop", "-id", window, "WM_CLASS"]).stdout
        self.assertIn('WM_CLASS(STRING) = "quorvi", "quorvi"', props)
        # With a length limit xprop names the icon's size instead of drawing it.
        icon = run(["xprop", "-id", window, "-len", "8", "_NET_WM_ICON"]).stdout
        self.assertRegex(icon, r"Icon \((\d+) x \1\)")

        # Closing the panel leaves the process running.
        run(["wmctrl", "-i", "-c", window])
        wait_for(lambda: visible_panel() is None, "the panel to close")
        time.sleep(0.3)
        self.assertIsNone(app.process.poll())

        # A second start hands over and leaves; the first brings its panel forward, active.
        second = app.run_again()
        self.assertEqual(second.returncode, 0, second.stderr)
        window = wait_for(visible_panel, "the panel to come back after a second start")
        wait_for(lambda: active_window() == window, "the panel to become the active window")
        self.assertEqual(app.log().count("launched version="), 1)

    def test_reopen_with_the_pointer_on_the_panel_bar_shows_at_once(self):
        app = QuorviProcess(self).start()
        window = app.wait_launched()
        run(["wmctrl", "-i", "-c", window])
        wait_for(lambda: visible_panel() is None, "the panel to close")
        # tint2 sits at the bottom edge, outside the available area.
        run(["xdotool", "mousemove", "640", "798"])
        self.assertEqual(app.run_again().returncode, 0)
        wait_for(visible_panel, "the panel after a reopen over the panel bar")

    def test_dock_proxy_role_builds_no_application(self):
        app = QuorviProcess(self, args=["--dock-proxy", "--app-key", "a::b"])
        result = app.run_again(*app.args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("launched version=", app.log())
        self.assertIsNone(visible_panel())

    def test_unusable_configuration_folder_ends_the_start_naming_folder_and_reason(self):
        root = tempfile.mkdtemp(prefix="quorvi-x11-")
        self.addCleanup(shutil.rmtree, root, True)
        not_a_folder = os.path.join(root, "file")
        open(not_a_folder, "w").close()
        # Made and filled in a mount namespace of the start's own.
        full = os.path.join(root, "full")
        os.makedirs(full)
        fill = ('mount -t tmpfs -o size=64k tmpfs "$0" && (dd if=/dev/zero of="$0/fill" bs=4k 2>/dev/null; true)'
                ' && exec "$@"')
        read_only = os.path.join(root, "read-only")
        os.makedirs(read_only)
        remount = 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"'
        # The test runs as root, whom file modes do not stop: the start runs as nobody.
        locked = os.path.join(root, "locked")
        os.makedirs(locked, mode=0o755)
        cases = [
            ("a file", not_a_folder, [], "not a folder"),
            ("below a file", os.path.join(not_a_folder, "quorvi"), [], "not a folder"),
            ("no space", full, ["unshare", "--mount", "--", "sh", "-c", fill, full], "no space left on the device"),
            ("read-only", read_only, ["unshare", "--mount", "--", "sh", "-c", remount, read_only],
             "read-only file system"),
            ("another user's", os.path.join(locked, "quorvi"),
             ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"], "permission denied"),
        ]
        for what, folder, prefix, reason in cases:
            with self.subTest(what):
                app = QuorviProcess(self, extra_env={"QUORVI_CONFIG_DIR": folder})
                if prefix and prefix[0] == "setpriv":
                    for path, _, _ in os.walk(app.root):
                        os.chown(path, 65534, 65534)
                result = run(prefix + [QUORVI], env=app.env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"Failed to create QuorviRuntime: configuration folder {folder}: {reason}",
                              result.stderr)
                self.assertIsNone(visible_panel())

    def test_sigterm_ends_with_status_zero(self):
        app = QuorviProcess(self).start()
        app.wait_launched()
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.process.wait(timeout=DEADLINE_S), 0)

    def test_host_password_lives_in_the_keyring_only(self):
        app = QuorviProcess(self).start()
        app.wait_launched()
        pin = run(["secret-tool", "lookup", "account", "host-pin"]).stdout.strip()
        self.assertRegex(pin, r"^\d{6}$")
        app.stop()
        settings = os.path.join(app.env["XDG_CONFIG_HOME"], "quorvi", "settings.json")
        if os.path.exists(settings):
            with open(settings, encoding="utf-8") as text:
                self.assertNotIn(pin, text.read())
        self.assertNotIn(pin, app.log())
        # The next launch keeps it.
        again = QuorviProcess(self)
        again.env = app.env
        again.start().wait_launched()
        self.assertEqual(run(["secret-tool", "lookup", "account", "host-pin"]).stdout.strip(), pin)


class CommandLineAndDisplayTest(unittest.TestCase):
    """Starts as a new user makes them: asking for help or the version, or with no display."""

    NO_DISPLAY = "quorvi needs an X display (DISPLAY is not set or cannot be opened)"

    def without_display(self, **env):
        app = QuorviProcess(self)
        app.env.pop("DISPLAY", None)
        app.env.pop("WAYLAND_DISPLAY", None)
        app.env.update(env)
        return app

    def test_help_and_version_print_and_end_without_a_display(self):
        app = self.without_display()
        help_ = app.run_again("--help")
        self.assertEqual(help_.returncode, 0, help_.stderr)
        self.assertTrue(help_.stdout.startswith("Usage: quorvi [--help | --version]\n"), help_.stdout)
        self.assertIn("--version", help_.stdout)
        self.assertEqual(app.run_again("-h").stdout, help_.stdout)
        version = app.run_again("--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        lines = version.stdout.splitlines()
        self.assertRegex(lines[0], r"^quorvi \d+\.\d+\.\d+$")
        # The tests' build has the test-control hook.
        self.assertEqual(len(lines), 2, version.stdout)
        self.assertTrue(lines[1].startswith("test-control hook: built in"), lines[1])
        self.assertEqual(help_.stderr + version.stderr, "")
        self.assertNotIn("launched version=", app.log())

    def test_the_display_named_with_qts_option_is_the_one_used(self):
        app = QuorviProcess(self, args=["-display", os.environ["DISPLAY"]])
        app.env.pop("DISPLAY")
        app.start().wait_launched()

    def test_without_a_display_the_start_says_so(self):
        cases = [
            ("DISPLAY unset", {}),
            ("a display nobody serves", {"DISPLAY": ":65000"}),
            ("Wayland without XWayland", {"WAYLAND_DISPLAY": "wayland-0"}),
            ("Wayland, XWayland gone", {"WAYLAND_DISPLAY": "wayland-0", "DISPLAY": ":65000"}),
            ("-display names one nobody serves", {"DISPLAY": os.environ["DISPLAY"], "args": ["-display", ":65000"]}),
        ]
        for what, env in cases:
            with self.subTest(what):
                env = dict(env)
                args = env.pop("args", [])
                app = self.without_display(**env)
                result = app.run_again(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.splitlines()[0], self.NO_DISPLAY)
                self.assertNotIn("Reinstalling", result.stderr)
                self.assertEqual("XWayland" in result.stderr, "WAYLAND_DISPLAY" in env)
                self.assertNotIn("launched version=", app.log())


class XConnectionRelay:
    """The display's X server behind a TCP port of this network namespace: each connection is
    passed through to the server's own socket, until cut() breaks them all, as a server that went
    away does."""

    def __init__(self, test):
        number = os.environ["DISPLAY"].rsplit(":", 1)[1].split(".")[0]
        self.server_path = f"/tmp/.X11-unix/X{number}"
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Display 50 onwards on loopback: this namespace (xenv's own) has no other X server.
        for offset in range(50, 100):
            try:
                self.listener.bind(("127.0.0.1", 6000 + offset))
                break
            except OSError:
                continue
        self.display = f"127.0.0.1:{self.listener.getsockname()[1] - 6000}"
        self.listener.listen(16)
        self.sockets = []
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()
        test.addCleanup(self.cut)

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.server_path)
            with self.lock:
                self.sockets += [client, server]
            for source, sink in ((client, server), (server, client)):
                threading.Thread(target=self.pump, args=(source, sink), daemon=True).start()

    @staticmethod
    def pump(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass

    def cut(self):
        self.listener.close()
        with self.lock:
            for sock in self.sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()
            self.sockets = []


class LostDisplayTest(unittest.TestCase):
    def test_the_x_server_going_away_ends_the_run_with_status_one(self):
        """Qt ends the run when its X connection breaks. The core's workers are still running
        then; the process ends without the exit-time destructors that would pull OpenSSL's state
        from under them."""
        relay = XConnectionRelay(self)
        app = QuorviProcess(self, extra_env={"DISPLAY": relay.display})
        app.start()
        wait_for(lambda: "launched version=" in app.log(), "the launch line")
        wait_for(visible_panel, "the main panel to map")
        relay.cut()
        self.assertEqual(app.process.wait(timeout=DEADLINE_S), 1)
        self.assertIn("The X11 connection broke", app.process.stderr.read())


class SilentKeyringTest(unittest.TestCase):
    """A session bus of the test's own whose Secret Service takes every call and answers none: the
    application ends within 3 s of SIGTERM, SIGINT or Quit, with status 0, each time."""
    END_WITHIN_S = 3

    def setUp(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.end, bus)
        self.address = bus.stdout.readline().strip()
        bus.stdout.close()
        self.assertTrue(self.address, "dbus-daemon gave no address")
        secrets = subprocess.Popen(["/usr/bin/python3", SILENT_SECRETS], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address), text=True)
        # What the service prints: "ready", then a line for each call it swallowed.
        self.lines = queue.Queue()
        reader = threading.Thread(target=lambda: [self.lines.put(line.strip()) for line in secrets.stdout])
        reader.start()
        self.addCleanup(self.end, secrets, reader)
        self.assertEqual(self.lines.get(timeout=DEADLINE_S), "ready")

    @staticmethod
    def end(process, reader=None):
        if process.stdin:
            process.stdin.close()
        if process.poll() is None:
            process.terminate()
        process.wait(timeout=DEADLINE_S)
        if reader:
            reader.join(timeout=DEADLINE_S)
            process.stdout.close()

    def quorvi(self, hooked=False):
        kind = HookedQuorvi if hooked else QuorviProcess
        return kind(self, extra_env={"DBUS_SESSION_BUS_ADDRESS": self.address})

    def ends(self, app, limit_s):
        """The process's exit status, once it ended within limit_s."""
        started = time.monotonic()
        try:
            status = app.process.wait(timeout=limit_s)
        except subprocess.TimeoutExpired:
            self.fail(f"still running {limit_s} s after being told to end")
        print(f"ended {time.monotonic() - started:.2f} s after being told", flush=True)
        return status

    def ends_in_time(self, app, stop):
        app.start().wait_launched()
        # The Secret Service was asked (and never answered).
        self.assertTrue(self.lines.get(timeout=DEADLINE_S).startswith("call "))
        self.assertIn("passwords are kept in memory for this run only", app.log())
        stop(app)
        self.assertEqual(self.ends(app, self.END_WITHIN_S), 0)

    def test_sigterm_and_sigint_twice_in_a_row(self):
        for number in (signal.SIGTERM, signal.SIGTERM, signal.SIGINT, signal.SIGINT):
            with self.subTest(signal=number.name):
                self.ends_in_time(self.quorvi(), lambda app: app.process.send_signal(number))

    def test_quit(self):
        self.ends_in_time(self.quorvi(hooked=True), lambda app: self.assertEqual(app.ask({"op": "quit"}), {"ok": True}))

    def test_sigterm_while_the_keyring_holds_up_the_start(self):
        app = self.quorvi().start()
        self.assertTrue(self.lines.get(timeout=DEADLINE_S).startswith("call "))

        def catches_sigterm():
            with open(f"/proc/{app.process.pid}/status", encoding="ascii") as status:
                caught = next(line for line in status if line.startswith("SigCgt:"))
            return int(caught.split()[1], 16) & (1 << (signal.SIGTERM - 1))
        # The handler comes a moment after the keyring is first asked; the start then waits for
        # the keyring for 3 s.
        wait_for(catches_sigterm, "a SIGTERM handler")
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.ends(app, self.END_WITHIN_S), 0)


class CorruptSettingsTest(unittest.TestCase):
    """A settings file nested 100,000 deep, or larger than 1 MiB, goes aside: the application starts
    with the defaults and one warning, and what it sets later is written as a file of its own."""

    def test_deep_and_large_files_go_aside(self):
        for what, text in (("deep", '{"x":' + "[" * 100000 + "]" * 100000 + "}"),
                           ("large", '{"pad":"' + "a" * (1 << 20) + '"}')):
            with self.subTest(what):
                app = HookedQuorvi(self)
                folder = os.path.join(app.env["XDG_CONFIG_HOME"], "quorvi")
                os.makedirs(folder, mode=0o700)
                with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as stored:
                    stored.write(text)
                app.start().wait_launched()
                aside = [name for name in os.listdir(folder) if name.startswith("settings.json.corrupt-")]
                self.assertEqual(len(aside), 1, os.listdir(folder))
                with open(os.path.join(folder, aside[0]), encoding="utf-8") as moved:
                    self.assertEqual(moved.read(), text)
                self.assertEqual(app.fields()["targetFPS"], 45)
                self.assertEqual(app.ask({"op": "set", "field": "targetFPS", "value": 30}), {"ok": True})
                self.assertEqual(app.ask({"op": "quit"}), {"ok": True})
                self.assertEqual(app.process.wait(timeout=DEADLINE_S), 0)
                settings = app.settings()
                self.assertEqual(settings.get("quorvi.host.targetFPS"), 30)
                self.assertNotIn("x", settings)
                self.assertNotIn("pad", settings)
                self.assertEqual(app.log().count("Settings file "), 1)


class TestControlHookTest(unittest.TestCase):
    def test_dump_set_and_restart(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        fields = app.fields()
        self.assertEqual(fields["targetFPS"], 45)
        self.assertEqual(fields["selectedTab"], "remote")
        self.assertEqual(fields["hostPort"], 39481)
        self.assertNotIn("hostPIN", fields)
        pin = app.fields(secrets=True)["hostPIN"]
        self.assertEqual(run(["secret-tool", "lookup", "account", "host-pin"]).stdout.strip(), pin)

        self.assertEqual(app.ask({"op": "set", "field": "targetFPS", "value": 60}), {"ok": True})
        self.assertFalse(app.ask({"op": "set", "field": "targetFPS", "value": "60"})["ok"])
        self.assertFalse(app.ask({"op": "frobnicate"})["ok"])
        wait_for(lambda: app.settings().get("quorvi.host.targetFPS") == 60, "targetFPS 60 in settings.json")
        calls = app.ask({"op": "dump"})["calls"]
        self.assertIn("MultiWindowCaptureManager.targetFPS(60)", calls)

        for _ in range(2):
            app.ask({"op": "set", "field": "statusLog", "value": "hook status line"})
        log = app.ask({"op": "dump"})["log"]
        self.assertEqual(sum("hook status line" in line for line in log), 1)
        self.assertFalse(any(pin in line for line in log))

        self.assertEqual(app.ask({"op": "quit"}), {"ok": True})
        self.assertEqual(app.process.wait(timeout=DEADLINE_S), 0)
        again = HookedQuorvi(self)
        again.env = app.env
        again.hook = app.hook
        again.start().wait_launched()
        self.assertEqual(again.fields()["targetFPS"], 60)
        self.assertEqual(again.fields(secrets=True)["hostPIN"], pin)

    def test_launch_at_login_through_the_hook(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        entry = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart", "quorvi.desktop")
        app.ask({"op": "call", "action": "setLaunchAtLogin", "args": {"enabled": True}})
        self.assertTrue(os.path.exists(entry))
        self.assertEqual(app.fields()["statusLog"], "[Startup] Launch at login enabled")
        app.ask({"op": "call", "action": "setLaunchAtLogin", "args": {"enabled": False}})
        self.assertFalse(os.path.exists(entry))
        self.assertEqual(app.fields()["statusLog"], "[Startup] Launch at login disabled")

    def test_a_folder_open_to_others_gets_no_hook(self):
        app = HookedQuorvi(self, hook_mode=0o755).start()
        app.wait_launched()
        self.assertFalse(os.path.exists(app.hook))
        self.assertEqual(app.log().count("test control refused"), 1)

    def test_another_user_is_refused_by_its_credentials(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        # The client keeps CAP_DAC_OVERRIDE, so the folder's mode does not stop it first.
        answer = hook_request(app.hook, {"op": "dump"},
                              prefix=["setpriv", "--reuid=nobody", "--inh-caps=+dac_override",
                                      "--ambient-caps=+dac_override"])
        self.assertEqual(answer, "")
        wait_for(lambda: "test control refused a peer of uid" in app.log(), "the refusal in the log")
        self.assertTrue(app.ask({"op": "dump"})["ok"])



def clipboard():
    result = run(["xclip", "-selection", "clipboard", "-o"])
    return result.stdout if result.returncode == 0 else None


def put_on_clipboard(test, text):
    # -quiet keeps xclip in the foreground as the selection's owner, so it is ended by its PID.
    owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    test.addCleanup(lambda: (owner.kill(), owner.wait(timeout=DEADLINE_S)))
    owner.stdin.write(text)
    owner.stdin.close()
    wait_for(lambda: clipboard() == text, "the clipboard to hold the test's text")


class ClipboardTest(unittest.TestCase):
    def test_copy_actions_put_their_text_on_the_clipboard(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        fields = app.fields(secrets=True)
        code, pin = fields["myFormattedDeviceCode"], fields["hostPIN"]
        self.assertRegex(code, r"^\d{3} \d{3} \d{3}$")  # the core's code, read when the panel showed

        self.assertEqual(app.ask({"op": "call", "action": "copyMyDeviceCode"}), {"ok": True})
        wait_for(lambda: clipboard() == code, "the device code on the clipboard")
        self.assertEqual(app.fields()["statusLog"], f"Copied device code: {code}")

        app.ask({"op": "call", "action": "copyInvitationBundle"})
        invitation = f"[Quorvi Remote Access]\nDevice Code: {code}\nAccess Password: {pin}"
        wait_for(lambda: clipboard() == invitation, "the invitation on the clipboard")
        self.assertEqual(len(clipboard().split("\n")), 3)
        self.assertNotIn(pin, app.fields()["statusLog"])
        self.assertNotIn(pin, app.log())

        # Without a running host there is no connection string: the clipboard stays as it was.
        put_on_clipboard(self, "left alone")
        app.ask({"op": "call", "action": "copyMyHostTicket"})
        self.assertEqual(app.fields()["statusLog"],
                         "Start Host Mode and wait 2 seconds to generate a direct link")
        self.assertEqual(clipboard(), "left alone")
        calls = app.ask({"op": "dump"})["calls"]
        self.assertEqual(calls.count("ClipboardSyncManager.ignoreCurrentPasteboardChange([])"), 2)

    def test_a_dropped_file_for_an_unshared_window_is_refused_and_the_users_clipboard_comes_back(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        put_on_clipboard(self, "the user's own words")
        folder = os.path.join(app.env["XDG_RUNTIME_DIR"], "quorvi-inbox", "blob-1")
        os.makedirs(folder)
        received = os.path.join(folder, "report.txt")
        outside = os.path.join(app.root, "outside.txt")
        for path in (received, outside):
            with open(path, "w", encoding="utf-8") as file:
                file.write("contents")

        for path in (outside, received):
            self.assertEqual(app.ask({"op": "call", "action": "enqueueDroppedFileForPaste",
                                      "args": {"windowID": 7, "path": path}}), {"ok": True})
        # The real injector pastes only into a window shared with a client, and window 7 is not one.
        wait_for(lambda: "[Host] Could not paste 1 dropped file(s): input injection is unavailable"
                 == app.fields()["statusLog"], "the paste's status line")
        calls = app.ask({"op": "dump"})["calls"]
        self.assertIn(f"InputInjector.pasteDroppedFiles(7,[{received}])", calls)
        self.assertEqual([c for c in calls if c.startswith("InputInjector.pasteDroppedFiles")],
                         [f"InputInjector.pasteDroppedFiles(7,[{received}])"])
        self.assertIn("received file refused: not a regular file in the inbox: " + outside, app.log())
        # The user's contents, read from another owner, are back on the clipboard afterwards.
        wait_for(lambda: clipboard() == "the user's own words", "the user's clipboard back after the paste")


class HostPermissionsTest(unittest.TestCase):
    def test_permissions_follow_the_displays_extensions(self):
        missing = set(filter(None, os.environ.get("QUORVI_EXPECT_NO_EXT", "").split(",")))
        app = HookedQuorvi(self).start()
        app.wait_launched()
        # The panel's showing probes the screen once the pre-flight passed.
        expected_screen = "Composite" not in missing and "DAMAGE" not in missing
        wait_for(lambda: app.fields()["hasDirectCapturePermission"] == expected_screen, "the capture probe")
        fields = app.fields()
        self.assertEqual(fields["hasScreenRecordingPermission"], expected_screen)
        self.assertEqual(fields["hasAccessibilityPermission"], "XTEST" not in missing)
        derived = app.ask({"op": "dump"})["derived"]
        self.assertEqual(derived["hasAllHostPermissions"], not missing)

    def test_the_guide_says_what_the_display_lacks_and_opens_the_readme(self):
        missing = [e for e in ("Composite", "XTEST")
                   if e in os.environ.get("QUORVI_EXPECT_NO_EXT", "").split(",")]
        if not missing:
            self.skipTest("run by quorvi_app_x11_no_ext, on a display without Composite and XTEST")
        names = ", ".join(missing)
        for language in ("en", "de", "zh-Hans"):
            with self.subTest(language):
                # The desktop's opener, standing in: records what it was asked to open.
                bin_dir = tempfile.mkdtemp(prefix="quorvi-x11-bin-")
                self.addCleanup(shutil.rmtree, bin_dir, True)
                opened = os.path.join(bin_dir, "opened")
                with open(os.path.join(bin_dir, "xdg-open"), "w", encoding="utf-8") as opener:
                    opener.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
                os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
                app = HookedQuorvi(self)
                app.env["LANGUAGE"] = language
                app.env["PATH"] = bin_dir + ":" + app.env["PATH"]
                app.start().wait_launched()
                wait_for(lambda: app.fields()["hasDirectCapturePermission"] is False, "the capture probe")
                summary = l10n_text(language, "perm.x11_missing_ext", names)
                self.assertEqual(app.ask({"op": "dump"})["derived"]["missingHostPermissionSummary"], summary)

                # A host start waits in the guide, and the status line sends the user there.
                app.ask({"op": "call", "action": "toggleHostService"})
                app.ask({"op": "call", "action": "confirmAntiFraudWarning", "args": {"dontShowAgain": False}})
                wait_for(lambda: app.fields()["showingPermissionGuideSheet"], "the permission guide")
                self.assertEqual(app.fields()["statusLog"], l10n_text(language, "log.host_need_x11", summary))
                app.ask({"op": "call", "action": "recheckPermissionsAndStartIfReady"})
                feedback = l10n_text(language, "perm.x11_feedback_ext", names)
                self.assertEqual(app.fields()["permissionCheckFeedback"], feedback)
                for text in (summary, feedback):
                    self.assertNotIn(l10n_text(language, "perm.feedback_ax"), text)

                # The guide's button opens the README's section on it.
                self.assertEqual(app.ask({"op": "call", "action": "openNextMissingPermissionSettings"}),
                                 {"ok": True})
                wait_for(lambda: os.path.exists(opened), "the opener to run")
                with open(opened, encoding="utf-8") as text:
                    readme = text.read().splitlines()
                self.assertEqual(len(readme), 1, readme)
                self.assertEqual(os.path.basename(readme[0]), "README.md")
                with open(readme[0], encoding="utf-8") as text:
                    self.assertIn("\n## Hosting on Linux\n", text.read())
                self.assertEqual(app.fields()["permissionCheckFeedback"], feedback)
                self.assertEqual(app.ask({"op": "quit"}), {"ok": True})
                self.assertEqual(app.process.wait(timeout=DEADLINE_S), 0)


class ControlHookTest(unittest.TestCase):
    def test_control_events_reach_the_store_from_a_core_thread(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        event = {"type": "link_quality", "link_mode": "lan", "rtt_ms": 7, "physical_lan": True}
        self.assertEqual(app.ask({"op": "control", "json": json.dumps(event)}), {"ok": True})
        # Answered after the main thread ran what the event posted.
        fields = app.fields()
        self.assertEqual(fields["hostLinkBadge"], "LAN Direct \u00b7 7ms")
        self.assertTrue(fields["hasActiveHostClient"])
        self.assertTrue(fields["isHostSessionPhysicalLan"])
        self.assertFalse(app.ask({"op": "control", "json": 5})["ok"])
        self.assertTrue(app.ask({"op": "control", "json": "{not json"})["ok"])  # dropped like the core's
        dump = app.ask({"op": "dump"})
        self.assertEqual(dump["sessions"], [])
        self.assertEqual(dump["fields"]["sessions"], {})
        self.assertEqual(dump["proxyIPC"], {"routes": {}, "seen": [], "early": {}, "pending": {}, "channels": []})



class IdentityAndWanTest(unittest.TestCase):
    SAVED = "[Network] WAN traversal & relay settings saved"
    NOT_SAVED = "[Network] WAN settings were not saved"

    def save(self, app, coord_url):
        app.ask({"op": "set", "field": "wanCoordURL", "value": coord_url})
        app.ask({"op": "set", "field": "wanRelayAuthToken", "value": ""})
        self.assertEqual(app.ask({"op": "call", "action": "saveWanSettings"}), {"ok": True})
        return app.fields()["statusLog"]

    def test_saved_settings_land_trimmed_and_a_read_only_folder_is_reported(self):
        app = HookedQuorvi(self)
        core_dir = os.path.join(app.root, "core")
        os.makedirs(core_dir, mode=0o700)
        app.env["QUORVI_CONFIG_DIR"] = core_dir
        app.start().wait_launched()
        self.assertEqual(self.save(app, " https://coord.test "), self.SAVED)
        with open(os.path.join(core_dir, "identity.json"), encoding="utf-8") as text:
            wan = json.load(text)["wan_config"]
        self.assertEqual(wan["coord_url"], "https://coord.test")
        self.assertEqual(wan.get("relay_auth_token"), "")
        app.ask({"op": "quit"})
        self.assertEqual(app.process.wait(timeout=DEADLINE_S), 0)

        # The same folder mounted read-only in a mount namespace of its own (the test runs as
        # root, which file modes would not stop): the core keeps the values in memory only.
        again = HookedQuorvi(self)
        again.env = dict(app.env)
        again.hook = app.hook
        again.prefix = ["unshare", "--mount", "--", "sh", "-c",
                        'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"', core_dir]
        again.start().wait_launched()
        self.assertEqual(self.save(again, "https://other.test"), self.NOT_SAVED)
        self.assertNotIn(self.SAVED, "\n".join(again.ask({"op": "dump"})["log"]))
        with open(os.path.join(core_dir, "identity.json"), encoding="utf-8") as text:
            self.assertEqual(json.load(text)["wan_config"]["coord_url"], "https://coord.test")


    def test_a_revoked_peer_leaves_the_file_and_the_store(self):
        app = HookedQuorvi(self)
        core_dir = os.path.join(app.root, "core")
        os.makedirs(core_dir, mode=0o700)
        app.env["QUORVI_CONFIG_DIR"] = core_dir
        app.start().wait_launched()
        app.ask({"op": "quit"})
        self.assertEqual(app.process.wait(timeout=DEADLINE_S), 0)
        identity_path = os.path.join(core_dir, "identity.json")
        with open(identity_path, encoding="utf-8") as text:
            identity = json.load(text)
        identity["trusted_peers"]["peer-planted"] = {"device_id": "peer-planted", "device_name": "Planted Laptop",
                                                     "device_code": "601550599", "last_connected_ms": 5}
        with open(identity_path, "w", encoding="utf-8") as text:
            json.dump(identity, text)

        again = HookedQuorvi(self)
        again.env = dict(app.env)
        again.hook = app.hook
        again.start().wait_launched()
        listed = lambda: [p["device_id"] for p in again.fields()["trustedPeers"]]
        wait_for(lambda: "peer-planted" in listed(), "the planted peer in trustedPeers")
        # The trusted peer reached the device book, which keeps it when trust is revoked.
        devices = again.ask({"op": "dump"})["deviceBook"]["devices"]
        self.assertEqual([(d["alias"], d["target"], d["remoteDeviceID"]) for d in devices],
                         [("Planted Laptop", "601550599", "peer-planted")])
        answer = again.ask({"op": "call", "action": "revokeTrustedPeer", "args": {"device_id": "peer-planted"}})
        self.assertEqual(answer, {"ok": True})
        self.assertEqual(again.fields()["statusLog"], "Revoked trust for: Planted Laptop")
        self.assertNotIn("peer-planted", listed())
        with open(identity_path, encoding="utf-8") as text:
            self.assertEqual(json.load(text)["trusted_peers"], {})
        self.assertEqual(len(again.ask({"op": "dump"})["deviceBook"]["devices"]), 1)


class LanDiscoveryTest(unittest.TestCase):
    @unittest.skipUnless(QUORVI_CLI, "QUORVI_CLI names no quorvi-cli")
    def test_a_host_in_another_namespace_is_listed(self):
        spec = {"nodes": {"a": {"links": {"lan": ["10.77.0.1/24"]}},
                          "b": {"links": {"lan": ["10.77.0.2/24"]}}}}
        up = run(["/usr/bin/python3", NETNS_TOPOLOGY, "up", "--owner", str(os.getpid()), json.dumps(spec)])
        self.assertEqual(up.returncode, 0, up.stderr)
        topology = json.loads(up.stdout)
        self.addCleanup(run, ["/usr/bin/python3", NETNS_TOPOLOGY, "down", topology["id"]])
        namespaces = topology["namespaces"]

        host_dir = tempfile.mkdtemp(prefix="quorvi-x11-host-")
        self.addCleanup(shutil.rmtree, host_dir, True)
        host = subprocess.Popen(["ip", "netns", "exec", namespaces["b"], QUORVI_CLI, "host", "--port", "0",
                                 "--pin", "135790", "--config-dir", host_dir],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop_host():
            host.send_signal(signal.SIGTERM)
            try:
                host.wait(timeout=DEADLINE_S)
            except subprocess.TimeoutExpired:
                host.kill()
                host.wait(timeout=DEADLINE_S)
        self.addCleanup(stop_host)
        identity = os.path.join(host_dir, "identity.json")
        wait_for(lambda: os.path.exists(identity) and os.path.getsize(identity) > 0, "the host's identity")
        with open(identity, encoding="utf-8") as text:
            host_id = json.load(text)["device_id"]

        app = HookedQuorvi(self)
        app.prefix = ["ip", "netns", "exec", namespaces["a"]]
        app.start().wait_launched()
        started = time.monotonic()
        peers = wait_for(lambda: [p for p in app.fields()["discoveredPeers"] if p["device_id"] == host_id],
                         "the host in discoveredPeers")
        print(f"host listed {time.monotonic() - started:.1f} s after the panel mapped")
        self.assertIn("10.77.0.2", peers[0]["addresses"])



def topology_up(test):
    """Namespaces a (10.77.0.1) and b (10.77.0.2) on one link; taken down at the test's end."""
    spec = {"nodes": {"a": {"links": {"lan": ["10.77.0.1/24"]}},
                      "b": {"links": {"lan": ["10.77.0.2/24"]}}}}
    up = run(["/usr/bin/python3", NETNS_TOPOLOGY, "up", "--owner", str(os.getpid()), json.dumps(spec)])
    test.assertEqual(up.returncode, 0, up.stderr)
    topology = json.loads(up.stdout)
    test.addCleanup(run, ["/usr/bin/python3", NETNS_TOPOLOGY, "down", topology["id"]])
    return topology["namespaces"]


def start_cli_host(test, namespace, pin, lines=None):
    """quorvi-cli host in the namespace on a port of its choosing (no WAN side); its LAN port. Its
    output lines go to `lines` when given."""
    host_dir = tempfile.mkdtemp(prefix="quorvi-x11-host-")
    test.addCleanup(shutil.rmtree, host_dir, True)
    host = subprocess.Popen(["ip", "netns", "exec", namespace, QUORVI_CLI, "host", "--port", "0", "--pin", pin,
                             "--config-dir", host_dir],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = [] if lines is None else lines
    reader = threading.Thread(target=lambda: lines.extend(iter(host.stdout.readline, "")), daemon=True)
    reader.start()

    def stop_host():
        host.send_signal(signal.SIGTERM)
        try:
            host.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait(timeout=DEADLINE_S)
        reader.join(timeout=DEADLINE_S)
        host.stdout.close()
    test.addCleanup(stop_host)

    def port():
        for line in list(lines):
            match = re.search(r"host listening on port (\d+)", line)
            if match:
                return int(match.group(1))
        return None
    return wait_for(port, "the host's listening line")


BRIDGE_PEER = os.environ.get("QUORVI_BRIDGE_PEER", "")


class BridgePeer:
    """bridge_peer run with `args` after `prefix` (`ip netns exec <namespace>`), in `env` (this
    process's when None). Its output goes to `output` (a file or subprocess.DEVNULL); without one,
    a thread reads its lines into `lines`. Ended at the test's cleanup, or earlier by end(): stdin
    closed (its sign to stop), killed if it has not exited within the deadline."""

    def __init__(self, test, args, prefix=(), env=None, output=None):
        self.lines = []
        self.process = subprocess.Popen(list(prefix) + [BRIDGE_PEER] + list(args), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE if output is None else output,
                                        stderr=subprocess.DEVNULL, text=True, env=env)
        self.reader = None
        if output is None:
            self.reader = threading.Thread(target=lambda: self.lines.extend(iter(self.process.stdout.readline, "")),
                                           daemon=True)
            self.reader.start()
        test.addCleanup(self.end)

    def started(self):
        """Its "started" line, once it has printed it, as JSON."""
        return wait_for(lambda: next((json.loads(l) for l in list(self.lines) if '"started"' in l), None),
                        "bridge_peer's started line")

    def end(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=DEADLINE_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=DEADLINE_S)
        if self.reader:
            self.reader.join(timeout=DEADLINE_S)
            self.process.stdout.close()


def hook_call(test, app, action, **args):
    answer = app.ask({"op": "call", "action": action, "args": args})
    test.assertEqual(answer, {"ok": True}, action)


def session_of(app, sid):
    return next((s for s in app.ask({"op": "dump"})["sessions"] if s["id"] == sid), None)


class ClientSessionLoopbackTest(unittest.TestCase):
    """quorvi's client sessions over the real core (namespace a) against hosts in namespace b."""

    @staticmethod
    def saved(app, alias):
        devices = app.ask({"op": "dump", "secrets": True})["deviceBook"]["devices"]
        return next(d for d in devices if d["alias"] == alias)

    @unittest.skipUnless(QUORVI_CLI, "QUORVI_CLI names no quorvi-cli")
    def test_two_hosts_dialled_at_once_each_book_their_own(self):
        spec = {"nodes": {"a": {"links": {"lan": ["10.77.0.1/24"]}},
                          "b": {"links": {"lan": ["10.77.0.2/24"]}},
                          "c": {"links": {"lan": ["10.77.0.3/24"]}}}}
        up = run(["/usr/bin/python3", NETNS_TOPOLOGY, "up", "--owner", str(os.getpid()), json.dumps(spec)])
        self.assertEqual(up.returncode, 0, up.stderr)
        topology = json.loads(up.stdout)
        self.addCleanup(run, ["/usr/bin/python3", NETNS_TOPOLOGY, "down", topology["id"]])
        namespaces = topology["namespaces"]
        outputs = [[], []]
        pins = ("135790", "246801")
        hosts = (("b", "10.77.0.2"), ("c", "10.77.0.3"))
        ports = [start_cli_host(self, namespaces[node], pin, out) for (node, _), pin, out in zip(hosts, pins, outputs)]
        app = HookedQuorvi(self)
        app.prefix = ["ip", "netns", "exec", namespaces["a"]]
        app.start().wait_launched()
        for n, ((_, address), port, pin) in enumerate(zip(hosts, ports, pins), start=1):
            hook_call(self, app, "addOrUpdateDevice", alias=f"H{n}", target=address, port=port, savedPassword=pin)
        ids = [self.saved(app, f"H{n}")["id"] for n in (1, 2)]
        # Dialled at once, each with its host's password.
        for sid in ids:
            hook_call(self, app, "connectDevice", id=sid)
        for sid in ids:
            wait_for(lambda sid=sid: (session_of(app, sid) or {}).get("phase") == "connected", f"{sid} connected")

        # Each host is asked for audio, then a quality, then its application list.
        asked = ("audio_control", "stream_quality", "list_apps_req")
        for out in outputs:
            def requests(out=out):
                seen = [t for line in list(out) for t in asked if f'"type":"{t}"' in line and "event:" in line]
                return seen if len(seen) >= 3 else None
            self.assertEqual(wait_for(requests, "the session's requests at a host")[:3], list(asked))

        # Each record names its own host (both identities are trusted by then, in either order).
        booked = [self.saved(app, f"H{n}") for n in (1, 2)]
        self.assertEqual([b["savedPassword"] for b in booked], list(pins))
        host_ids = {b["remoteDeviceID"] for b in booked}
        self.assertEqual(len(host_ids), 2, booked)
        self.assertNotIn("", host_ids)

        # One of the host's two windows is bound to the fallback proxy, which shows it in a window
        # of its own; the other waits.
        sid = ids[0]

        def routed():
            ipc = app.ask({"op": "dump"})["proxyIPC"]
            mine = {k: v for k, v in ipc["routes"].items() if k.startswith(sid + "::")}
            return (ipc, mine) if mine else None
        ipc, mine = wait_for(routed, "a route of the first session")
        self.assertEqual(set(mine.values()), {sid + "::remote"})
        self.assertEqual(len(mine), 1, mine)
        window = next(iter(mine)).split("::")[1]
        other = "2" if window == "1" else "1"
        self.assertIn(f"{sid}::{other}", ipc["early"])
        # The fallback proxy's process connects: what was kept for it is delivered.
        ipc = wait_for(lambda: (i := app.ask({"op": "dump"})["proxyIPC"]) and sid + "::remote" in i["channels"] and i,
                       "the fallback proxy connected")
        self.assertNotIn(sid + "::remote", ipc["pending"])

        def shown():
            windows = app.client_windows()
            return next((w for w in windows if w["appKey"] == sid + "::remote" and str(w["window"]) == window), None)
        self.assertTrue(wait_for(shown, "the routed window on the client's desktop")["visible"])

        # A trusted host is dialled again without a password: admitted by its key, and the record
        # books no password from that session.
        second = ids[1]
        hook_call(self, app, "disconnectSession", id=second)
        wait_for(lambda: (session_of(app, second) or {}).get("phase") in (None, "idle"), "the second session ended")
        before = self.saved(app, "H2")
        hook_call(self, app, "addOrUpdateDevice", id=second, alias="H2", target=hosts[1][1], port=ports[1],
                  savedPassword="")
        hook_call(self, app, "connectDevice", id=second)
        wait_for(lambda: (session_of(app, second) or {}).get("phase") == "connected", "the trusted reconnect")
        after = self.saved(app, "H2")
        self.assertEqual(after["savedPassword"], "")
        self.assertEqual(after["remoteDeviceID"], before["remoteDeviceID"])

    @unittest.skipUnless(BRIDGE_PEER, "QUORVI_BRIDGE_PEER names no bridge_peer")
    def test_an_opened_application_gets_its_windows_and_frames_in_order(self):
        namespaces = topology_up(self)
        peer = BridgePeer(self, ["host", "--port", "0", "--pin", "135790", "--frames", "30", "--early", "10"],
                          prefix=["ip", "netns", "exec", namespaces["b"]])
        lines = peer.lines
        started = peer.started()
        app = HookedQuorvi(self)
        app.prefix = ["ip", "netns", "exec", namespaces["a"]]
        app.start().wait_launched()
        hook_call(self, app, "addOrUpdateDevice", alias="Peer", target="10.77.0.2", port=started["port"],
                  savedPassword="135790")
        sid = self.saved(app, "Peer")["id"]
        hook_call(self, app, "connectDevice", id=sid)
        wait_for(lambda: "com.example.editor" in ((session_of(app, sid) or {}).get("remoteApps") or []),
                 "the host's application list")
        hook_call(self, app, "openAppByBundleID", session=sid, bundleID="com.example.editor")
        wait_for(lambda: any('"start_session"' in l for l in list(lines)), "start_session at the host")

        key = sid + "::com.example.editor"

        last = {}

        # The editor's proxy is connected at once: the frames and the topology go to it, and
        # window 42 shows on the client's desktop under its topology title.
        def delivered():
            window = next((w for w in app.client_windows() if w["appKey"] == key and w["window"] == 42), None)
            dump = last["dump"] = app.ask({"op": "dump"})
            ipc = dump["proxyIPC"]
            return (ipc, window) if window and f"{sid}::42" in ipc["seen"] else None
        try:
            ipc, window = wait_for(delivered, "the editor's window 42 on the client's desktop")
        except AssertionError:
            print(json.dumps(last.get("dump", {}).get("proxyIPC")), [l for l in lines if '"video"' not in l][-10:],
                  app.log()[-3000:])
            raise
        self.assertEqual(ipc["routes"].get(sid + "::42"), key)
        self.assertEqual(ipc["routes"].get(sid + "::43"), key)
        self.assertIn(key, ipc["channels"])
        self.assertNotIn(key, ipc["pending"])
        known = session_of(app, sid)["knownWindows"]
        self.assertEqual(window["title"], known["42"]["title"])
        self.assertTrue(window["visible"])

        peer.process.stdin.close()
        peer.process.wait(timeout=DEADLINE_S)
        wait_for(lambda: (session_of(app, sid) or {}).get("phase") == "idle", "idle once the host is gone")
        dump = app.ask({"op": "dump"})
        routes = dump["proxyIPC"]["routes"]
        self.assertFalse([k for k in routes if k.startswith(sid + "::")], routes)
        wait_for(lambda: not [p for p in app.proxies() if p["appKey"].startswith(sid + "::")], "the session's proxies ended")
        self.assertFalse([w for w in app.client_windows() if w["appKey"].startswith(sid + "::")])


class LinkDiagnosisNetTest(unittest.TestCase):
    """The real core in the app (namespace a) against quorvi-cli host (namespace b)."""

    @unittest.skipUnless(QUORVI_CLI, "QUORVI_CLI names no quorvi-cli")
    def test_a_saved_host_probes_online_and_is_diagnosed(self):
        namespaces = topology_up(self)
        port = start_cli_host(self, namespaces["b"], "135790")
        app = HookedQuorvi(self)
        app.prefix = ["ip", "netns", "exec", namespaces["a"]]
        app.start().wait_launched()

        app.call("addOrUpdateDevice", alias="B", target="10.77.0.2", port=port)
        device_id = app.dump()["deviceBook"]["devices"][0]["id"]
        app.call("probeAllSavedDevicesNow")
        wait_for(lambda: app.dump()["deviceBook"]["presence"].get(device_id) == "lan",
                 "the saved host reported online on the LAN")

        def saved_password():
            return app.ask({"op": "dump", "secrets": True})["deviceBook"]["devices"][0]["savedPassword"]

        def finished():
            fields = app.fields()
            return fields if not fields["diagIsRunning"] and device_id in fields["diagReportsByDeviceID"] else None

        # Neither trusted nor with a password: the page asks for one.
        app.call("selectDeviceForDiagnostics", id=device_id)
        self.assertTrue(app.fields()["diagNeedsPasswordPrompt"])

        # A wrong password: the host refuses, the page asks again, nothing is saved.
        app.call("startLinkDiagnostics", explicitPassword="000000")
        fields = wait_for(finished, "the report of the wrong password")
        report = fields["diagReportsByDeviceID"][device_id]
        self.assertFalse(report["ok"])
        self.assertIn("访问密码错误", report["error"])
        self.assertTrue(fields["diagNeedsPasswordPrompt"])
        self.assertEqual(saved_password(), "")

        # The right one: every stage in order, progress ends at 1.0, the report is stored and the
        # password kept.
        log_before = len(app.log())
        app.call("startLinkDiagnostics", explicitPassword=" 135790 ")
        fields = wait_for(lambda: (f := finished()) and f["diagReportsByDeviceID"][device_id]["ok"] and f,
                          "the report of the right password")
        self.assertEqual(fields["diagProgressValue"], 1.0)
        self.assertFalse(fields["diagNeedsPasswordPrompt"])
        self.assertEqual(fields["diagReportsByDeviceID"][device_id]["link_mode"], "lan")
        self.assertIn(device_id, fields["diagCheckedAtByDeviceID"])
        stages = re.findall(r"\[DIAG\] stage (\S+)", app.log()[log_before:])
        # A LAN host is measured without a path stage.
        known = ["stage:handshake", "stage:path", "stage:latency", "stage:bandwidth", "stage:summary"]
        self.assertEqual(stages, [stage for stage in known if stage in stages], "each stage once, in order")
        self.assertLessEqual({"stage:handshake", "stage:latency", "stage:bandwidth", "stage:summary"}, set(stages))
        device = app.ask({"op": "dump", "secrets": True})["deviceBook"]["devices"][0]
        self.assertEqual((device["id"], device["alias"], device["target"], device["port"], device["savedPassword"],
                          device["groupTag"], device["isFavorite"], device["notes"]),
                         (device_id, "B", "10.77.0.2", port, "135790", "常用", False, ""))

        # A second run started at once: the first one's results never land.
        log_before = len(app.log())
        app.call("startLinkDiagnostics")
        app.call("startLinkDiagnostics")
        wait_for(finished, "the second run's report")
        stored = re.findall(r"\[DIAG\] report of " + re.escape(device_id) + " stored", app.log()[log_before:])
        self.assertEqual(len(stored), 1, app.log()[log_before:])
        self.assertNotIn("135790", app.log())


class ClientSessionPathTest(unittest.TestCase):
    def test_quick_connect_disconnect_and_delete_through_the_hook(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        self.assertNotIn("stand-in: client sessions", app.log())
        app.ask({"op": "set", "field": "quickConnectTarget", "value": "123 456-789"})
        app.ask({"op": "set", "field": "quickConnectPassword", "value": "pw-typed"})
        self.assertEqual(app.ask({"op": "call", "action": "connectFromQuickInput", "args": {}}), {"ok": True})
        dump = app.ask({"op": "dump"})
        # The saved device's id is its session's, whose own core runtime dials the code (no
        # coordination service answers in the test's network namespace, so the attempt ends in a
        # failure or is still under way).
        self.assertEqual([d["target"] for d in dump["deviceBook"]["devices"]], ["123456789"])
        device_id = dump["deviceBook"]["devices"][0]["id"]
        self.assertEqual([s["id"] for s in dump["sessions"]], [device_id])
        self.assertIn(dump["sessions"][0]["phase"], ("connecting", "error"))
        self.assertEqual(dump["fields"]["selectedSessionID"], device_id)
        self.assertTrue(dump["sessions"][0]["statusMessage"])

        app.ask({"op": "call", "action": "disconnectAllClientSessions"})
        dump = app.ask({"op": "dump"})
        # Disconnecting all ends the sessions that are connecting or connected. The attempt may
        # have failed on its own just before (on a slow machine): a failed session stays failed,
        # and nothing is left under way.
        phases = [s["phase"] for s in dump["sessions"]]
        self.assertIn(phases, (["idle"], ["error"]))
        self.assertEqual(dump["fields"]["statusLog"], "Disconnected all remote sessions")

        self.assertEqual(app.ask({"op": "call", "action": "deleteManagedDevice", "args": {"id": device_id}}),
                         {"ok": True})
        dump = app.ask({"op": "dump"})
        self.assertEqual(dump["sessions"], [])
        self.assertEqual(dump["fields"]["activeSessionOrder"], [])
        self.assertEqual(dump["deviceBook"]["devices"], [])
        self.assertEqual(app.ask({"op": "call", "action": "connectDevice", "args": {"id": device_id}})["ok"], False)
        self.assertNotIn("pw-typed", app.log())

class DiagnosticReportTest(unittest.TestCase):
    def test_the_report_reaches_the_clipboard_and_reveal_asks_the_file_manager(self):
        root = tempfile.mkdtemp(prefix="quorvi-x11-fm-")
        self.addCleanup(shutil.rmtree, root, True)
        mock_log = os.path.join(root, "filemanager.log")
        manager = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "-l", mock_log,
                                    "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop_manager():
            manager.terminate()
            manager.wait(timeout=DEADLINE_S)
        self.addCleanup(stop_manager)
        self.assertEqual(run(["gdbus", "wait", "--session", "--timeout", str(DEADLINE_S),
                              "org.freedesktop.FileManager1"]).returncode, 0, "the mock file manager on the bus")
        added = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                     "/org/freedesktop/FileManager1", "--method", "org.freedesktop.DBus.Mock.AddMethod", "",
                     "ShowItems", "ass", "", ""])
        self.assertEqual(added.returncode, 0, added.stderr)

        app = HookedQuorvi(self).start()
        app.wait_launched()
        pin = app.fields(secrets=True)["hostPIN"]
        app.ask({"op": "call", "action": "copyDiagnosticLogs"})
        report = wait_for(lambda: clipboard().startswith("=== Quorvi Diagnostic Report ===") and clipboard(),
                          "the report on the clipboard")
        lines = report.split("\n")
        labels = [line.split(": ", 1)[0] for line in lines[1:9]]
        self.assertEqual(labels, ["Version", "OS", "Role", "Scheme", "Permissions", "State", "Displays", "LogFile"])
        self.assertEqual(lines[9], "=" * 33)
        self.assertRegex(lines[2], r"^OS: .+; Linux ")
        self.assertEqual(lines[3], "Role: Idle")
        self.assertNotIn(pin, report)
        self.assertIn("launched version=", report)

        log_file = os.path.join(app.env["XDG_STATE_HOME"], "quorvi", "quorvi.log")
        wait_for(lambda: os.path.exists(log_file), "the log file")
        app.ask({"op": "call", "action": "revealLogFileInFinder"})

        def shown():
            with open(mock_log, encoding="utf-8") as text:
                return [line for line in text if " ShowItems " in line]
        calls = wait_for(shown, "ShowItems at the file manager")
        self.assertEqual(len(calls), 1)
        self.assertIn("file://" + log_file, calls[0])

if __name__ == "__main__":
    unittest.main(verbosity=2)
