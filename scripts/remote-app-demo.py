#!/usr/bin/python3
"""The remote application demo's steps (scripts/remote-app-demo.sh runs this under xenv, the client's
desktop on DISPLAY with tint2, the host's on XENV_SECOND_DISPLAY):
remote-app-demo.py BUILD [--headless] [--seconds N] [--shots DIR]"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from quorvi_hook import Quorvi, dial, session, shoot, start_hosting, wait_for

# The application id the host shares xterm under: its desktop entry's (debian-xterm.desktop, from
# the xterm package, names xterm's WM_CLASS).
APP_ID = "debian-xterm"
TITLE = "Quorvi remote xterm"
FILE = "hello.txt"
LINE = "hello from the client"
PROXY_CLASS = "quorvi-proxy-"


def say(text):
    print(text, flush=True)


def x(display, *args):
    """An X tool's standard output on that display ("" when it failed)."""
    done = subprocess.run(["timeout", "10", *args], env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, check=False)
    return done.stdout if done.returncode == 0 else ""


def prop(display, window, name):
    """One property of a window as xprop prints its value, or ""."""
    out = x(display, "xprop", "-id", str(window), name)
    return out.split("=", 1)[1].strip() if "=" in out else ""


def client_list(display):
    out = x(display, "xprop", "-root", "_NET_CLIENT_LIST")
    if "#" not in out:
        return []
    return [int(w.strip(), 16) for w in out.split("#", 1)[1].split(",") if w.strip()]


def window_class(display, window):
    """The class part of WM_CLASS ("" when it has none)."""
    parts = [p.strip().strip('"') for p in prop(display, window, "WM_CLASS").split(",")]
    return parts[1] if len(parts) > 1 else ""


def proxy_windows(display):
    """The managed windows of the client's desktop that proxy processes show, by their class:
    (window, pid, class, title)."""
    out = []
    for window in client_list(display):
        cls = window_class(display, window)
        if not cls.startswith(PROXY_CLASS):
            continue
        pid = prop(display, window, "_NET_WM_PID")
        title = prop(display, window, "_NET_WM_NAME")
        out.append((window, int(pid) if pid.isdigit() else 0, cls, title[1:-1] if title.startswith('"') else title))
    return out


def showing(client, window):
    """Whether the proxy window is mapped and has shown a picture of the remote window, as its
    proxy's hook tells."""
    return "IsViewable" in x(client.env["DISPLAY"], "xwininfo", "-id", str(window)) and any(
        w["xid"] == window and w["visible"] and w["pictures"] > 0 for w in client.client_windows())


def fps_of(client, sid):
    telemetry = session(client, sid).get("latestVideoTelemetryByWindow", {})
    return sum(t.get("fps", 0) for t in telemetry.values()) if telemetry else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--headless", action="store_true")
    parser.add_argument("--seconds", type=float, default=0)
    parser.add_argument("--shots")
    options = parser.parse_args()
    program = os.path.join(options.build, "bin", "quorvi")
    client_display = os.environ["DISPLAY"]
    host_display = os.environ["XENV_SECOND_DISPLAY"]
    if options.shots:
        os.makedirs(options.shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quorvi-remote-app-demo-")
    shell_dir = os.path.join(work, "shell")
    os.makedirs(shell_dir)
    stopping = []
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    others = []
    apps = []
    wrote = None

    def shots():
        if options.shots:
            shoot(host_display, os.path.join(options.shots, "host.png"))
            shoot(client_display, os.path.join(options.shots, "client.png"))

    try:
        say(f"== two desktops: the client's on {client_display} (with tint2), the host's on {host_display} "
            "(1280x800 each)")
        say(f'== host desktop: an xterm "{TITLE}" running sh in {shell_dir}')
        others.append(subprocess.Popen(["xterm", "-title", TITLE, "-geometry", "80x20+80+80", "-fa", "Monospace",
                                        "-fs", "12", "-e", "/bin/sh"],
                                       cwd=shell_dir, env=dict(os.environ, DISPLAY=host_display, PS1="$ ",
                                                               ENV=os.devnull),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL))
        wait_for(lambda: x(host_display, "xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$").strip(),
                 "the xterm on the host's desktop")

        say("== host: quorvi starts hosting")
        host = Quorvi("host", program, host_display, work)
        apps.append(host)
        host.ready()
        port, pin = start_hosting(host)
        say(f"== host: listening on port {port}, PIN {pin}")

        say(f"== client: quorvi dials 127.0.0.1:{port} with the PIN")
        client = Quorvi("client", program, client_display, work)
        apps.append(client)
        client.ready()
        sid = dial(client, port, pin, alias="Demo host")
        say("== client: connected")
        say(f"== client: opens {APP_ID} as a remote application")
        client.call("openAppByBundleID", session=sid, bundleID=APP_ID)

        window, pid, cls, title = wait_for(lambda: next(iter(proxy_windows(client_display)), None),
                                           "the proxy window on the client's desktop")
        wait_for(lambda: showing(client, window), "the xterm's picture in the proxy window")
        # Its title as it is once it shows the remote window.
        title = next((t for w, _, _, t in proxy_windows(client_display) if w == window), title)
        say(f'proxy: pid {pid} class {cls} title "{title}"')

        say(f'== client: types "echo {LINE} > {FILE}" and Return into the proxy window')
        x(client_display, "xdotool", "windowactivate", "--sync", str(window))
        x(client_display, "xdotool", "mousemove", "--window", str(window), "200", "120", "click", "1")
        x(client_display, "xdotool", "type", "--delay", "40", f"echo {LINE} > {FILE}")
        x(client_display, "xdotool", "key", "Return")

        def written():
            try:
                with open(os.path.join(shell_dir, FILE)) as f:
                    text = f.read()
            except OSError:
                return None
            return text.rstrip("\n") if text.endswith("\n") else None
        wrote = wait_for(written, f"{FILE} from the host's shell")
        say(f"host wrote: {wrote}")

        start = time.monotonic()
        while not stopping and (not options.seconds or time.monotonic() - start < options.seconds):
            shots()
            say(f"{time.monotonic() - start:5.0f} s  proxies {len(client.proxies())}, "
                f"windows {len(proxy_windows(client_display))}, "
                f"fps {fps_of(client, sid)}")
            end = time.monotonic() + 2
            while not stopping and time.monotonic() < end:
                time.sleep(0.1)
    except RuntimeError as error:
        say(f"== stopped: {error}")
        shots()  # how both desktops looked when it stopped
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
    return 0 if wrote == LINE and host_status == 0 and client_status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
