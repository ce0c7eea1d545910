#!/usr/bin/env python3
"""Runs talvoris-menu on the sample menus and on small broken menus and checks what it prints."""
import json
import re
import subprocess
import sys
import unittest

TOOL = sys.argv.pop(1)
ROOT = sys.argv.pop(1)
RK210 = f"{ROOT}/resources/Scheme/RK-210_Settings.Dat"
BAD_SERIAL = f"{ROOT}/tests/data/menus/bad_serial.Dat"
BAD_ENUM = f"{ROOT}/tests/data/menus/bad_enum.Dat"

ITEM_FIELDS = ["TaskIndex", "Name", "GetInstruction", "SetInstruction", "Icon", "nParameterByte", "RuleType",
               "RuleString", "Title", "Note", "Explain", "ValueDefault", "ValueCurrent", "nRuleValueCount",
               "iSubGroup", "rules"]


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60)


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

    def test_usage_errors(self):
        for args in [(), ("dump",), ("frob", RK210), ("title", RK210, "1"), ("getcmd", RK210, "300"),
                     ("getcmd", RK210, "1", "99"), ("setcmd", RK210, "1", "0", "ten"), ("decode", RK210, "1", "1G"),
                     ("--lang", "DE", "dump", RK210)]:
            out = run(*args)
            self.assertEqual(out.returncode, 2, args)
            self.assertIn("usage:", out.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
