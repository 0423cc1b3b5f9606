#!/usr/bin/python3
"""The link check's verdicts in the real quorvi (namespace a, test-control hook) against
bridge_peer host (namespace b) over the real core: a saved device diagnosed with a wrong PIN, then
the right one, its evaluation and copyable report read from the hook's dump; in English and in
German (also under a German C library locale)."""
import os
import sys
import tempfile
import shutil
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import (BridgePeer, HookedQuorvi, hook_call, l10n_text, topology_up,  # noqa: E402
                             wait_for)

BRIDGE_PEER = os.environ.get("QUORVI_BRIDGE_PEER", "")
PIN = "246810"


def start_bridge_host(test, namespace):
    """bridge_peer host on the default port in the namespace, with its own folders; its lines."""
    home = tempfile.mkdtemp(prefix="quorvi-x11-peer-")
    test.addCleanup(shutil.rmtree, home, True)
    peer = BridgePeer(test, ["host", "--port", "39481", "--pin", PIN], prefix=["ip", "netns", "exec", namespace],
                      env=dict(os.environ, HOME=home, QUORVI_CONFIG_DIR=home))
    started = peer.started()
    test.assertEqual(started["port"], 39481)
    return peer.lines


@unittest.skipUnless(BRIDGE_PEER, "QUORVI_BRIDGE_PEER names no bridge_peer")
class LinkEvaluatorTest(unittest.TestCase):
    def diagnose(self, language, extra_env=None):
        namespaces = topology_up(self)
        start_bridge_host(self, namespaces["b"])
        app = HookedQuorvi(self)
        app.env["LANGUAGE"] = language
        app.env.update(extra_env or {})
        app.prefix = ["ip", "netns", "exec", namespaces["a"]]
        app.start().wait_launched()
        # Planted with a wrong PIN first: once admitted, a client is trusted.
        hook_call(self, app, "addOrUpdateDevice", alias="Peer B", target="10.77.0.2", port=39481,
                  savedPassword="111111")
        device_id = app.ask({"op": "dump"})["deviceBook"]["devices"][0]["id"]

        def evaluation(ok):
            dump = app.ask({"op": "dump"})
            fields = dump["fields"]
            report = fields["diagReportsByDeviceID"].get(device_id)
            if fields["diagIsRunning"] or report is None or report["ok"] != ok:
                return None
            return dump["diagEvaluations"][device_id]

        hook_call(self, app, "selectDeviceForDiagnostics", id=device_id)
        hook_call(self, app, "startLinkDiagnostics")
        failed = wait_for(lambda: evaluation(False), "the wrong PIN's verdict")
        # Then with bridge_peer's PIN.
        hook_call(self, app, "addOrUpdateDevice", id=device_id, alias="Peer B", target="10.77.0.2", port=39481,
                  savedPassword=PIN)
        # The password field still holds the wrong one the selection filled in; emptied, the
        # saved PIN is used.
        self.assertEqual(app.ask({"op": "set", "field": "diagPasswordInput", "value": ""}), {"ok": True})
        hook_call(self, app, "startLinkDiagnostics")
        passed = wait_for(lambda: evaluation(True), "the right PIN's verdict")
        return failed, passed

    def check_report(self, evaluation, tab_title):
        self.assertIn(evaluation["overallLevel"], ("good", "warning", "critical"))
        self.assertTrue(evaluation["heroTitle"])
        lines = evaluation["copyableReport"].split("\n")
        self.assertEqual(lines[0], "=== Quorvi " + tab_title + " ===")
        self.assertEqual(lines[1], "Peer B (10.77.0.2)")
        return lines

    def test_english(self):
        failed, passed = self.diagnose("en")
        self.assertEqual(failed["overallLevel"], "critical")
        self.assertEqual(failed["heroTitle"], "Could Not Reach Device for Diagnostics")
        failed_lines = self.check_report(failed, "Link Check")
        self.assertEqual(failed_lines[2], "[Issue Found] Could Not Reach Device for Diagnostics")
        self.assertEqual(len(failed_lines), 6, failed_lines)

        lines = self.check_report(passed, "Link Check")
        self.assertIn("• [Connection Route] High-Speed LAN Direct (Optimal)", lines)
        self.assertIn("Mode: lan | Proto: ", "\n".join(lines))
        rtt = next(line for line in lines if line.startswith("RTT min/avg/max: "))
        self.assertRegex(rtt, r"^RTT min/avg/max: \d+/\d+/\d+ ms \| Jitter: \d+ ms \| Loss: \d+\.\d% \| "
                              r"Downlink: \d+\.\d Mbps$")

    def test_german_under_a_german_c_locale(self):
        failed, passed = self.diagnose("de", {"LC_ALL": "de_DE.UTF-8"})
        self.assertEqual(failed["overallLevel"], "critical")
        self.assertEqual(failed["heroTitle"], l10n_text("de", "diag.fail_hero_title"))
        lines = self.check_report(passed, l10n_text("de", "tab.link_diagnostics"))
        self.assertIn("• [" + l10n_text("de", "diag.cat_path") + "] " + l10n_text("de", "diag.path_lan_title"), lines)
        rtt = next(line for line in lines if line.startswith("RTT min/avg/max: "))
        self.assertRegex(rtt, r"Loss: \d+\.\d% \| Downlink: \d+\.\d Mbps$")


if __name__ == "__main__":
    unittest.main()
