#!/usr/bin/python3
"""quorvi as it ships (built without -DQUORVI_TEST_HOOKS=ON), on a real X display (run under
tests/app/support/xenv --wm --keyring): it holds none of the test-control hook's code, and with
QUORVI_TEST_CONTROL set it starts as always and opens no socket for the hook. QUORVI_APP names
the program."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import QUORVI, HookedQuorvi, hook_request, run  # noqa: E402


class WithoutHooksTest(unittest.TestCase):
    def test_the_program_holds_no_hook_code(self):
        symbols = subprocess.run(["nm", "--demangle", QUORVI], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, check=True).stdout
        self.assertGreater(len(symbols.splitlines()), 1000, "the program has its symbol table")
        self.assertIn("quorvi::app::QuorviApp::run", symbols)
        hook = [line for line in symbols.splitlines() if "TestControl" in line]
        self.assertFalse(hook, f"{len(hook)} symbols of the hook, the first: {hook[0][:100] if hook else ''}")
        strings = [line for line in run(["strings", QUORVI]).stdout.splitlines() if "QUORVI_TEST_CONTROL" in line]
        self.assertFalse(strings, f"the hook's variable named in {len(strings)} strings, the first: "
                                  f"{strings[0][:100] if strings else ''}")

    def test_the_version_says_no_hook(self):
        version = run([QUORVI, "--version"])
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertRegex(version.stdout, r"^quorvi \d+\.\d+\.\d+\n$")

    def test_the_control_variable_is_ignored(self):
        app = HookedQuorvi(self).start()
        # The hook, where built in, listens before the panel is first shown.
        app.wait_launched()
        self.assertFalse(os.path.exists(app.hook))
        self.assertFalse(os.listdir(os.path.dirname(app.hook)))
        self.assertEqual(hook_request(app.hook, {"op": "dump", "secrets": True}), "")
        self.assertNotIn("test control", app.log())
        self.assertIsNone(app.process.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
