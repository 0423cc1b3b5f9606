"""A quorvi built with the test-control hook, driven through it: for the desktop demos
(desktop-demo.py, remote-app-demo.py), the ThreadSanitizer host run (tsan-host.py) and the glass-to-glass bench
(bench/app/video_e2e_bench.py)."""
import json
import os
import signal
import socket
import subprocess
import time

SESSION_ENV = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "app", "support",
                           "session_env")
WAIT_S = 20


def wait_for(predicate, what, deadline_s=WAIT_S):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise RuntimeError(f"waited {deadline_s} s for {what}")


def ask(hook, request):
    """One request to a quorvi's test-control hook; its answer, or {} when it cannot be reached."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(hook)
            s.sendall(json.dumps(request).encode() + b"\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                data += chunk
        return json.loads(data or b"{}")
    except (OSError, ValueError):
        return {}


class Quorvi:
    """A quorvi with folders, a session bus and a keyring of its own, on one desktop. `prefix` runs
    it in a namespace (ip netns exec NAME); `env` adds to its environment; `stderr` takes its
    standard error (a file, or it is dropped)."""

    def __init__(self, name, program, display, work, prefix=(), env=None, stderr=subprocess.DEVNULL):
        self.name = name
        self.program = program
        self.root = os.path.join(work, name)
        self.env = dict(os.environ, DISPLAY=display, LANGUAGE="en", LANG="C.UTF-8", **(env or {}))
        for variable in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                         "XDG_RUNTIME_DIR"):
            path = os.path.join(self.root, variable.lower())
            os.makedirs(path, mode=0o700)
            self.env[variable] = path
        hook_dir = os.path.join(self.root, "hook")
        os.makedirs(hook_dir, mode=0o700)
        self.hook = os.path.join(hook_dir, "control.sock")
        self.env["QUORVI_TEST_CONTROL"] = self.hook
        self.process = subprocess.Popen([*prefix, SESSION_ENV, "--keyring", program], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=stderr)

    def ask(self, request):
        return ask(self.hook, request)

    def call(self, action, **args):
        answer = self.ask({"op": "call", "action": action, "args": args})
        if answer != {"ok": True}:
            raise RuntimeError(f"{self.name}: {action}: {answer}")

    def control(self, event, **extra):
        """A control event into its bridge, as the core delivers one (`session`: a client session's)."""
        answer = self.ask(dict({"op": "control", "json": json.dumps(event)}, **extra))
        if answer != {"ok": True}:
            raise RuntimeError(f"{self.name}: control {event}: {answer}")

    def dump(self, secrets=False):
        return self.ask({"op": "dump", "secrets": secrets})

    def proxies(self):
        """The dock proxies it runs: app key, generation, pid."""
        return self.dump().get("proxies", [])

    def client_windows(self):
        """The windows of every running proxy (from each proxy's own hook), each with its app key."""
        windows = []
        for proxy in self.proxies():
            answer = ask(f"{self.hook}.proxy-{proxy['pid']}", {"op": "dump"})
            windows += [dict(w, appKey=answer["appKey"]) for w in answer.get("windows", [])]
        return windows

    def ready(self, deadline_s=WAIT_S):
        wait_for(lambda: self.dump().get("ok"), f"the {self.name}'s start", deadline_s)

    def pid(self):
        """The application's own process (session_env starts it further down), or None."""
        todo = [self.process.pid]
        while todo:
            p = todo.pop()
            try:
                if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(self.program):
                    return p
                for task in os.listdir(f"/proc/{p}/task"):
                    with open(f"/proc/{p}/task/{task}/children") as f:
                        todo += [int(c) for c in f.read().split()]
            except OSError:
                pass
        return None

    def end(self, deadline_s=WAIT_S):
        """Asks it to quit; its exit status (killed after a generous wait: 137)."""
        if self.process.poll() is None:
            self.ask({"op": "quit"})
            try:
                self.process.wait(timeout=deadline_s)
            except subprocess.TimeoutExpired:
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(timeout=deadline_s)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
        return self.process.returncode


def start_hosting(host):
    """Starts hosting on `host`; its port and PIN."""
    host.call("toggleHostService")
    host.call("confirmAntiFraudWarning", dontShowAgain=False)
    fields = host.dump(secrets=True)["fields"]
    if not fields.get("isHostRunning"):
        raise RuntimeError(f"the host did not start: {fields.get('statusLog')}")
    return fields["hostPort"], fields["hostPIN"]


def dial(client, port, pin, alias="Host", deadline_s=WAIT_S):
    """Dials 127.0.0.1:port from `client` with the PIN (a device named `alias`); the connected
    session's id."""
    client.call("addOrUpdateDevice", alias=alias, target="127.0.0.1", port=port, savedPassword=pin)
    sid = client.dump()["deviceBook"]["devices"][0]["id"]
    client.call("connectDevice", id=sid)
    wait_for(lambda: session(client, sid).get("phase") == "connected", "the client's connection", deadline_s)
    return sid


def session(client, sid):
    return next((s for s in client.dump().get("sessions", []) if s["id"] == sid), None) or {}


def shoot(display, path):
    """The desktop's root window as a PNG, replaced in one step."""
    part = path + ".part.png"
    done = subprocess.run(["timeout", "20", "import", "-display", display, "-window", "root", part],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    if done.returncode == 0:
        os.replace(part, path)
