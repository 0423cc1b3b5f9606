#!/usr/bin/python3
"""Checks the namespace topologies that multi-host tests stand on: reachability inside a LAN,
address translation by the cone and the symmetric NAT router, and removal in every case."""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "netns_topology.py")

# Sends one datagram from SOURCE_IP:SOURCE_PORT to IP:PORT and expects nothing back.
SEND_ONE = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
s.sendto(b"unasked", (sys.argv[3], int(sys.argv[4])))
"""

# Prints "ip port" of the sender of each datagram on stdout, answers each, stops after COUNT.
ECHO_SERVER = r"""
import socket, sys
family = socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET
s = socket.socket(family, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
print("ready", flush=True)
for _ in range(int(sys.argv[3])):
    data, addr = s.recvfrom(2048)
    print(addr[0], addr[1], flush=True)
    s.sendto(data, addr)
"""

# Sends one datagram from a single socket (on local port PORT after "--from PORT") to each
# "ip:port" argument and waits for each answer.
CLIENT = r"""
import socket, sys
args = sys.argv[1:]
local = 0
if args[0] == "--from":
    local, args = int(args[1]), args[2:]
targets = [a.rsplit(":", 1) for a in args]
family = socket.AF_INET6 if ":" in targets[0][0] else socket.AF_INET
s = socket.socket(family, socket.SOCK_DGRAM)
s.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", local))
s.settimeout(3)
for host, port in targets:
    s.sendto(b"hi", (host.strip("[]"), int(port)))
    data, _ = s.recvfrom(2048)
    assert data == b"hi"
print("ok")
"""


def tool(*args, check=True):
    proc = subprocess.run(["/usr/bin/python3", TOOL, *args], capture_output=True, text=True)
    if check and proc.returncode != 0:
        raise AssertionError(f"netns_topology {args[0]} failed: {proc.stderr}")
    return proc


def namespaces():
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return {line.split()[0] for line in out.splitlines() if line.strip()}


class Topology:
    def __init__(self, spec):
        self.spec = spec

    def __enter__(self):
        out = tool("up", "--owner", str(os.getpid()), json.dumps(self.spec)).stdout
        self.info = json.loads(out)
        return self

    def __exit__(self, *exc):
        tool("down", self.info["id"])

    def ns(self, node):
        return self.info["namespaces"][node]


def start_echo(ns, ip, port, count):
    proc = subprocess.Popen(["ip", "netns", "exec", ns, "/usr/bin/python3", "-c", ECHO_SERVER,
                             ip, str(port), str(count)], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"
    return proc


def run_client(ns, *targets):
    proc = subprocess.run(["ip", "netns", "exec", ns, "/usr/bin/python3", "-c", CLIENT, *targets],
                          capture_output=True, text=True, timeout=20)
    assert proc.returncode == 0, proc.stderr
    return proc


def senders(echo):
    out, _ = echo.communicate(timeout=20)
    return [tuple(line.split()) for line in out.splitlines()]


LAN = {"nodes": {
    "a": {"links": {"lan": ["192.168.50.2/24", "fd00:50::2/64"]}},
    "b": {"links": {"lan": ["192.168.50.3/24", "fd00:50::3/64"]}},
}}


def nat_spec(mode):
    return {"nodes": {
        "client": {"links": {"lan": ["10.20.0.2/24"]}, "routes": ["default via 10.20.0.1"]},
        "router": {"links": {"lan": ["10.20.0.1/24"], "wan": ["100.64.20.1/24"]},
                   "forward": True, "masquerade": {"out": "wan", "mode": mode}},
        "server": {"links": {"wan": ["100.64.20.2/24", "100.64.20.3/24"]}},
    }}


class NetnsTopologyTest(unittest.TestCase):
    def test_lan_nodes_reach_each_other_over_ipv4_and_ipv6(self):
        with Topology(LAN) as t:
            echo = start_echo(t.ns("b"), "::", 40000, 2)
            run_client(t.ns("a"), "192.168.50.3:40000")
            run_client(t.ns("a"), "[fd00:50::3]:40000")
            got = senders(echo)
            self.assertEqual([ip for ip, _ in got], ["::ffff:192.168.50.2", "fd00:50::2"])

    def test_cone_nat_keeps_one_mapping_for_every_destination(self):
        with Topology(nat_spec("")) as t:
            echo_a = start_echo(t.ns("server"), "100.64.20.2", 41000, 1)
            echo_b = start_echo(t.ns("server"), "100.64.20.3", 41001, 1)
            run_client(t.ns("client"), "100.64.20.2:41000", "100.64.20.3:41001")
            (ip_a, port_a), = senders(echo_a)
            (ip_b, port_b), = senders(echo_b)
            self.assertEqual((ip_a, ip_b), ("100.64.20.1", "100.64.20.1"))
            self.assertEqual(port_a, port_b)

    def test_unasked_datagram_to_the_router_leaves_no_mapping_in_the_way(self):
        # A peer's punch that reaches the router before our own first datagram out: a router that
        # took it in would track it, and the mapping for our answer would have to move to another
        # port. Like a home router, ours drops what nobody asked for.
        with Topology(nat_spec("")) as t:
            subprocess.run(["ip", "netns", "exec", t.ns("server"), "/usr/bin/python3", "-c", SEND_ONE,
                            "100.64.20.2", "41100", "100.64.20.1", "41300"], check=True, timeout=20)
            echo = start_echo(t.ns("server"), "100.64.20.2", 41100, 1)
            run_client(t.ns("client"), "--from", "41300", "100.64.20.2:41100")
            self.assertEqual(senders(echo), [("100.64.20.1", "41300")])

    def test_symmetric_nat_maps_each_destination_to_its_own_port(self):
        with Topology(nat_spec("fully-random")) as t:
            dests = [("100.64.20.2", 42000 + i) for i in range(3)]
            echos = [start_echo(t.ns("server"), ip, port, 1) for ip, port in dests]
            run_client(t.ns("client"), *[f"{ip}:{port}" for ip, port in dests])
            mapped = [senders(e)[0] for e in echos]
            self.assertTrue(all(ip == "100.64.20.1" for ip, _ in mapped))
            self.assertGreater(len({port for _, port in mapped}), 1)

    def test_nodes_cannot_reach_the_machine_outside(self):
        with Topology(LAN) as t:
            proc = subprocess.run(["ip", "-n", t.ns("a"), "route", "get", "8.8.8.8"],
                                  capture_output=True, text=True)
            self.assertNotEqual(proc.returncode, 0)

    # Other tests build topologies at the same time: look only at this test's own namespaces.
    def test_run_removes_the_topology_when_the_command_fails(self):
        proc = tool("run", json.dumps(LAN), "--", "sh", "-c",
                    'ip netns list | grep -q "$QUORVI_NETNS_A" && echo "$QUORVI_NETNS_ID" && exit 7',
                    check=False)
        self.assertEqual(proc.returncode, 7, proc.stderr)
        topology_id = proc.stdout.strip()
        self.assertTrue(topology_id.startswith("qv"))
        self.assertFalse(any(n.startswith(topology_id + "-") for n in namespaces()))

    def test_run_removes_the_topology_when_terminated(self):
        proc = subprocess.Popen(["/usr/bin/python3", TOOL, "run", json.dumps(LAN), "--",
                                 "sh", "-c", 'echo "$QUORVI_NETNS_ID"; sleep 30'],
                                stdout=subprocess.PIPE, text=True)
        topology_id = proc.stdout.readline().strip()
        self.assertTrue(any(n.startswith(topology_id + "-") for n in namespaces()))
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=20)
        proc.stdout.close()
        self.assertFalse(any(n.startswith(topology_id + "-") for n in namespaces()))

    def test_up_sweeps_topologies_of_dead_owners(self):
        # The owner lives until its topology is built and seen: any `up` running meanwhile (other
        # tests share the machine) sweeps a dead owner's topology, also a half-built one.
        owner = subprocess.Popen(["sleep", "60"])
        try:
            out = tool("up", "--owner", str(owner.pid), json.dumps(LAN)).stdout
            leftover = json.loads(out)["id"]
            self.assertTrue(any(n.startswith(leftover) for n in namespaces()))
        finally:
            owner.kill()
            owner.wait()
        with Topology(LAN):
            self.assertFalse(any(n.startswith(leftover) for n in namespaces()))

    def test_bad_spec_is_refused_and_leaves_nothing(self):
        mine = f"qv{os.getpid()}-"  # `up` without --owner names its caller, this process
        bad = {"nodes": {"r": {"links": {"lan": ["10.0.0.1/24"]},
                               "masquerade": {"out": "wan"}}}}
        proc = tool("up", json.dumps(bad), check=False)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("masquerade", proc.stderr)
        broken = {"nodes": {"a": {"links": {"lan": ["not-an-address"]}}}}
        proc = tool("up", json.dumps(broken), check=False)
        self.assertEqual(proc.returncode, 1)
        self.assertFalse(any(n.startswith(mine) for n in namespaces()))

if __name__ == "__main__":
    if os.geteuid() != 0:
        print("network namespace tests need root; skipped")
        sys.exit(77)
    unittest.main(verbosity=2)
