#!/usr/bin/env python3
"""tools/l10n-check against copies of the shipped tables with one fault seeded each: every fault
fails the check with its file and key named; the shipped tables pass."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("QUORVI_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "..")
CHECKER = os.path.join(SOURCE, "tools", "l10n-check")
TABLES = os.path.join(SOURCE, "app", "resources", "l10n")
# A key still waiting for its translations, whichever that is as the views are built.
with open(os.path.join(TABLES, "pending.json"), encoding="utf-8") as pending:
    PENDING_KEY = json.load(pending)[0]


def load(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return json.load(f)


def save(folder, name, value):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=2)


def remove_key(folder, name, key):
    table = load(folder, name)
    del table[key]
    save(folder, name, table)


def set_text(folder, name, key, text):
    table = load(folder, name)
    table[key] = text
    save(folder, name, table)


def duplicate_key(folder, name, key):
    path = os.path.join(folder, name)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    value = json.dumps(load(folder, name)[key], ensure_ascii=False)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace("{", "{\n  " + json.dumps(key) + ": " + value + ",", 1))


def complete_pending(folder, key):
    inventory = load(folder, "keys.json")
    langs = ["zh-Hans", "zh-Hant"] + (["ja", "ko", "de", "es", "fr", "pt-BR", "ru"] if inventory[key]["tables"] == "both" else [])
    english = load(folder, "en.json")[key]
    for lang in langs:
        set_text(folder, lang + ".json", key, english)


def add_pending(folder, key):
    save(folder, "pending.json", load(folder, "pending.json") + [key])


def rename_in_inventory(folder, key, new_key):
    inventory = load(folder, "keys.json")
    inventory = {(new_key if k == key else k): v for k, v in inventory.items()}
    save(folder, "keys.json", inventory)


def set_same(folder, key, entry):
    same = load(folder, "same_as_english.json")
    if entry is None:
        del same[key]
    else:
        same[key] = entry
    save(folder, "same_as_english.json", same)


# (name, seed, the line expected among the checker's output)
CASES = [
    ("missing key", lambda d: remove_key(d, "de.json", "log.host_stopped"),
     "de.json: log.host_stopped: missing and not pending"),
    ("missing English", lambda d: remove_key(d, "en.json", "btn.close"),
     "en.json: btn.close: missing (English covers every base key)"),
    ("extra key", lambda d: set_text(d, "fr.json", "log.no_such_line", "Rien"),
     "fr.json: log.no_such_line: key not in the inventory"),
    ("base-only key in an extra table", lambda d: set_text(d, "ko.json", "status.reauth_pin_needed", "x"),
     "ko.json: status.reauth_pin_needed: key does not belong to this table (base)"),
    ("placeholders out of order", lambda d: set_text(d, "en.json", "proxy.drop_multi", "Drop to send to %@: %d files"),
     "en.json: proxy.drop_multi: placeholders \"@d\" differ from the inventory's \"d@\""),
    ("placeholder of another kind", lambda d: set_text(d, "ja.json", "log.host_window_started", "%@ %d"),
     "ja.json: log.host_window_started: placeholders \"@d\" differ from the inventory's \"@@\""),
    ("two %@ in a core template", lambda d: set_text(d, "ru.json", "core.tpl.error", "Ошибка: %@ %@"),
     "ru.json: core.tpl.error: a core.tpl. text holds exactly one %@"),
    ("%@ in a whole core text", lambda d: set_text(d, "es.json", "core.exact.stopped", "Detenido %@"),
     "es.json: core.exact.stopped: only core.tpl. texts hold %@"),
    ("duplicate key", lambda d: duplicate_key(d, "ko.json", "menu.zoom"),
     "ko.json: menu.zoom: key given twice"),
    ("pending key already complete", lambda d: complete_pending(d, PENDING_KEY),
     f"pending.json: {PENDING_KEY}: pending but complete in every language"),
    ("a text of a complete area left pending", lambda d: (remove_key(d, "ru.json", "log.host_stopped"), add_pending(d, "log.host_stopped")),
     "pending.json: log.host_stopped: its area must be complete in every language"),
    ("key form", lambda d: rename_in_inventory(d, "btn.close", "btn.Close"),
     "keys.json: btn.Close: key form (dotted [a-z0-9_] parts, at most 41 characters)"),
    ("a text left in English", lambda d: set_text(d, "ja.json", "menu.window", "Window"),
     "ja.json: menu.window: same as English and not in same_as_english.json"),
    ("a text the same as English in a language not listed", lambda d: set_text(d, "fr.json", "menu.zoom", "Zoom"),
     "fr.json: menu.zoom: same as English and not in same_as_english.json"),
    ("a listed text since translated", lambda d: set_text(d, "de.json", "group.server", "Serverrechner"),
     "same_as_english.json: group.server: de: not the same as English (drop it from the list)"),
    ("a listing without a reason", lambda d: set_same(d, "quality.auto", {"languages": ["fr"], "reason": " "}),
     "same_as_english.json: quality.auto: entry needs languages (a list) and a reason, nothing else"),
    ("a listing of English itself", lambda d: set_same(d, "quality.auto", {"languages": ["fr", "en"], "reason": "x"}),
     "same_as_english.json: quality.auto: en: not one of the other languages"),
    ("a listing of an unknown key", lambda d: set_same(d, "menu.no_such_item", {"languages": ["de"], "reason": "x"}),
     "same_as_english.json: menu.no_such_item: key not in the inventory"),
    ("a listing dropped", lambda d: set_same(d, "tier.wan_relay", None),
     "pt-BR.json: tier.wan_relay: same as English and not in same_as_english.json"),
]


def run_checker(folder, *extra):
    return subprocess.run([sys.executable, CHECKER, folder, *extra], capture_output=True, text=True, timeout=60)


class L10nCheckTest(unittest.TestCase):
    def test_shipped_tables_pass(self):
        result = run_checker(TABLES, "--sources", os.path.join(SOURCE, "app"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_seeded_faults_fail_naming_file_and_key(self):
        for name, seed, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                shutil.copytree(TABLES, folder, dirs_exist_ok=True)
                seed(folder)
                result = run_checker(folder)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(expected, result.stdout.splitlines(), result.stdout)

    def test_key_looked_up_in_sources_must_be_complete(self):
        with tempfile.TemporaryDirectory() as sources:
            with open(os.path.join(sources, "View.cpp"), "w") as f:
                f.write(f'auto a = L10n::t("{PENDING_KEY}");\nauto b = L10n::f( "no.such_key", 1);\nauto c = L10n::t("log.host_stopped");\n')
            result = run_checker(TABLES, "--sources", sources)
            path = os.path.join(sources, "View.cpp")
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout.splitlines(), [f"{path}: {PENDING_KEY}: looked up but pending",
                                                          f"{path}: no.such_key: looked up but not in the inventory"])


if __name__ == "__main__":
    unittest.main()
