#!/usr/bin/python3
"""The Remote Control page's quick-connect card in the real quorvi, under tests/app/support/xenv --wm
--keyring, in a network namespace of its own (nothing it sends leaves this machine). Looked at over
AT-SPI and typed and clicked with xdotool as a user would; the store read back through the
test-control hook. Screenshots go to build/tests/view-shots/<view>-<lang>.png."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_quorvi_app import l10n_text, run, wait_for  # noqa: E402
from test_quorvi_hostcard import button, card_app, text_of  # noqa: E402
from test_quorvi_panel import click, named, shot  # noqa: E402

import pyatspi  # noqa: E402


class QuickConnectCardTest(unittest.TestCase):
    def test_a_blank_target_only_asks_for_one_and_a_code_is_grouped_as_typed(self):
        app, window, _, root = card_app(self)
        # Wide enough for the two cards side by side, so that the whole card is in view.
        run(["xdotool", "windowsize", "--sync", window, "1280", "860"])
        caption = l10n_text("en", "client.target_label")
        target = wait_for(lambda: named(root, pyatspi.ROLE_TEXT, caption), "the target field")
        click(target)
        run(["xdotool", "type", "--delay", "30", "   "])
        click(button(root, l10n_text("en", "client.connect_pick_apps")))
        wait_for(lambda: app.field("statusLog") == l10n_text("en", "log.enter_target"), "the status line")
        dump = app.ask({"op": "dump"})
        self.assertEqual(dump["deviceBook"]["devices"], [])
        self.assertEqual(dump["sessions"], [])

        click(target)
        run(["xdotool", "key", "ctrl+a", "BackSpace"])
        run(["xdotool", "type", "--delay", "30", "601550599"])
        wait_for(lambda: text_of(target) == "601 550 599", "the code in groups of three")
        shot(window, "quickconnect", "en")


if __name__ == "__main__":
    unittest.main()
