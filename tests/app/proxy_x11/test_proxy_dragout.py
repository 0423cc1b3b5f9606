#!/usr/bin/python3
"""The application's drag-out messages to a real dock-proxy process on a display of its own (Xvfb,
openbox): the proxy harness sends them, and what the proxy does with the files in the inbox is
looked at on disk. No view takes an offer here (no button is held), so a finished file is
abandoned at once."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from test_proxy_process import Harness, wait_for  # noqa: E402


class ProxyDragOutTest(unittest.TestCase):
    def setUp(self):
        self.config = tempfile.mkdtemp(prefix="quorvi-proxy-config-")
        os.environ["QUORVI_CONFIG_DIR"] = self.config
        self.inbox = tempfile.mkdtemp(prefix="quorvi-dragout-inbox-")
        self.addCleanup(shutil.rmtree, self.config, True)
        self.addCleanup(shutil.rmtree, self.inbox, True)

    def inbox_file(self, folder, name, content=b"remote bytes"):
        path = os.path.join(self.inbox, folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def control(self, harness, **message):
        harness.send(op="control", appKey="s::k", message=message)

    def test_a_finished_file_nobody_drags_leaves_the_inbox_and_other_folders_stay(self):
        harness = Harness(self)
        harness.send(op="ensure", appKey="s::k", title="Files")
        harness.event("connected", "s::k")
        # A folder the message names that is not the blob's, a link as the "file", then the blob's.
        foreign = self.inbox_file("Documents", "report.txt")
        target = self.inbox_file("elsewhere", "secret.txt")
        linked = os.path.join(self.inbox, "blob2", "a.txt")
        os.makedirs(os.path.dirname(linked))
        os.symlink(target, linked)
        own = self.inbox_file("blob3", "a.txt")
        self.control(harness, kind="dragOutStarted", blobID="blob0", filename="../../a.txt", totalBytes=12)
        self.control(harness, kind="dragOutProgress", blobID="blob0", receivedBytes=6, totalBytes=12)
        self.control(harness, kind="dragOutFailed", blobID="blob0")
        self.control(harness, kind="dragOutCompleted", blobID="blob1", filePath=foreign)
        self.control(harness, kind="dragOutCompleted", blobID="blob2", filePath=linked)
        self.control(harness, kind="dragOutCompleted", blobID="blob3", filePath=own, totalBytes=12)
        wait_for(lambda: not os.path.exists(os.path.dirname(own)), "the blob's inbox folder removed")
        self.assertTrue(os.path.exists(foreign))
        self.assertTrue(os.path.islink(linked))
        self.assertTrue(os.path.exists(target))
        # Nothing it was told asked for a blob to be cancelled.
        self.assertEqual(harness.messages("cancelIncomingBlob"), [])


if __name__ == "__main__":
    unittest.main()
