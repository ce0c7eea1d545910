#!/usr/bin/env python3
"""Runs talvoris-menu on the sample menus and on small broken menus and checks what it prints."""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1)
ROOT = sys.argv.pop(1)
RK210 = f"{ROOT}/resources/Scheme/RK-210_Settings.Dat"
BAD_SERIAL = f"{ROOT}/tests/data/menus/bad_serial.Dat"
BAD_ENUM = f"{ROOT}/tests/data/menus/bad_enum.Dat"
EVERY_PROBLEM = f"{ROOT}/tests/data/menus/every_problem.Dat"
SAMPLE_MENUS = sorted(glob.glob(f"{ROOT}/resources/Scheme/**/*.Dat", recursive=True))

ITEM_FIELDS = ["TaskIndex", "Name", "GetInstruction", "SetInstruction", "Icon", "nParameterByte", "RuleType",
               "RuleString", "Title", "Note", "Explain", "ValueDefault", "ValueCurrent", "nRuleValueCount",
               "iSubGroup", "rules"]


def run(*args, env=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60, env=env)


class MenuToolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = run("--lang", "EN", "dump", RK210)
        assert out.returncode == 0, out.stderr
        cls.dump = json.loads(out.stdout)

    def item(self, page, name):
        for index, item in enumerate(self.dump["pages"][page]):
            if item["Name"] == name:
                return index, item
        self.fail(f"no item {name} on page {page}")

    def test_dump_has_the_model_layout(self):
        d = self.dump
        self.assertEqual(sorted(d["pages"]), sorted(["0", "1", "99", "128", "129", "191"]))
        self.assertEqual(sorted(d["index"]), ["0", "100", "99"])
        g = d["global"]
        self.assertEqual(g["ReturnPrefix"], "1B1D1E0503")
        self.assertEqual(g["InstructionGetValueClass"],
                         "1B 1D 1E 05 03")
        self.assertRegex(g["LastDeepcleantime"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
        self.assertGreaterEqual(len(d["pages"]["1"]), 12)
        for item in d["pages"]["1"]:
            self.assertEqual(list(item), ITEM_FIELDS)
            self.assertEqual(item["nRuleValueCount"], len(item["rules"]))
            self.assertEqual(item["ValueCurrent"], item["ValueDefault"])

    def test_dump_reads_the_chosen_language(self):
        cn = json.loads(run("--lang", "CN", "dump", RK210).stdout)
        for en_item, cn_item in zip(self.dump["pages"]["1"], cn["pages"]["1"]):
            self.assertNotEqual(en_item["Title"], cn_item["Title"])
            self.assertTrue(any(ord(c) > 0x2E80 for c in cn_item["Title"]), cn_item["Title"])

    def test_title_of_serial_item_carries_millimetres(self):
        index, item = self.item("1", "LineSpacing")
        value, title = item["rules"][1]
        out = run("--lang", "EN", "title", RK210, "1", str(index), str(value))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.rstrip("\n"), title)
        self.assertRegex(title, r"\t \( -?\d+\.\d\dmm \)$")

    def test_title_of_position_set(self):
        index, item = self.item("1", "EnabledFonts")
        bits = (1 << 23) | (1 << 21)  # positions 1 and 3
        self.assertEqual(run("title", RK210, "1", str(index), str(bits)).stdout, "1, 3\n")

    def test_get_commands(self):
        keys = [item["GetInstruction"] for item in self.dump["pages"]["1"]]
        page = run("getcmd", RK210, "1").stdout.strip()
        self.assertEqual(page, "1B 1D 1E 05 03 %.2x %s 1B 1D 1F" % (len(keys), " ".join(keys)))
        self.assertEqual(run("getcmd", RK210, "1", "0").stdout.strip(), f"1B 1D 1E 05 03 01 {keys[0]} 1B 1D 1F")

    def test_set_commands_encode_each_value_size(self):
        cases = [("PrintDensity", 10, "0A"), ("TopOfForm", -5, "05 80"), ("EnabledFonts", 0x800001, "80 00 01")]
        for name, value, wire in cases:
            index, item = self.item("1", name)
            out = run("setcmd", RK210, "1", str(index), str(value)).stdout.strip()
            expected = f"1B 1D 1E 05 01 1B 1D 1F {item['SetInstruction']} {wire} 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F"
            self.assertEqual(out, expected, name)
        # A value its bytes cannot carry is refused, never cut to its low bits.
        for name, value in [("PrintDensity", 300), ("TopOfForm", 40000), ("TopOfForm", -40000),
                            ("EnabledFonts", 16777216)]:
            index, _ = self.item("1", name)
            out = run("setcmd", RK210, "1", str(index), str(value))
            self.assertEqual(out.returncode, 1, (name, value, out.stdout))
            self.assertEqual(out.stdout, "")
            self.assertIn(f"the value {value} does not fit", out.stderr)

    def test_decode_page_reply(self):
        items = self.dump["pages"]["1"]
        reply = f"1B1D1E0503 02 {items[0]['GetInstruction']} 01 C8 {items[1]['GetInstruction']} 01 05 1B1D1F"
        out = run("decode", RK210, "1", reply)
        lines = out.stdout.split()
        self.assertEqual(lines[0], "0=-56")
        self.assertEqual(lines[1], "1=5")
        self.assertTrue(all(line.endswith("=-2147483648") for line in lines[2:]))
        self.assertEqual(len(lines), len(items))

    def test_broken_menus(self):
        out = run("dump", BAD_SERIAL)
        self.assertEqual(out.returncode, 1)
        self.assertIn("BaseItem02", out.stderr)
        self.assertIn("Line spacing", out.stderr)
        out = run("dump", BAD_ENUM)
        self.assertEqual(out.returncode, 0)
        self.assertIn('Rule parse error: while parseing Enum rule"Beeper"(0)Exception !', out.stderr)
        self.assertEqual(json.loads(out.stdout)["pages"]["1"][0]["rules"], [[0, "Bad"], [1, "Good"]])
        self.assertEqual(run("dump", f"{ROOT}/no/such/menu.Dat").returncode, 1)

    def test_check_passes_every_sample_menu(self):
        self.assertGreaterEqual(len(SAMPLE_MENUS), 4)
        for menu in SAMPLE_MENUS:
            for lang in ("CN", "CHT", "EN", "JP"):
                out = run("--lang", lang, "check", menu)
                self.assertEqual(out.returncode, 0, f"{menu} {lang}: {out.stdout}{out.stderr}")
                self.assertEqual(out.stdout, f"{menu}: no problems\n")

    def test_check_lists_every_problem(self):
        out = run("check", EVERY_PROBLEM)
        self.assertEqual(out.returncode, 1, out.stdout)
        lines = out.stdout.splitlines()
        expected = [
            "no [GlobalSettings] section",
            '[BaseItem01] item "Too wide": the icon "NoSuchIcon"',
            '[BaseItem01] item "Too wide": Default 300 does not fit the item\'s 1 byte (-64 to 191)',
            '[BaseItem01] item "Too wide": Rule.EN: rule value 300 does not fit',
            '[BaseItem02] item "Two bytes": Rule.CN: while parseing Enum rule',
            '[BaseItem02] item "Two bytes": Rule.EN: rule values 40000, -40000 do not fit the item\'s 2 bytes',
            '[BaseItem03] item "Three bytes": Default 16777216 does not fit the item\'s 3 bytes (0 to 16777215)',
            '[BaseItem03] item "Three bytes": Rule.EN lists 31 positions',
            '[BaseItem04] item "Huge default": Default "99999999999999999999" does not fit a 32-bit whole number',
            "[BaseItem05]: the item section is missing",
            "[AdvanceSection]: the page is empty",
            "[MaintenanceSection]: ItemCount 300 is outside 0 to 255",
        ]
        self.assertEqual(len(lines), len(expected), out.stdout)
        for line, part in zip(lines, expected):
            self.assertTrue(line.startswith(EVERY_PROBLEM + ": "), line)
            self.assertIn(part, line)
        self.assertIn("12 problems", out.stderr)
        for bad in (BAD_ENUM, BAD_SERIAL):
            self.assertEqual(run("check", bad).returncode, 1, bad)

    def test_check_lists_the_first_problems_of_each_kind_and_counts_the_rest(self):
        items, entries = 60, 100
        rule = ",".join(f"q{i}=Bad{i}" for i in range(entries))
        text = ["[GlobalSettings]", "MenuVersion=1", "[BaseSection]", f"ItemCount={items}"]
        for i in range(1, items + 1):
            text += [f"[BaseItem{i:02d}]", f"Title.EN=Item {i}", "ParameterCount=1", "RuleType=ENUM", f"Icon=NoIcon{i}"]
            text += [f"Rule.{lang}={rule}" for lang in ("EN", "CN", "CHT", "JP")]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "many.Dat")
            with open(path, "w") as f:
                f.write("\n".join(text) + "\n")
            out = run("check", path)
        self.assertEqual(out.returncode, 1)
        lines = out.stdout.splitlines()
        entry_lines = [l for l in lines if "while parseing Enum rule" in l]
        icon_lines = [l for l in lines if "the icon" in l]
        # each rule lists its first 3 bad entries and a line counting the rest: 4 lines of one kind
        self.assertEqual(len(entry_lines), 15, lines[:30])
        self.assertEqual(len([l for l in lines if "97 more entries that cannot be read" in l]), 5)
        self.assertEqual(len(icon_lines), 20)
        self.assertIn(f'{items - 20} more problems of the kind "unknown icons" are not listed', out.stdout)
        # every problem is counted, listed or not
        self.assertIn(f"{items * 4 * entries + items} problems", out.stderr)
        self.assertLess(len(lines), 50)

    def test_files_that_are_no_menu_are_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, data in [("empty", b""), ("nul", bytes(4096)), ("random", os.urandom(4096)),
                               ("text", b"hello\nworld\n")]:
                path = os.path.join(folder, name + ".Dat")
                with open(path, "wb") as f:
                    f.write(data)
                out = run("check", path)
                self.assertEqual(out.returncode, 1, name)
                self.assertIn("not a printer menu", out.stdout, name)
                self.assertEqual(run("dump", path).returncode, 1, name)
        self.assertEqual(run("check", f"{ROOT}/no/such/menu.Dat").returncode, 1)

    def test_chosen_language_chooses_the_legacy_code_page(self):
        menu = ("[GlobalSettings]\r\nMenuVersion=0\r\n[BaseSection]\r\nItemCount=1\r\n[BaseItem01]\r\n"
                "Title.CN=打印浓度\r\nTitle.CHT=列印濃度\r\nParameterCount=1\r\nRuleType=ENUM\r\nRule.CN=0=浅,1=深\r\n")
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
        env["LANG"] = "en_US.UTF-8"
        with tempfile.TemporaryDirectory() as folder:
            for lang, encoding, title in [("CN", "gb18030", "打印浓度"), ("CHT", "big5", "列印濃度")]:
                path = os.path.join(folder, lang + ".Dat")
                with open(path, "wb") as f:
                    f.write(menu.encode(encoding, errors="ignore") if lang == "CHT" else menu.encode(encoding))
                out = run("--lang", lang, "dump", path, env=env)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(json.loads(out.stdout)["pages"]["1"][0]["Title"], title, lang)

    def test_usage_errors(self):
        for args in [(), ("dump",), ("frob", RK210), ("title", RK210, "1"), ("getcmd", RK210, "300"),
                     ("getcmd", RK210, "1", "99"), ("setcmd", RK210, "1", "0", "ten"), ("decode", RK210, "1", "1G"),
                     ("--lang", "DE", "dump", RK210)]:
            out = run(*args)
            self.assertEqual(out.returncode, 2, args)
            self.assertIn("usage:", out.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
