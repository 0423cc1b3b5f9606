#!/usr/bin/python3
"""The udp_relay process: it prints its port, forwards both ways, and its "rate KBIT" lines limit
the link from then on (0 lifts the limit); malformed commands are refused without ending it.

test_udp_relay.py UDP_RELAY
"""
import select
import socket
import subprocess
import sys
import time
import unittest

RELAY = sys.argv.pop(1) if len(sys.argv) > 1 else "udp_relay"
DATAGRAM = 1250  # bytes: 50 of them are half a megabit, within what a socket buffer takes at once
WAIT_S = 10


class Relay:
    def __init__(self, target_port):
        self.process = subprocess.Popen([RELAY, str(target_port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.read_line()
        assert line.startswith("port "), line
        self.port = int(line.split()[1])

    def read_line(self):
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT_S)
        assert ready, "udp_relay said nothing"
        return self.process.stdout.readline().strip()

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def close(self):
        self.process.stdin.close()
        status = self.process.wait(timeout=WAIT_S)
        self.process.stdout.close()
        self.process.stderr.close()
        return status


class UdpRelayProcessTest(unittest.TestCase):
    def setUp(self):
        self.target = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.target.bind(("127.0.0.1", 0))
        self.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.client.bind(("127.0.0.1", 0))
        self.relay = Relay(self.target.getsockname()[1])

    def tearDown(self):
        self.assertEqual(self.relay.close(), 0)
        self.target.close()
        self.client.close()

    def burst(self, count):
        """Sends `count` datagrams through the relay; the seconds from the first sent to the last
        received, and how many arrived."""
        payload = b"x" * DATAGRAM
        start = time.monotonic()
        for _ in range(count):
            self.client.sendto(payload, ("127.0.0.1", self.relay.port))
        received, last = 0, start
        while received < count:
            ready, _, _ = select.select([self.target], [], [], 2)
            if not ready:
                break
            self.target.recv(65536)
            received, last = received + 1, time.monotonic()
        return last - start, received

    def test_forwards_both_ways(self):
        self.client.sendto(b"hello", ("127.0.0.1", self.relay.port))
        self.target.settimeout(WAIT_S)
        data, relay_side = self.target.recvfrom(100)
        self.assertEqual(data, b"hello")
        self.target.sendto(b"back", relay_side)
        self.client.settimeout(WAIT_S)
        self.assertEqual(self.client.recv(100), b"back")

    def test_rate_paces_the_link_and_zero_lifts_it(self):
        self.relay.command("rate 1000")
        self.assertEqual(self.relay.read_line(), "rate 1000")
        span, received = self.burst(50)
        self.assertEqual(received, 50, "the backlog holds half a megabit")
        # Half a megabit at one megabit a second takes half a second at least.
        self.assertGreaterEqual(span, 0.45)
        self.relay.command("rate 0")
        self.assertEqual(self.relay.read_line(), "rate 0")
        _, received = self.burst(50)
        self.assertEqual(received, 50)

    def test_malformed_commands_are_refused_and_it_runs_on(self):
        for line in ["rate", "rate -5", "rate 12345678901", "rate 1e3", "rate 10 20", "junk", "\x00" * 500,
                     "rate " + "9" * 5000]:
            self.relay.command(line)
        self.relay.command("rate 64")
        self.assertEqual(self.relay.read_line(), "rate 64", "only the good command is answered")
        self.assertIsNone(self.relay.process.poll())


if __name__ == "__main__":
    unittest.main()
