#!/usr/bin/env python3
"""scripts/install-deps as users without root meet it: it installs through sudo only where sudo
lets it, and otherwise names the missing packages and the command for root and stops at once,
without asking for a password and without "a terminal is required".

The script runs with a PATH of stand-ins that record what they were asked: dpkg-query (one
package missing), id (a user who is not root, with the groups of the case), apt-get and sudo
(which grants without a password, or asks for one).

usage: install_deps_test.py SCRIPT
"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv[1]
MISSING = "ninja-build"


def write_tool(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/bash\n" + body)
    os.chmod(path, 0o755)


class InstallDepsWithoutRoot(unittest.TestCase):
    def run_script(self, sudo, groups, terminal):
        """sudo: None (not installed), "nopasswd" or "password"; returns (code, stderr, calls)."""
        tmp = self.enterContext(tempfile.TemporaryDirectory())
        bin_dir = os.path.join(tmp, "bin")
        os.mkdir(bin_dir)
        calls = os.path.join(tmp, "calls")
        for tool in ("bash", "grep", "tr", "cat"):
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        write_tool(bin_dir, "dpkg-query",
                   f'[ "${{@: -1}}" = {MISSING} ] && exit 1\necho "install ok installed"\n')
        write_tool(bin_dir, "id",
                   f'case "$1" in -u) echo 1000;; -un) echo user;; -nG) echo "user {groups}";; esac\n')
        write_tool(bin_dir, "apt-get", f'echo "apt-get $*" >> {calls}\n')
        if sudo == "nopasswd":
            write_tool(bin_dir, "sudo", f'echo "sudo $*" >> {calls}\n[ "$1" = -n ] && shift\n"$@"\n')
        elif sudo == "password":
            # -n: a password would be needed; without -n: asks for it (recorded) and goes on.
            write_tool(bin_dir, "sudo",
                       f'echo "sudo $*" >> {calls}\n'
                       '[ "$1" = -n ] && { echo "sudo: a password is required" >&2; exit 1; }\n'
                       '"$@"\n')
        env = {"PATH": bin_dir, "HOME": tmp, "LC_ALL": "C"}
        if terminal:
            controller, stdin = pty.openpty()
        else:
            controller, stdin = None, subprocess.DEVNULL
        try:
            run = subprocess.run(["bash", SCRIPT], stdin=stdin, capture_output=True, text=True, env=env,
                                 timeout=60)
        finally:
            if terminal:
                os.close(stdin)
                os.close(controller)
        recorded = []
        if os.path.exists(calls):
            with open(calls) as f:
                recorded = f.read().splitlines()
        return run.returncode, run.stderr, recorded

    def test_installs_only_where_sudo_lets_it(self):
        install = f"apt-get install -y --no-install-recommends {MISSING}"
        cases = [
            # (what, sudo, groups, terminal, installs, sudo calls other than the check)
            ("sudo without a password", "nopasswd", "", False, True, True),
            ("a sudo user on a terminal", "password", "sudo", True, True, True),
            ("a sudo user without a terminal", "password", "sudo", False, False, False),
            ("a user outside the group sudo, on a terminal", "password", "users", True, False, False),
            ("a user outside the group sudo, without a terminal", "password", "users", False, False, False),
            ("no sudo at all", None, "sudo", True, False, False),
        ]
        for what, sudo, groups, terminal, installs, asked in cases:
            with self.subTest(what):
                code, stderr, calls = self.run_script(sudo, groups, terminal)
                apt = [c for c in calls if c.startswith("apt-get")]
                asked_sudo = [c for c in calls if c.startswith("sudo") and not c.startswith("sudo -n true")]
                self.assertEqual(bool(asked_sudo), asked, calls)
                if installs:
                    self.assertEqual(code, 0, stderr)
                    self.assertIn(install, apt)
                else:
                    self.assertEqual(code, 1, stderr)
                    self.assertEqual(apt, [])
                    self.assertIn(MISSING, stderr)
                    self.assertIn(f"su -c 'apt-get update && {install}'", stderr)
                    self.assertNotIn("password is required", stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
