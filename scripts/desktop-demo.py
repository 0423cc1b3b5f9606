#!/usr/bin/python3
"""The desktop demo's steps (scripts/desktop-demo.sh runs this on its two desktops, inside the
network namespace QUORVI_NETNS_DESK): desktop-demo.py BUILD [--headless] [--seconds N] [--shots DIR]"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SESSION_ENV = os.path.join(ROOT, "tests", "app", "support", "session_env")
APP_ID = "QuorviDemo"
TITLE = "Quorvi demo window"
WAIT_S = 20


def say(text):
    print(text, flush=True)


def ask(hook, request):
    """One request to a quorvi's test-control hook; its answer, or {} when it cannot be reached."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(hook)
            s.sendall(json.dumps(request).encode() + b"\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return json.loads(data or b"{}")
    except (OSError, ValueError):
        return {}


def wait_for(predicate, what, deadline_s=WAIT_S):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise RuntimeError(f"waited {deadline_s} s for {what}")


class Quorvi:
    """A quorvi with folders, a session bus and a keyring of its own, on one desktop, driven through
    its test-control hook."""

    def __init__(self, name, program, display, namespace, work):
        self.name = name
        self.root = os.path.join(work, name)
        self.env = dict(os.environ, DISPLAY=display, LANGUAGE="en", LANG="C.UTF-8")
        for variable in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                         "XDG_RUNTIME_DIR"):
            path = os.path.join(self.root, variable.lower())
            os.makedirs(path, mode=0o700)
            self.env[variable] = path
        hook_dir = os.path.join(self.root, "hook")
        os.makedirs(hook_dir, mode=0o700)
        self.hook = os.path.join(hook_dir, "control.sock")
        self.env["QUORVI_TEST_CONTROL"] = self.hook
        self.process = subprocess.Popen(["ip", "netns", "exec", namespace, SESSION_ENV, "--keyring", program],
                                        env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def ask(self, request):
        return ask(self.hook, request)

    def call(self, action, **args):
        answer = self.ask({"op": "call", "action": action, "args": args})
        if answer != {"ok": True}:
            raise RuntimeError(f"{self.name}: {action}: {answer}")

    def dump(self, secrets=False):
        return self.ask({"op": "dump", "secrets": secrets})

    def ready(self):
        wait_for(lambda: self.dump().get("ok"), f"the {self.name}'s start")

    def end(self):
        """Asks it to quit; its exit status (killed after a generous wait: 137)."""
        if self.process.poll() is None:
            self.ask({"op": "quit"})
            try:
                self.process.wait(timeout=WAIT_S)
            except subprocess.TimeoutExpired:
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(timeout=WAIT_S)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
        return self.process.returncode


def shoot(display, path):
    """The desktop's root window as a PNG, replaced in one step."""
    part = path + ".part.png"
    done = subprocess.run(["timeout", "20", "import", "-display", display, "-window", "root", part],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    if done.returncode == 0:
        os.replace(part, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--headless", action="store_true")
    parser.add_argument("--seconds", type=float, default=0)
    parser.add_argument("--shots")
    options = parser.parse_args()
    program = os.path.join(options.build, "bin", "quorvi")
    xwin = os.path.join(options.build, "tests", "xwin")
    host_display = os.environ["DISPLAY"]
    client_display = os.environ["XENV_SECOND_DISPLAY"]
    namespace = os.environ["QUORVI_NETNS_DESK"]
    if options.shots:
        os.makedirs(options.shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quorvi-desktop-demo-")
    stopping = []
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    others = []
    apps = []
    shown = False
    try:
        say(f"== two desktops: the host's on {host_display}, the client's on {client_display} (1280x800 each)")
        say(f'== host desktop: an xwin "{TITLE}" (640x400, four colours and a counter) and an xclock')
        window = subprocess.Popen([xwin, "--title", TITLE, "--class", "quorvi-demo," + APP_ID, "--geometry",
                                   "640x400+80+80", "--quadrants", "ff0000,00ff00,0000ff,ffff00",
                                   "--counter", os.devnull, "--rate", "30"],
                                  env=dict(os.environ, DISPLAY=host_display), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        others.append(window)
        window.stdout.readline()
        others.append(subprocess.Popen(["xclock", "-geometry", "160x160+800+80"],
                                       env=dict(os.environ, DISPLAY=host_display),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        say("== host: quorvi starts hosting")
        host = Quorvi("host", program, host_display, namespace, work)
        apps.append(host)
        host.ready()
        host.call("toggleHostService")
        host.call("confirmAntiFraudWarning", dontShowAgain=False)
        fields = host.dump(secrets=True)["fields"]
        if not fields.get("isHostRunning"):
            raise RuntimeError(f"the host did not start: {fields.get('statusLog')}")
        port, pin = fields["hostPort"], fields["hostPIN"]
        say(f"== host: listening on port {port}, PIN {pin}")

        say(f"== client: quorvi dials 127.0.0.1:{port} with the PIN")
        client = Quorvi("client", program, client_display, namespace, work)
        apps.append(client)
        client.ready()
        client.call("addOrUpdateDevice", alias="Demo host", target="127.0.0.1", port=port, savedPassword=pin)
        sid = client.dump()["deviceBook"]["devices"][0]["id"]
        client.call("connectDevice", id=sid)

        def session():
            return next((s for s in client.dump().get("sessions", []) if s["id"] == sid), None) or {}
        wait_for(lambda: session().get("phase") == "connected", "the client's connection")
        say("== client: connected")
        say(f"== client: opens {APP_ID}")
        client.call("openAppByBundleID", session=sid, bundleID=APP_ID)

        def mapped():
            return next((w for w in client.dump().get("clientWindows", []) if w["visible"] and w["pictures"] > 0),
                        None)
        shown_window = wait_for(mapped, "the demo window on the client's desktop")
        shown = True
        say(f'client shows "{shown_window["title"]}" {shown_window["width"]}x{shown_window["height"]}')

        start = time.monotonic()
        while not stopping and (not options.seconds or time.monotonic() - start < options.seconds):
            if options.shots:
                shoot(host_display, os.path.join(options.shots, "host.png"))
                shoot(client_display, os.path.join(options.shots, "client.png"))
            s = session()
            telemetry = s.get("latestVideoTelemetryByWindow", {}).get(str(shown_window["window"]), {})
            say(f"{time.monotonic() - start:5.0f} s  phase {s.get('phase', '?')}, badge {s.get('linkBadge') or '-'}, "
                f"fps {telemetry.get('fps', 0)}")
            end = time.monotonic() + 2
            while not stopping and time.monotonic() < end:
                time.sleep(0.1)
    except RuntimeError as error:
        say(f"== stopped: {error}")
        if options.shots:
            # How both desktops looked when it stopped.
            shoot(host_display, os.path.join(options.shots, "host.png"))
            shoot(client_display, os.path.join(options.shots, "client.png"))
    finally:
        statuses = [app.end() for app in apps]
        for process in others:
            if process.poll() is None:
                process.terminate()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)
    host_status = statuses[0] if statuses else "-"
    client_status = statuses[1] if len(statuses) > 1 else "-"
    say(f"exit statuses: host {host_status}, client {client_status}")
    return 0 if shown and host_status == 0 and client_status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
