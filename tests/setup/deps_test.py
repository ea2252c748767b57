"""scripts/deps.sh, run on a PATH of stand-ins: dpkg-query (which says what
is installed), id (root or a user), sudo (missing, asking for a password,
or letting through with the environment reset, as the real one does) and
apt-get (which records how it was called). Always without a terminal, as
in CI and in the set-up commands.

    deps_test.py path/to/deps.sh"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DEPS = os.path.abspath(sys.argv.pop(1))

# sudo that lets the command through resets the environment, so that only
# what is passed on its command line (env VAR=...) reaches apt-get.
SUDO_LETS_THROUGH = """#!/bin/sh
[ "$1" = -n ] && shift
exec /usr/bin/env -i PATH="$PATH" "$@"
"""
# sudo that needs a password: with -n it fails, without it there is no
# terminal to ask on.
SUDO_ASKS = """#!/bin/sh
echo "sudo: a password is required" >&2
exit 1
"""


class Deps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="deps_test.")
        self.addCleanup(shutil.rmtree, self.dir)
        self.bin = os.path.join(self.dir, "bin")
        self.log = os.path.join(self.dir, "apt-get.log")
        os.mkdir(self.bin)
        # Only these real tools, so that a sudo of the machine is not found.
        for tool in ("bash", "grep", "env", "true"):
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        self.stub("apt-get", f'#!/bin/sh\necho "$DEBIAN_FRONTEND $*" >> {self.log}\n')
        self.group = subprocess.run(["bash", DEPS, "--list", "run"], capture_output=True, text=True,
                                    check=True).stdout.split()

    def stub(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def run_deps(self, uid, installed=False):
        status = "install ok installed" if installed else "unknown ok not-installed"
        self.stub("dpkg-query", f"#!/bin/sh\nprintf '{status}'\n")
        self.stub("id", f"#!/bin/sh\necho {uid}\n")
        # A session of its own: no controlling terminal.
        return subprocess.run(["bash", DEPS, "run"], env={"PATH": self.bin}, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60, start_new_session=True)

    def apt_calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def test_installs_the_missing_packages_without_questions(self):
        install = "noninteractive -q install -y --no-install-recommends " + " ".join(self.group)
        for case, uid, sudo in (("as root", 0, None), ("through sudo", 1000, SUDO_LETS_THROUGH)):
            with self.subTest(case):
                if os.path.exists(self.log):
                    os.remove(self.log)
                if sudo:
                    self.stub("sudo", sudo)
                p = self.run_deps(uid)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(self.apt_calls(), ["noninteractive -q update", install])

    def test_says_why_it_cannot_install_and_what_to_run_as_root(self):
        line = "    apt-get update && apt-get install -y --no-install-recommends " + " ".join(self.group)
        for case, sudo, reason in (
                ("no sudo", None, "sudo is not installed"),
                ("sudo wants a password", SUDO_ASKS,
                 "sudo needs a password, and there is no terminal to ask for it on")):
            with self.subTest(case):
                if sudo:
                    self.stub("sudo", sudo)
                p = self.run_deps(1000)
                self.assertEqual(p.returncode, 1)
                self.assertIn(reason, p.stderr)
                self.assertIn(line + "\n", p.stderr)
                self.assertEqual(self.apt_calls(), [])

    def test_does_nothing_when_everything_is_there(self):
        p = self.run_deps(1000, installed=True)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "", ""))
        self.assertEqual(self.apt_calls(), [])


if __name__ == "__main__":
    unittest.main()
