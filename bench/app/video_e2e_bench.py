#!/usr/bin/python3
"""Glass to glass beside its goals: a 1280x800 xwin paints a frame counter at 60 fps on the host's
display; a hosting quorvi shares it, a client quorvi on a second display shows it; the client's
window is grabbed by MIT-SHM every 2 ms and its counter read (bench_video_e2e_reader). From each
counter value's paint (xwin's log) to its first sight: p50, p99; counter values seen a second (fps
shown); each application's CPU per painted frame and in cores. H.264 on the LAN, then HEVC (`low`).
Anchor in the same run, window and reader: ffmpeg x11grab -> libx264 ultrafast zerolatency -> mpegts
over loopback UDP, shown by ffplay on the client's display.

    taskset -c 0,1 bench/app/video_e2e_bench.py BUILD [--seconds N]

It runs itself again under tests/app/support/xenv (two displays of 1920x1080, openbox on each, a
network namespace with only its loopback). BUILD is a build with the test hook
(-DQUORVI_TEST_HOOKS=ON). Goals (H.264, LAN): p50 <= 45 ms, p99 <= 100 ms, >= 40 fps shown, each
application <= 1.5 cores; HEVC (low) p50 <= 80 ms; ours <= the anchor's p50 and p99.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
XENV = os.path.join(ROOT, "tests", "app", "support", "xenv")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from quorvi_hook import Quorvi, dial, start_hosting, wait_for  # noqa: E402

APP_ID = "QuorviBench"
TITLE = "Quorvi bench window"
SIZE = (1280, 800)
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    """User and system time of these processes so far."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return total / TICKS


def paints(log):
    out = {}
    with open(log) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2 and line.endswith("\n"):  # xwin may be writing the last line
                out[int(fields[0])] = int(fields[1])
    return out


def measure(name, build, display, window, seconds, paint_log, processes, goals):
    """Reads the window's counter for `seconds`; prints and returns p50 and p99 (ms), the frames
    shown a second and each process's cores."""
    reader = os.path.join(build, "bench", "app", "bench_video_e2e_reader")
    before = {label: cpu_seconds(pids) for label, pids in processes.items()}
    started = time.monotonic()
    done = subprocess.run([reader, hex(window), str(seconds)], env=dict(os.environ, DISPLAY=display),
                          stdout=subprocess.PIPE, text=True, check=True)
    wall = time.monotonic() - started
    cpu = {label: cpu_seconds(pids) - before[label] for label, pids in processes.items()}
    painted = paints(paint_log)
    seen, summary = [], ""
    for line in done.stdout.splitlines():
        if line.startswith("seen "):
            _, value, at = line.split()
            seen.append((int(value), int(at)))
        else:
            summary = line
    latencies = sorted((at - painted[v]) / 1e6 for v, at in seen if v in painted)
    if len(latencies) < 10:
        raise RuntimeError(f"{name}: only {len(latencies)} counter values seen ({summary})")
    # Values seen during the reader's run, over its run, as frames shown a second.
    first, last = seen[0][1], seen[-1][1]
    fps = (len(seen) - 1) / ((last - first) / 1e9) if last > first else 0
    frames = sum(1 for at in painted.values() if first <= at <= last) or 1
    p50 = statistics.median(latencies)
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
    print(f"-- {name}")
    print(f"   glass to glass  p50 {p50:7.1f} ms  p99 {p99:7.1f} ms   (goals: {goals})")
    print(f"   shown           {fps:7.1f} fps ({len(seen)} values of {frames} painted; reader: {summary})")
    for label, seconds_used in cpu.items():
        print(f"   {label:15} {seconds_used / frames * 1000:7.2f} ms CPU a painted frame, "
              f"{seconds_used / wall:5.2f} cores")
    return p50, p99, fps, {label: used / wall for label, used in cpu.items()}


def find_window(display, name, size):
    """A visible window of that name and size on the display (ffplay sizes its window after it maps)."""
    env = dict(os.environ, DISPLAY=display)
    for xid in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split():
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", xid], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout
        fields = dict(line.split("=", 1) for line in shell.split())
        if (int(fields.get("WIDTH", 0)), int(fields.get("HEIGHT", 0))) == size:
            return int(xid)
    return None


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def anchor(build, host, client, seconds, paint_log):
    port = free_udp_port()
    url = f"udp://127.0.0.1:{port}"
    w, h = SIZE
    sender = subprocess.Popen(["ffmpeg", "-loglevel", "quiet", "-f", "x11grab", "-framerate", "60", "-video_size",
                               f"{w}x{h}", "-i", f"{host}+0,0", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                               "zerolatency", "-threads", "2", "-f", "mpegts", url],
                              env=dict(os.environ, DISPLAY=host), stdin=subprocess.DEVNULL)
    viewer = subprocess.Popen(["ffplay", "-loglevel", "quiet", "-an", "-window_title", "bench-anchor", "-fflags",
                               "nobuffer", "-flags", "low_delay", "-framedrop", "-sync", "ext", url],
                              env=dict(os.environ, DISPLAY=client, SDL_AUDIODRIVER="dummy"),
                              stdin=subprocess.DEVNULL)
    try:
        window = wait_for(lambda: find_window(client, "^bench-anchor$", SIZE), "ffplay's window")
        # Let it settle on the stream first.
        time.sleep(3)
        return measure("anchor: ffmpeg x11grab libx264 ultrafast zerolatency -> mpegts UDP -> ffplay", build, client,
                       window, seconds, paint_log, {"ffmpeg": [sender.pid], "ffplay": [viewer.pid]}, "-")
    finally:
        for process in (viewer, sender):
            process.terminate()
            process.wait()


def ours(build, host_display, client_display, seconds, paint_log, work):
    program = os.path.join(build, "bin", "quorvi")
    apps = []
    try:
        host = Quorvi("host", program, host_display, work)
        apps.append(host)
        client = Quorvi("client", program, client_display, work)
        apps.append(client)
        host.ready()
        client.ready()
        port, pin = start_hosting(host)
        sid = dial(client, port, pin)
        client.call("openAppByBundleID", session=sid, bundleID=APP_ID)
        shown = wait_for(lambda: next((w for w in client.client_windows()
                                       if w["visible"] and w["pictures"] > 0 and (w["width"], w["height"]) == SIZE),
                                      None), "the bench window on the client's display")
        processes = {"host quorvi": [host.pid()],
                     "client quorvi": [client.pid()] + [p["pid"] for p in client.proxies()]}

        def engine(codec):
            return next((e for e in host.dump().get("engines", []) if e["codec"] == codec and e["frames"] > 0), None)
        # The stream starts with the client's preferred codec; H.264 first.
        client.call("applyStreamQuality", session=sid, mode=0, preferHEVC=False)
        try:
            e = wait_for(lambda: engine("h264"), "an H.264 engine")
        except RuntimeError as error:
            raise RuntimeError(f"{error}: {host.dump().get('engines')}") from None
        time.sleep(2)
        results = {"h264": measure(f"ours: H.264 (LAN, encoded {e['encodedWidth']}x{e['encodedHeight']})", build,
                                   client_display, shown["xid"], seconds, paint_log, processes,
                                   "p50 <= 45 ms, p99 <= 100 ms, >= 40 fps, <= 1.5 cores each")}
        client.call("applyStreamQuality", session=sid, mode=4, preferHEVC=True)
        e = wait_for(lambda: engine("hevc"), "an HEVC engine")
        time.sleep(2)
        results["hevc"] = measure(f"ours: HEVC (low, encoded {e['encodedWidth']}x{e['encodedHeight']})", build,
                                  client_display, shown["xid"], seconds, paint_log, processes, "p50 <= 80 ms")
        return results
    finally:
        for app in apps:
            app.end()


def inside(options):
    host_display, client_display = os.environ["DISPLAY"], os.environ["XENV_SECOND_DISPLAY"]
    work = tempfile.mkdtemp(prefix="quorvi-video-e2e-bench-")
    paint_log = os.path.join(work, "paints.log")
    xwin = subprocess.Popen([os.path.join(options.build, "tests", "xwin"), "--title", TITLE, "--class",
                             "quorvi-bench," + APP_ID, "--geometry", f"{SIZE[0]}x{SIZE[1]}+0+0", "--quadrants",
                             "ff0000,00ff00,0000ff,ffff00", "--counter", paint_log, "--rate", "60"],
                            env=dict(os.environ, DISPLAY=host_display), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    try:
        xwin.stdout.readline()
        # The window at the display's top left, where the anchor grabs (openbox may have placed it).
        subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$", "windowmove", "0", "0"],
                       env=dict(os.environ, DISPLAY=host_display), check=False)
        print(f"cores allowed: {sorted(os.sched_getaffinity(0))}; {options.seconds:.0f} s a measurement")
        theirs = anchor(options.build, host_display, client_display, options.seconds, paint_log)
        results = ours(options.build, host_display, client_display, options.seconds, paint_log, work)
    finally:
        xwin.stdin.close()
        xwin.wait()
    h264, hevc = results["h264"], results["hevc"]
    print("-- against the goals")
    verdicts = [
        ("H.264 p50 <= 45 ms", h264[0] <= 45), ("H.264 p99 <= 100 ms", h264[1] <= 100),
        ("H.264 >= 40 fps shown", h264[2] >= 40),
        ("each application <= 1.5 cores (H.264)", all(c <= 1.5 for c in h264[3].values())),
        ("HEVC (low) p50 <= 80 ms", hevc[0] <= 80),
        (f"H.264 p50 <= the anchor's ({theirs[0]:.1f} ms)", h264[0] <= theirs[0]),
        (f"H.264 p99 <= the anchor's ({theirs[1]:.1f} ms)", h264[1] <= theirs[1]),
    ]
    for what, met in verdicts:
        print(f"   {'met   ' if met else 'MISSED'} {what}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=20)
    options = parser.parse_args()
    options.build = os.path.abspath(options.build)
    if "XENV_SECOND_DISPLAY" not in os.environ:
        return subprocess.run([XENV, "--wm", "--size", "1920x1080", "--second-display", "1920x1080", "--",
                               sys.executable, os.path.abspath(__file__), *sys.argv[1:]]).returncode
    return inside(options)


if __name__ == "__main__":
    sys.exit(main())
