"""What the input tests share: a program whose output lines are read on a thread of their own."""
import queue
import subprocess
import threading
import time

DEADLINE_S = 20


class Lines:
    """A program whose output lines are read on a thread of their own."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=env, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect(self, pred, what, deadline_s=DEADLINE_S):
        """The first line from now that `pred` holds for; the lines before it are kept in seen."""
        end = time.monotonic() + deadline_s
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                raise AssertionError("no %s within %ss; saw %r" % (what, deadline_s, self.seen[-20:]))
            if line is None:
                raise AssertionError("output ended before %s; saw %r" % (what, self.seen[-20:]))
            self.seen.append(line)
            if pred(line):
                return line

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def sync(self):
        """Waits until the program has carried out every line sent before."""
        self.send("sync")
        self.expect(lambda l: l == "synced", "synced")

    def close(self, end=False):
        """Closes its input (`end`: ends it, for a window that does not read its input)."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        if end:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(DEADLINE_S)
        self.proc.stdout.close()
