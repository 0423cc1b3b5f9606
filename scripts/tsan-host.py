#!/usr/bin/python3
"""The ThreadSanitizer host run's steps (scripts/tsan-host.sh runs this under xenv with two
displays): tsan-host.py BUILD SECONDS. A hosting quorvi on the first display shares an xwin window,
a client quorvi on the second shows it; for SECONDS the stream goes on amid quality changes (the
client's), keyframe requests and congestion hints (into the host's bridge, as the core delivers
them), then the client disconnects and both quit. Exit status 0 when every step was done and both
applications ended with 0; the sanitizer's reports are the calling script's to look at."""
import os
import subprocess
import sys
import tempfile
import time

from quorvi_hook import Quorvi, dial, start_hosting, wait_for

APP_ID = "QuorviTsan"
TITLE = "Quorvi sanitizer window"
# The sanitizer makes everything several times slower.
SLOW_S = 120


def say(text):
    print(text, flush=True)


def main():
    build, seconds = sys.argv[1], float(sys.argv[2])
    program = os.path.join(build, "bin", "quorvi")
    host_display, client_display = os.environ["DISPLAY"], os.environ["XENV_SECOND_DISPLAY"]
    work = tempfile.mkdtemp(prefix="quorvi-tsan-host-")
    window = subprocess.Popen([os.path.join(build, "tests", "xwin"), "--title", TITLE, "--class",
                               "quorvi-tsan," + APP_ID, "--geometry", "640x400+60+60", "--quadrants",
                               "ff0000,00ff00,0000ff,ffff00", "--counter", os.devnull, "--rate", "30"],
                              env=dict(os.environ, DISPLAY=host_display), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    apps = []
    done = False
    try:
        window.stdout.readline()
        host = Quorvi("host", program, host_display, work, stderr=None)
        apps.append(host)
        client = Quorvi("client", program, client_display, work, stderr=None)
        apps.append(client)
        host.ready(SLOW_S)
        client.ready(SLOW_S)
        say("== both started")
        port, pin = start_hosting(host)
        sid = dial(client, port, pin, deadline_s=SLOW_S)
        say("== connected")
        client.call("openAppByBundleID", session=sid, bundleID=APP_ID)
        wait_for(lambda: any(w["visible"] and w["pictures"] > 0 for w in client.client_windows()),
                 "the window on the client's display", SLOW_S)
        say("== the window shows on the client's display")

        def frames():
            return sum(e["frames"] for e in host.dump().get("engines", []))
        before = frames()
        end = time.monotonic() + seconds
        step = 0
        while time.monotonic() < end:
            # Low with HEVC, then automatic with H.264; keyframes and congestion for all engines.
            client.call("applyStreamQuality", session=sid, mode=4 if step % 2 == 0 else 0, preferHEVC=step % 2 == 0)
            host.control({"type": "request_keyframe", "window_id": 0})
            host.control({"type": "congestion_hint", "window_id": 0})
            step += 1
            time.sleep(0.5)
        wait_for(lambda: frames() > before, "frames after the calls", SLOW_S)
        say(f"== streamed {seconds:.0f} s amid {step} rounds of quality, keyframe and congestion calls; "
            f"{frames() - before} frames")
        client.call("disconnectSession", id=sid)
        wait_for(lambda: not host.dump().get("engines"), "no host engine left", SLOW_S)
        say("== disconnected")
        done = True
    except RuntimeError as error:
        say(f"== stopped: {error}")
    finally:
        statuses = [app.end(SLOW_S) for app in apps]
        window.stdin.close()
        window.wait()
    say(f"exit statuses: {', '.join(f'{app.name} {status}' for app, status in zip(apps, statuses))}")
    return 0 if done and statuses == [0, 0] else 1


if __name__ == "__main__":
    sys.exit(main())
