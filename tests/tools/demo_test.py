#!/usr/bin/env python3
"""talvoris-demo as a user, a service manager or `kill` meets it: an export run says where the
export is and keeps it; SIGTERM, SIGINT or SIGHUP while the window is open closes the program
as a user would, and the demo ends with the program's exit code; a signal during the setup ends
the demo too. Every way out leaves no process of the run and no folder behind.

usage: demo_test.py DEMO_PROGRAM
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

DEMO = sys.argv[1]
WINDOWS_OPEN = "window layer: the windows of run mode"


def processes_mentioning(text):
    """Processes whose command line or environment holds `text` (a path of the run)."""
    found = []
    needle = text.encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        for part in ("cmdline", "environ"):
            try:
                with open(f"/proc/{pid}/{part}", "rb") as f:
                    if needle in f.read():
                        found.append(pid)
                        break
            except OSError:
                pass
    return found


class Demo(unittest.TestCase):
    def setUp(self):
        self.base = self.enterContext(tempfile.TemporaryDirectory())
        os.chmod(self.base, 0o711)  # as root, the private cupsd's user must pass through
        self.tmp = os.path.join(self.base, "tmp")
        self.cwd = os.path.join(self.base, "cwd")
        os.mkdir(self.tmp, 0o711)
        os.mkdir(self.cwd, 0o700)
        self.stderr = os.path.join(self.base, "stderr")

    def start(self, args, windowed):
        env = dict(os.environ, TMPDIR=self.tmp, TALVORIS_MESSAGE_BOX="stderr", TALVORIS_TRACE="1")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"):
            env.pop(name, None)
        if windowed:
            env["QT_QPA_PLATFORM"] = "offscreen"
        with open(self.stderr, "w") as err:
            return subprocess.Popen([DEMO] + args, cwd=self.cwd, env=env, stdout=subprocess.PIPE,
                                    stderr=err, stdin=subprocess.DEVNULL, text=True)

    def errors(self):
        with open(self.stderr) as f:
            return f.read()

    def wait_for_windows(self, demo):
        deadline = time.monotonic() + 60
        while WINDOWS_OPEN not in self.errors():
            self.assertIsNone(demo.poll(), "the demo ended before its window opened:\n" + self.errors())
            self.assertLess(time.monotonic(), deadline, "the window never opened")
            time.sleep(0.05)

    def finish(self, demo):
        try:
            out, _ = demo.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            demo.kill()
            demo.communicate()
            self.fail("the demo did not end")
        return demo.returncode, out

    def assert_nothing_left(self):
        # Processes the demo started may take a moment to go after the demo ends: none may stay.
        deadline = time.monotonic() + 10
        while processes_mentioning(self.base) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(processes_mentioning(self.base), [], "processes of the run are left")
        self.assertEqual(os.listdir(self.tmp), [], "folders of the run are left")

    def test_an_export_run_says_where_the_export_is(self):
        demo = self.start(["RK-210", "101"], windowed=False)
        code, out = self.finish(demo)
        self.assertEqual(code, 0, self.errors())
        kept = os.path.join(self.cwd, "RK-210-values.txt")
        self.assertIn(f"the export of RK-210 is {kept}\n", out)
        with open(kept) as f:
            self.assertIn("=", f.read())
        self.assert_nothing_left()

    def test_a_signal_closes_the_program_and_the_demo_cleans_up(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                demo = self.start(["RK-210"], windowed=True)
                self.wait_for_windows(demo)
                demo.send_signal(sig)
                code, _ = self.finish(demo)
                # The program closes its windows as a user would and exits 0; so does the demo.
                self.assertEqual(code, 0, self.errors())
                self.assert_nothing_left()

    def test_a_signal_during_the_setup_ends_the_demo(self):
        demo = self.start(["RK-210"], windowed=True)
        time.sleep(0.5)
        demo.send_signal(signal.SIGTERM)
        code, _ = self.finish(demo)
        self.assertIn(code, (-signal.SIGTERM, 128 + signal.SIGTERM, 0), self.errors())
        self.assert_nothing_left()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
