"""What the sharing_probe tests share: the probe and xwin paths, the deadline every wait uses, waiting
on a condition, ending the probe, a probe asked one line at a time, the xwin window and what wmctrl
lists. The tests run under
tests/app/support/xenv --wm, with QUORVI_SHARING_PROBE and QUORVI_XWIN set."""
import json
import os
import subprocess
import time

PROBE = os.environ["QUORVI_SHARING_PROBE"]
XWIN = os.environ["QUORVI_XWIN"]
DEADLINE_S = 30


def wait_for(condition, what):
    deadline = time.monotonic() + DEADLINE_S
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def end_probe(process, reader=None):
    """Ends sharing_probe by closing its input (and joins the thread reading it); it must exit 0."""
    process.stdin.close()
    status = process.wait(timeout=DEADLINE_S)
    if reader is not None:
        reader.join(timeout=DEADLINE_S)
    process.stdout.close()
    if status != 0:
        raise AssertionError(f"sharing_probe ended with {status}")


class Probe:
    """sharing_probe asked one line at a time: answers come in order; topology lines the manager sends
    by itself are kept aside."""

    def __init__(self, env):
        self.process = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.topologies = []

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        while True:
            answer = self.process.stdout.readline()
            if not answer:
                raise AssertionError(f"sharing_probe ended on {line!r}")
            message = json.loads(answer)
            if message["kind"] == "topology":
                self.topologies.append([item["window_id"] for item in message["items"]])
                continue
            if message["kind"] == "error":
                raise AssertionError(f"sharing_probe refused {line!r}")
            return message

    def close(self):
        end_probe(self.process)


class Window:
    def __init__(self, *args, prefix=()):
        self.process = subprocess.Popen([*prefix, XWIN, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline()
        if not line.startswith("mapped "):
            raise AssertionError(f"xwin did not map its window: {line!r}")
        self.id = int(line.split()[1], 16)
        self.hex = f"0x{self.id:08x}"

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=DEADLINE_S)
        self.process.stdout.close()


def wmctrl_lines(flags):
    """The lines of `wmctrl -l<flags>`. A listing that failed because a window went while wmctrl
    read it (BadWindow) is taken again."""
    for _ in range(40):
        listing = subprocess.run(["wmctrl", "-l" + flags], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if listing.returncode == 0:
            return [line for line in listing.stdout.splitlines() if line.strip()]
        time.sleep(0.05)
    raise AssertionError(f"wmctrl -l{flags} kept failing: {listing.stderr}")


def wmctrl_ids():
    return {int(line.split()[0], 16) for line in wmctrl_lines("Gpx")}
