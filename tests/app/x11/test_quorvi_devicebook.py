#!/usr/bin/python3
"""The device book of the real quorvi, run twice over the same folders under
tests/app/support/xenv --wm --keyring and driven through its test-control hook: the file, its
mirror in settings.json and the password in the keyring (secret-tool the oracle), then what the
next start reads back; and a book of an earlier version with a password in clear."""
import json
import os
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import DEADLINE_S, HookedQuorvi, run, wait_for  # noqa: E402

KEYS = {"id", "alias", "target", "port", "savedPassword", "groupTag", "isFavorite", "remoteDeviceID", "deviceCode",
        "notes", "lastConnectedMs"}


def book_file(app):
    return os.path.join(app.env["XDG_DATA_HOME"], "quorvi", "device_book.json")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def files_holding(root, text):
    """The files below `root` whose bytes hold `text`."""
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                if text.encode() in read_bytes(path):
                    found.append(path)
            except OSError:
                pass
    return found


def restarted(test, app):
    """The same quorvi again over the first one's folders, once the first has ended."""
    test.assertEqual(app.ask({"op": "quit"}), {"ok": True})
    test.assertEqual(app.process.wait(timeout=DEADLINE_S), 0)
    again = HookedQuorvi(test)
    again.env = app.env
    again.hook = app.hook
    again.root = app.root
    return again.start()


def secret_of(device_id):
    return run(["secret-tool", "lookup", "account", "device:" + device_id]).stdout


class DeviceBookTest(unittest.TestCase):
    def test_a_saved_password_lives_in_the_keyring_and_comes_back_at_the_next_start(self):
        app = HookedQuorvi(self).start()
        app.wait_launched()
        password = "pw-book-5c1e"
        answer = app.ask({"op": "call", "action": "addOrUpdateDevice",
                          "args": {"target": "601 550 599", "alias": "Office", "savedPassword": password}})
        self.assertEqual(answer, {"ok": True})
        devices = app.ask({"op": "dump"})["deviceBook"]["devices"]
        self.assertEqual(len(devices), 1)
        device = devices[0]
        self.assertEqual((device["alias"], device["target"], device["deviceCode"]), ("Office", "601550599", "601550599"))
        self.assertEqual(device["savedPassword"], "")
        self.assertEqual(app.ask({"op": "dump", "secrets": True})["deviceBook"]["devices"][0]["savedPassword"], password)

        path = book_file(app)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        written = read_bytes(path)
        records = json.loads(written)
        self.assertEqual(len(records), 1)
        self.assertEqual(set(records[0]), KEYS)
        self.assertEqual(records[0]["savedPassword"], "")
        self.assertEqual(secret_of(device["id"]), password)
        wait_for(lambda: app.settings().get("quorvi.deviceBook.v1") is not None, "the mirror in settings.json")
        self.assertEqual(app.settings()["quorvi.deviceBook.v1"].encode(), written)
        self.assertEqual(files_holding(app.root, password), [])
        self.assertNotIn("stand-in: device book", app.log())

        again = restarted(self, app)
        again.wait_launched()
        book = again.ask({"op": "dump", "secrets": True})["deviceBook"]
        self.assertEqual([d["id"] for d in book["devices"]], [device["id"]])
        self.assertEqual(book["devices"][0]["savedPassword"], password)
        # Presence is never stored: the restarted app knows only what its own probe found, and no
        # coordination service answers here, so at most that the code is offline.
        self.assertLessEqual(set(book["presence"].values()), {"offline"})
        self.assertEqual(files_holding(app.root, password), [])

    def test_a_clear_password_of_an_earlier_version_moves_into_the_keyring(self):
        app = HookedQuorvi(self)
        password = "pw-legacy-77d0"
        record = {"id": "legacy-device-1", "alias": "Old Mac", "target": "10.0.0.5", "port": 39481,
                  "savedPassword": password, "groupTag": "常用", "isFavorite": False, "remoteDeviceID": "",
                  "deviceCode": "", "notes": "", "lastConnectedMs": 1700000000000}
        path = book_file(app)
        os.makedirs(os.path.dirname(path))
        with open(path, "w", encoding="utf-8") as f:
            json.dump([record], f)
        app.start().wait_launched()
        book = app.ask({"op": "dump", "secrets": True})["deviceBook"]
        self.assertEqual(book["devices"][0]["savedPassword"], password)
        self.assertEqual(json.loads(read_bytes(path))[0]["savedPassword"], "")
        self.assertEqual(secret_of("legacy-device-1"), password)
        wait_for(lambda: app.settings().get("quorvi.deviceBook.v1") == read_bytes(path).decode(), "the mirror")
        self.assertEqual(files_holding(app.root, password), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
