#!/usr/bin/python3
"""Builds small network topologies out of Linux network namespaces for multi-host tests.

A topology is a set of nodes (one network namespace each) attached to named networks. Every
network is a bridge inside the topology's own switch namespace; a node joins it through a veth
pair whose node end is named after the network ("lan", "wan", ...). Nothing is created in the
namespace the script is started from, so tests cannot disturb the machine or each other.

Spec (JSON):

    {
      "nodes": {
        "client": {"links": {"lan": ["10.1.0.2/24", "fd00:1::2/64"]},
                   "routes": ["default via 10.1.0.1"]},
        "router": {"links": {"lan": ["10.1.0.1/24"], "wan": ["100.64.0.1/24"]},
                   "forward": true,
                   "masquerade": {"out": "wan", "mode": "fully-random"}},
        "server": {"links": {"wan": ["100.64.0.2/24"]}}
      }
    }

"masquerade" turns a forwarding node into a NAT router with nftables: "mode" is "" (a cone NAT,
plain `masquerade`) or "fully-random" (a symmetric NAT, a fresh source port per destination).
Like a home router, it drops new connections and datagrams from the "out" side addressed to
itself, so that an unasked datagram leaves no tracked connection in the way of a later mapping.
Use private ranges for "LAN" networks and 100.64.0.0/10 for "public" ones; the documentation
ranges are refused by the address classes.

Commands:

    up [--owner PID] SPEC        create; print {"id": ..., "namespaces": {node: name}} as JSON
    down ID                      remove every namespace of the topology
    run SPEC -- COMMAND...       create, run COMMAND with QUORVI_NETNS_<NODE>=<namespace> in its
                                 environment, remove the topology however COMMAND ends; exits
                                 with COMMAND's status
    sweep                        remove topologies whose owner process is gone

SPEC is a JSON text, or @FILE to read it from a file. Names are "qv<owner pid>-<random>-<node>",
so parallel tests never collide; `up` also sweeps topologies left by owners that died.
"""

import json
import os
import re
import secrets
import signal
import subprocess
import sys

NAME_RE = re.compile(r"^(qv(\d+)-[0-9a-f]{6})-")
MAX_IFNAME = 15


class TopologyError(Exception):
    pass


def sh(*args, input_text=None):
    proc = subprocess.run(list(args), input=input_text, capture_output=True, text=True)
    if proc.returncode != 0:
        raise TopologyError(f"{' '.join(args)}: {proc.stderr.strip() or proc.stdout.strip()}")
    return proc.stdout


def list_namespaces():
    out = sh("ip", "netns", "list")
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def delete_namespaces(names):
    for name in names:
        subprocess.run(["ip", "netns", "delete", name], capture_output=True)


def down(topology_id):
    delete_namespaces([n for n in list_namespaces() if n.startswith(topology_id + "-")])


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def sweep():
    stale = []
    for name in list_namespaces():
        m = NAME_RE.match(name)
        if m and not pid_alive(int(m.group(2))):
            stale.append(name)
    delete_namespaces(stale)


def parse_spec(text):
    if text.startswith("@"):
        with open(text[1:], encoding="utf-8") as f:
            text = f.read()
    spec = json.loads(text)
    nodes = spec.get("nodes")
    if not isinstance(nodes, dict) or not nodes:
        raise TopologyError("spec needs a non-empty \"nodes\" object")
    for node, conf in nodes.items():
        if not re.fullmatch(r"[a-z][a-z0-9]*", node):
            raise TopologyError(f"node name {node!r}: use lower-case letters and digits")
        for net in conf.get("links", {}):
            if not re.fullmatch(r"[a-z][a-z0-9]*", net) or len(net) > MAX_IFNAME - 3:
                raise TopologyError(f"network name {net!r}: lower-case letters and digits, "
                                    f"at most {MAX_IFNAME - 3} characters")
        masq = conf.get("masquerade")
        if masq is not None:
            if masq.get("out") not in conf.get("links", {}):
                raise TopologyError(f"node {node}: masquerade \"out\" must name one of its links")
            if masq.get("mode", "") not in ("", "fully-random"):
                raise TopologyError(f"node {node}: masquerade mode is \"\" or \"fully-random\"")
    return spec


def family_flag(words):
    return ["-6"] if any(":" in w for w in words) else ["-4"]


def build(spec, topology_id):
    nodes = spec["nodes"]
    switch = f"{topology_id}-sw"
    names = {node: f"{topology_id}-{node}" for node in nodes}

    for ns in [switch, *names.values()]:
        sh("ip", "netns", "add", ns)
        # Addresses must be usable at once: no duplicate-address detection, no router adverts.
        sh("ip", "netns", "exec", ns, "sysctl", "-qw",
           "net.ipv6.conf.all.accept_dad=0", "net.ipv6.conf.default.accept_dad=0",
           "net.ipv6.conf.all.accept_ra=0", "net.ipv6.conf.default.accept_ra=0")
        sh("ip", "-n", ns, "link", "set", "lo", "up")

    networks = sorted({net for conf in nodes.values() for net in conf.get("links", {})})
    for net in networks:
        sh("ip", "-n", switch, "link", "add", f"br-{net}", "type", "bridge",
           "stp_state", "0", "forward_delay", "0", "mcast_snooping", "0")
        sh("ip", "-n", switch, "link", "set", f"br-{net}", "up")

    port = 0
    for node, conf in nodes.items():
        ns = names[node]
        for net, addrs in conf.get("links", {}).items():
            port += 1
            peer = f"p{port}"
            sh("ip", "-n", switch, "link", "add", peer, "type", "veth",
               "peer", "name", net, "netns", ns)
            sh("ip", "-n", switch, "link", "set", peer, "master", f"br-{net}", "up")
            for addr in addrs:
                extra = ["nodad"] if ":" in addr else []
                sh("ip", "-n", ns, "addr", "add", addr, "dev", net, *extra)
            sh("ip", "-n", ns, "link", "set", net, "up")
        for route in conf.get("routes", []):
            words = route.split()
            sh("ip", *family_flag(words), "-n", ns, "route", "add", *words)
        if conf.get("forward"):
            sh("ip", "netns", "exec", ns, "sysctl", "-qw",
               "net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1")
        masq = conf.get("masquerade")
        if masq is not None:
            action = "masquerade fully-random" if masq.get("mode") == "fully-random" else "masquerade"
            # Like a home router it also drops what arrives unasked on its outside for itself:
            # taking such a datagram in would leave a tracked connection that makes a later
            # mapping of the same port pair move to another port (a peer's early hole punch).
            rules = ("table ip quorvi_nat {\n"
                     "  chain postrouting {\n"
                     "    type nat hook postrouting priority srcnat; policy accept;\n"
                     f"    oifname \"{masq['out']}\" {action}\n"
                     "  }\n"
                     "  chain input {\n"
                     "    type filter hook input priority filter; policy accept;\n"
                     f"    iifname \"{masq['out']}\" ct state new drop\n"
                     "  }\n"
                     "}\n")
            sh("ip", "netns", "exec", ns, "nft", "-f", "-", input_text=rules)
    return names


def up(spec, owner):
    sweep()
    topology_id = f"qv{owner}-{secrets.token_hex(3)}"
    try:
        names = build(spec, topology_id)
    except BaseException:
        down(topology_id)
        raise
    return {"id": topology_id, "namespaces": names}


def stop_group(child):
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, None)):
        try:
            os.killpg(child.pid, sig)
        except ProcessLookupError:
            return
        try:
            child.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            pass


def run(spec, command):
    # Turn termination signals into an exception so the topology is removed on the way out.
    def terminate(signum, _frame):
        raise SystemExit(128 + signum)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, terminate)

    topo = up(spec, os.getpid())
    try:
        env = dict(os.environ)
        env["QUORVI_NETNS_ID"] = topo["id"]
        for node, ns in topo["namespaces"].items():
            env[f"QUORVI_NETNS_{node.upper()}"] = ns
        # The command gets its own process group so that stopping it stops its children too.
        child = subprocess.Popen(command, env=env, start_new_session=True)
        try:
            return child.wait()
        except BaseException:
            stop_group(child)
            raise
    finally:
        down(topo["id"])


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cmd, args = argv[1], argv[2:]
    try:
        if cmd == "up":
            owner = os.getppid()
            if len(args) >= 2 and args[0] == "--owner":
                owner, args = int(args[1]), args[2:]
            if len(args) != 1:
                raise TopologyError("usage: up [--owner PID] SPEC")
            print(json.dumps(up(parse_spec(args[0]), owner)))
            return 0
        if cmd == "down":
            if len(args) != 1 or not NAME_RE.match(args[0] + "-"):
                raise TopologyError("usage: down ID")
            down(args[0])
            return 0
        if cmd == "sweep":
            sweep()
            return 0
        if cmd == "run":
            if len(args) < 3 or args[1] != "--":
                raise TopologyError("usage: run SPEC -- COMMAND...")
            return run(parse_spec(args[0]), args[2:])
    except (TopologyError, json.JSONDecodeError, OSError) as e:
        print(f"netns_topology: {e}", file=sys.stderr)
        return 1
    print(f"netns_topology: unknown command {cmd!r}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
