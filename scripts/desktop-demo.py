#!/usr/bin/python3
"""The desktop demo's steps (scripts/desktop-demo.sh runs this on its two desktops, inside the
network namespace QUORVI_NETNS_DESK): desktop-demo.py BUILD [--headless] [--seconds N] [--shots DIR]"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from quorvi_hook import Quorvi, dial, session, shoot, start_hosting, wait_for

APP_ID = "QuorviDemo"
TITLE = "Quorvi demo window"


def say(text):
    print(text, flush=True)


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
        in_namespace = ["ip", "netns", "exec", namespace]
        host = Quorvi("host", program, host_display, work, prefix=in_namespace)
        apps.append(host)
        host.ready()
        port, pin = start_hosting(host)
        say(f"== host: listening on port {port}, PIN {pin}")

        say(f"== client: quorvi dials 127.0.0.1:{port} with the PIN")
        client = Quorvi("client", program, client_display, work, prefix=in_namespace)
        apps.append(client)
        client.ready()
        sid = dial(client, port, pin, alias="Demo host")
        say("== client: connected")
        say(f"== client: opens {APP_ID}")
        client.call("openAppByBundleID", session=sid, bundleID=APP_ID)

        def mapped():
            return next((w for w in client.client_windows() if w["visible"] and w["pictures"] > 0),
                        None)
        shown_window = wait_for(mapped, "the demo window on the client's desktop")
        shown = True
        say(f'client shows "{shown_window["title"]}" {shown_window["width"]}x{shown_window["height"]}')

        start = time.monotonic()
        while not stopping and (not options.seconds or time.monotonic() - start < options.seconds):
            if options.shots:
                shoot(host_display, os.path.join(options.shots, "host.png"))
                shoot(client_display, os.path.join(options.shots, "client.png"))
            s = session(client, sid)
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
