#!/usr/bin/env python3
"""Every program answers --help and --version: usage or "NAME VERSION" on stdout, nothing on
stderr, exit 0, and no printer, menu or folder is touched. A first argument of --help is never
taken as a printer name.

usage: help_version_test.py VERSION PROGRAM...
"""
import os
import subprocess
import sys
import tempfile
import unittest

VERSION = sys.argv[1]
PROGRAMS = sys.argv[2:]


class HelpAndVersion(unittest.TestCase):
    def run_program(self, program, arg, tmp):
        env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=tmp, TALVORIS_MESSAGE_BOX="stderr")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        return subprocess.run([program, arg], capture_output=True, text=True, env=env, timeout=60,
                              stdin=subprocess.DEVNULL)

    def test_every_program(self):
        self.assertTrue(PROGRAMS)
        for program in PROGRAMS:
            name = os.path.basename(program)
            for arg in ("--help", "-h", "--version"):
                with self.subTest(program=name, arg=arg), tempfile.TemporaryDirectory() as tmp:
                    os.chmod(tmp, 0o700)
                    run = self.run_program(program, arg, tmp)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stderr, "")
                    if arg == "--version":
                        self.assertEqual(run.stdout, f"{name} {VERSION}\n")
                    else:
                        self.assertTrue(run.stdout.startswith(f"usage: {name}"), run.stdout)
                    self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
