#!/usr/bin/python3
"""An independent multicast DNS peer for interop tests, on python-zeroconf (Debian's).

Run inside a test's network namespace with /usr/bin/python3. Every line it prints is one JSON
object; it reads commands from standard input, one per line, and ends at end of input.

    zeroconf_peer.py browse ADDRESS
        Browses "_quorvi._udp.local." on the interface holding ADDRESS and prints
        {"event": "added"|"updated", "name": ..., "port": ..., "txt": [[key, value], ...]}
        (TXT entries in the order they came) and {"event": "removed", "name": ...}.

    zeroconf_peer.py publish ADDRESS NAME PORT KEY=VALUE...
        Publishes the instance NAME of "_quorvi._udp.local." with the TXT entries in the order
        given, prints {"event": "published"}; the command "withdraw" unregisters it (a goodbye)
        and prints {"event": "withdrawn"}.
"""

import json
import socket
import sys

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

SERVICE_TYPE = "_quorvi._udp.local."


def emit(obj):
    print(json.dumps(obj), flush=True)


def txt_entries(raw):
    """The TXT strings of a record in their order, split at the first '='."""
    out, i = [], 0
    while i < len(raw):
        n = raw[i]
        item = raw[i + 1:i + 1 + n].decode("utf-8", "replace")
        i += 1 + n
        if not item:
            continue
        key, _, value = item.partition("=")
        out.append([key, value])
    return out


def browse(zc):
    def on_change(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Removed:
            emit({"event": "removed", "name": name})
            return
        info = zeroconf.get_service_info(service_type, name, timeout=3000)
        if info is None:
            return
        event = "added" if state_change is ServiceStateChange.Added else "updated"
        emit({"event": event, "name": name, "port": info.port, "txt": txt_entries(info.text or b""),
              "addresses": info.parsed_addresses()})

    browser = ServiceBrowser(zc, SERVICE_TYPE, handlers=[on_change])
    for line in sys.stdin:
        pass
    browser.cancel()


def publish(zc, address, name, port, entries):
    properties = {}
    for entry in entries:
        key, _, value = entry.partition("=")
        properties[key] = value
    info = ServiceInfo(SERVICE_TYPE, f"{name}.{SERVICE_TYPE}", port=port, properties=properties,
                       addresses=[socket.inet_aton(address)], server=f"{name}.local.")
    zc.register_service(info, allow_name_change=False)
    emit({"event": "published"})
    for line in sys.stdin:
        if line.strip() == "withdraw":
            zc.unregister_service(info)
            emit({"event": "withdrawn"})


def main(argv):
    if len(argv) < 3 or argv[1] not in ("browse", "publish"):
        print(__doc__, file=sys.stderr)
        return 2
    address = argv[2]
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    try:
        if argv[1] == "browse":
            browse(zc)
        else:
            publish(zc, address, argv[3], int(argv[4]), argv[5:])
    finally:
        zc.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
