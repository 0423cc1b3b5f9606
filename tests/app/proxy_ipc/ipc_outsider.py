#!/usr/bin/env python3
"""A process that talks to the application's proxy socket with frames of its own making (struct,
not the application's codec), printing one JSON object a line.

  ipc_outsider.py hello PATH APPKEY GENERATION   a hello (pid = this process), a debugLog, then waits
  ipc_outsider.py raw PATH HEX                   the bytes given, then waits
  ipc_outsider.py idle PATH COUNT                COUNT connections that send nothing

Each connection is watched until the server closes it (or 15 s pass): {"closed": i, "read": n}
names the bytes read from it first.
"""
import json
import os
import select
import socket
import struct
import sys
import time


def frame(kind, payload):
    return struct.pack("<BI", kind, len(payload)) + payload


def control(message):
    return frame(2, json.dumps(message, separators=(",", ":")).encode())


def say(**fields):
    print(json.dumps(fields), flush=True)


def send(s, data):
    """False when the server closed the connection first."""
    try:
        s.sendall(data)
        return True
    except (BrokenPipeError, ConnectionResetError):
        return False


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s


def watch(sockets, limit=15.0):
    read = {s.fileno(): 0 for s in sockets}
    index = {s.fileno(): i for i, s in enumerate(sockets)}
    open_ = {s.fileno(): s for s in sockets}
    end = time.monotonic() + limit
    while open_ and time.monotonic() < end:
        ready, _, _ = select.select(list(open_.values()), [], [], max(0.0, end - time.monotonic()))
        for s in ready:
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if data:
                read[s.fileno()] += len(data)
                continue
            say(closed=index[s.fileno()], read=read[s.fileno()])
            del open_[s.fileno()]
            s.close()
    for fd in open_:
        say(open=index[fd])


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "hello":
        s = connect(path)
        ok = send(s, control({"kind": "hello", "appKey": sys.argv[3], "generation": int(sys.argv[4]),
                              "pid": os.getpid()}))
        say(sent="hello", pid=os.getpid(), ok=ok)
        send(s, control({"kind": "debugLog", "text": "outsider"}))
        watch([s])
    elif mode == "raw":
        s = connect(path)
        ok = send(s, bytes.fromhex(sys.argv[3]))
        say(sent="raw", pid=os.getpid(), ok=ok)
        watch([s])
    elif mode == "idle":
        sockets = [connect(path) for _ in range(int(sys.argv[3]))]
        say(opened=len(sockets), pid=os.getpid())
        watch(sockets)


if __name__ == "__main__":
    main()
