"""The Ansible module talvoris.printers.profile on its own: the talvoris-ctl command line it
builds, and what it reports for each kind of talvoris-ctl report and exit code (the JSON that
`talvoris-ctl apply --json` prints). Its documentation is checked against its options.

Run by the Python of ansible-core (tests/ansible/run-with-ansible-python):
    python3 profile_module_test.py MODULE_FILE
"""
import importlib.util
import json
import sys
import unittest

import yaml

MODULE_FILE = sys.argv.pop(1) if len(sys.argv) > 1 else None


def load_module():
    loader_info = importlib.util.spec_from_file_location("talvoris_profile_module", MODULE_FILE)
    module = importlib.util.module_from_spec(loader_info)
    loader_info.loader.exec_module(module)
    return module


profile = load_module()

DEFAULTS = {"profile": "/p/branch.profile", "printers": None, "model": None, "force": False, "jobs": None,
            "timeout": None, "lang": None, "max_failed_printers": 0, "ctl_path": None}


def item(name, old, old_title, new, new_title, title="A title"):
    return {"page": "base", "index": 3, "name": name, "title": title, "old": old, "old_title": old_title,
            "new": new, "new_title": new_title}


def report(printers, check=False):
    failed = sum(1 for p in printers if p["exit"] != 0)
    changed = sum(1 for p in printers if p["changed"])
    return json.dumps({"changed": changed > 0, "check": check, "printers": printers,
                       "summary": {"changed": changed, "unchanged": len(printers) - changed - failed,
                                   "failed": failed}})


def printer(name, items=(), exit_code=0, error=None):
    return {"printer": name, "changed": bool(items) and exit_code == 0, "exit": exit_code, "error": error,
            "items": list(items)}


class CommandLine(unittest.TestCase):
    def test_arguments(self):
        cases = [
            ({"printers": ["A", "usb:003"]}, False,
             ["apply", "--json", "--", "/p/branch.profile", "A", "usb:003"]),
            ({"printers": ["A"]}, True, ["apply", "--json", "--check", "--", "/p/branch.profile", "A"]),
            ({"model": "RK-210", "force": True, "jobs": 8, "timeout": 60, "lang": "CN"}, False,
             ["apply", "--model", "RK-210", "--json", "--force", "--jobs", "8", "--timeout", "60",
              "--lang", "CN", "--", "/p/branch.profile"]),
            # A printer name with blanks or shell characters stays one argument; one that starts
            # with "-" comes after "--", where it is never read as an option.
            ({"printers": ["Counter 1; rm -rf /", "$(id)", "-Counter-1", "--force"]}, False,
             ["apply", "--json", "--", "/p/branch.profile", "Counter 1; rm -rf /", "$(id)", "-Counter-1", "--force"]),
        ]
        for params, check, expected in cases:
            with self.subTest(params=params, check=check):
                self.assertEqual(profile.ctl_arguments("/bin/ctl", dict(DEFAULTS, **params), check),
                                 ["/bin/ctl"] + expected)

    def test_a_relative_or_dashed_profile_path_is_made_absolute(self):
        args = profile.ctl_arguments("ctl", dict(DEFAULTS, profile="-x.profile", printers=["A"]), False)
        self.assertTrue(args[-2].startswith("/") and args[-2].endswith("/-x.profile"), args)

    def test_parameters_talvoris_ctl_would_misread_are_refused(self):
        cases = [
            ({"printers": []}, "empty"),
            ({"printers": ["A", " "]}, "empty printer name"),
            ({"model": "-RK"}, "not a model name"),
            ({"printers": ["A"], "jobs": 0}, "jobs"),
            ({"printers": ["A"], "timeout": 0}, "timeout"),
            ({"printers": ["A"], "max_failed_printers": -1}, "negative"),
        ]
        for params, why in cases:
            with self.subTest(params=params):
                self.assertIn(why, profile.parameter_problem(dict(DEFAULTS, **params)) or "")
        self.assertIsNone(profile.parameter_problem(dict(DEFAULTS, printers=["A", "usb://Talvoris/RK-210?serial=1",
                                                                            "-Counter-1"])))


class Reports(unittest.TestCase):
    def test_changed_is_the_reports_and_the_diff_shows_each_items_old_and_new_value(self):
        out = report([printer("RK-A", [item("PrintDensity", 1, "Normal", 2, "Dark", "Print density"),
                                       item("TopOfForm", -36, "", 0, None, "TopOfForm")]),
                      printer("RK-B")])
        result, error, warnings = profile.interpret(0, out, "", 0, True)
        self.assertIsNone(error)
        self.assertEqual(warnings, [])
        self.assertIs(result["changed"], True)
        self.assertEqual(result["failed_printers"], [])
        self.assertEqual(result["summary"], {"changed": 1, "unchanged": 1, "failed": 0})
        # Only the printer that changes has a diff; an item's title is left out when it is its name.
        self.assertEqual(result["diff"], [{
            "before_header": "RK-A", "after_header": "RK-A",
            "before": "PrintDensity [Print density]: Normal (1)\nTopOfForm: -36\n",
            "after": "PrintDensity [Print density]: Dark (2)\nTopOfForm: 0\n"}])

        unchanged, error, _ = profile.interpret(0, report([printer("RK-A"), printer("RK-B")]), "", 0, True)
        self.assertIsNone(error)
        self.assertIs(unchanged["changed"], False)
        self.assertEqual(unchanged["diff"], [])
        self.assertNotIn("diff", profile.interpret(0, out, "", 0, False)[0])

    def test_titles_with_tabs_and_line_breaks_stay_on_their_line_of_the_diff(self):
        out = report([printer("RK-A", [item("LineSpacing", 24, "24/180 inch\t ( 3.39mm )", 30,
                                            "30/180 inch\t ( 4.23mm )", "Line\r\nspacing")])])
        result, error, _ = profile.interpret(0, out, "", 0, True)
        self.assertIsNone(error)
        self.assertEqual(result["diff"][0]["before"], "LineSpacing [Line  spacing]: 24/180 inch  ( 3.39mm ) (24)\n")
        self.assertEqual(result["diff"][0]["after"], "LineSpacing [Line  spacing]: 30/180 inch  ( 4.23mm ) (30)\n")

    def test_check_mode_reports_what_would_change(self):
        out = report([printer("RK-A", [item("PrintDensity", 1, "Normal", 2, "Dark")])], check=True)
        result, error, _ = profile.interpret(0, out, "", 0, True)
        self.assertIsNone(error)
        self.assertIs(result["check"], True)
        self.assertIs(result["changed"], True)
        self.assertIn("Dark (2)", result["diff"][0]["after"])

    def test_failed_printers_fail_the_task_unless_allowed(self):
        out = report([printer("RK-A", [item("PrintDensity", 1, "Normal", 2, "Dark")]),
                      printer("RK-B", exit_code=4, error="RK-B does not answer"),
                      printer("RK-C", exit_code=3, error=None)])
        result, error, warnings = profile.interpret(7, out, "", 0, False)
        self.assertEqual(error, "2 of 3 printers failed: RK-B (exit 4): RK-B does not answer; "
                                "RK-C (exit 3): printer or item not found")
        # The printers that were changed are still reported as changed.
        self.assertIs(result["changed"], True)
        self.assertEqual([f["printer"] for f in result["failed_printers"]], ["RK-B", "RK-C"])
        self.assertIsNotNone(profile.interpret(7, out, "", 1, False)[1])

        result, error, warnings = profile.interpret(7, out, "", 2, False)
        self.assertIsNone(error)
        self.assertEqual(warnings, ["printer RK-B (exit 4): RK-B does not answer",
                                    "printer RK-C (exit 3): printer or item not found"])

    def test_a_run_whose_every_printer_succeeded_without_the_spooler_warns_and_succeeds(self):
        out = report([printer("usb://Talvoris/RK-210?serial=A", [item("PrintDensity", 1, "Normal", 2, "Dark")]),
                      printer("usb://Talvoris/RK-210?serial=B")])
        err = "talvoris-ctl: The print spooler does not answer. Please make sure the print service (CUPS) is running\n"
        result, error, warnings = profile.interpret(4, out, err, 0, False)
        self.assertIsNone(error)
        self.assertIs(result["changed"], True)
        self.assertEqual(result["failed_printers"], [])
        self.assertEqual(len(warnings), 1)
        self.assertIn("talvoris-ctl exited with 4 (The print spooler does not answer.", warnings[0])
        self.assertIn("printers behind print queues may be missing", warnings[0])
        # A printer that failed, or a report without printers, is no such run.
        self.assertIsNotNone(profile.interpret(4, report([printer("A", exit_code=4, error="gone")]), err, 0, False)[1])
        self.assertIsNotNone(profile.interpret(4, report([]), err, 0, False)[1])

    def test_a_printer_held_by_another_run_is_out_of_reach(self):
        out = report([printer("RK-A"), printer("RK-B", exit_code=10, error="in use by pid 7")])
        self.assertIsNone(profile.interpret(7, out, "", 1, False)[1])
        self.assertIsNotNone(profile.interpret(7, out, "", 0, False)[1])

    def test_a_failure_is_never_reported_as_success(self):
        cases = [
            # No report: the error text is the last line talvoris-ctl printed on stderr.
            (4, "", "talvoris-ctl: reading\ntalvoris-ctl: RK-A does not answer\n", 0,
             "talvoris-ctl exited with 4: talvoris-ctl: RK-A does not answer"),
            (6, "", "", 0, "talvoris-ctl exited with 6: bad profile or menu file"),
            (0, "RK-A\tunchanged\n", "", 0, "printed no apply report"),
            (0, "{\"changed\": false}", "", 0, "printed no apply report"),
            # A printer that failed while the exit code says success still fails the task.
            (0, report([printer("RK-A", exit_code=4, error="gone")]), "", 0, "1 of 1 printers failed: RK-A"),
            # Only printers out of reach may be allowed: a bad profile or a refused value fails.
            (6, report([printer("RK-A", exit_code=6, error="line 3: no item Nothing")]), "", 5,
             "1 of 1 printers failed: RK-A (exit 6): line 3: no item Nothing"),
            (7, report([printer("RK-A", exit_code=5, error="refused"), printer("RK-B", exit_code=4, error="silent")]),
             "", 5, "2 of 2 printers failed"),
            (7, report([printer("RK-A", exit_code=1, error="ended by signal SIGSEGV")]), "", 5, "SIGSEGV"),
            # A failed run with no failed printer is no success either, whatever is allowed.
            (1, report([printer("RK-A")]), "talvoris-ctl: out of memory\n", 5,
             "talvoris-ctl exited with 1: talvoris-ctl: out of memory"),
        ]
        for rc, out, err, allowed, expected in cases:
            with self.subTest(rc=rc, out=out):
                _, error, _ = profile.interpret(rc, out, err, allowed, False)
                self.assertIsNotNone(error)
                self.assertIn(expected, error)


class Documentation(unittest.TestCase):
    def test_every_option_is_documented_as_it_is_declared(self):
        doc = yaml.safe_load(profile.DOCUMENTATION)
        self.assertEqual(doc["module"], "profile")
        options = doc["options"]
        self.assertEqual(sorted(options), sorted(profile.MODULE_OPTIONS))
        for name, declared in profile.MODULE_OPTIONS.items():
            with self.subTest(option=name):
                self.assertEqual(options[name]["type"], declared["type"])
                self.assertEqual(options[name].get("default"), declared.get("default"))
                self.assertEqual(options[name].get("required", False), declared.get("required", False))
                self.assertEqual(options[name].get("choices"), declared.get("choices"))
                self.assertEqual(options[name].get("elements"), declared.get("elements"))

    def test_examples_and_return_values_are_yaml_and_name_only_real_options(self):
        examples = yaml.safe_load(profile.EXAMPLES)
        used = [task["talvoris.printers.profile"] for task in examples if "talvoris.printers.profile" in task]
        self.assertGreaterEqual(len(used), 3)
        for arguments in used:
            self.assertLessEqual(set(arguments), set(profile.MODULE_OPTIONS))
        returned = yaml.safe_load(profile.RETURN)
        self.assertLessEqual({"changed", "printers", "summary", "failed_printers", "cmd", "rc"}, set(returned))


if __name__ == "__main__":
    unittest.main(verbosity=2)
