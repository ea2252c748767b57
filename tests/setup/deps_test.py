"""scripts/deps.sh, run on a PATH of stand-ins: dpkg-query (which says what
is installed), id (root or a user), sudo (missing, refusing the user,
asking for a password, or letting through with the environment reset, as
the real one does), apt-get and make (which record how they were called).
Always without a terminal, as in CI and in the set-up commands; and
scripts/setup.sh beside it, which hands over to make.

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
# Each sudo below notes how it was called in sudo.log, beside apt-get.log.
# sudo that needs a password: with -n it fails at once (also for -l, the
# list of what the user may run), without it there is no terminal to ask on.
SUDO_ASKS = """#!/bin/sh
echo "$*" >> "$(dirname "$0")/../sudo.log"
echo "sudo: a password is required" >&2
exit 1
"""
# sudo that does not let the user in at all: the list says so without a
# password; anything else would ask for one first, and then refuse.
SUDO_REFUSES = """#!/bin/sh
echo "$*" >> "$(dirname "$0")/../sudo.log"
if [ "$1" = -n ] && [ "$2" = -l ]; then
    echo "Sorry, user anna may not run sudo on box."
    exit 1
fi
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
        for tool in ("bash", "sh", "grep", "env", "true", "dirname"):
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        self.stub("apt-get", f'#!/bin/sh\necho "$DEBIAN_FRONTEND $*" >> {self.log}\n')
        self.group = subprocess.run(["bash", DEPS, "--list", "run"], capture_output=True, text=True,
                                    check=True).stdout.split()

    def stub(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def run_deps(self, uid, installed=False, command=None, groups="anna"):
        status = "install ok installed" if installed else "unknown ok not-installed"
        self.stub("dpkg-query", f"#!/bin/sh\nprintf '{status}'\n")
        self.stub("id", f'#!/bin/sh\nif [ "$1" = -Gn ]; then echo "{groups}"; else echo {uid}; fi\n')
        # A session of its own: no controlling terminal.
        return subprocess.run(command or ["bash", DEPS, "run"], env={"PATH": self.bin}, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60, start_new_session=True)

    def calls(self, name):
        path = os.path.join(self.dir, name + ".log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def apt_calls(self):
        return self.calls("apt-get")

    def forget_calls(self):
        for name in ("apt-get", "sudo", "make"):
            path = os.path.join(self.dir, name + ".log")
            if os.path.exists(path):
                os.remove(path)

    def test_installs_the_missing_packages_without_questions(self):
        install = "noninteractive -q install -y --no-install-recommends " + " ".join(self.group)
        for case, uid, sudo in (("as root", 0, None), ("through sudo", 1000, SUDO_LETS_THROUGH)):
            with self.subTest(case):
                self.forget_calls()
                if sudo:
                    self.stub("sudo", sudo)
                p = self.run_deps(uid)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(self.apt_calls(), ["noninteractive -q update", install])

    def test_says_why_it_cannot_install_and_what_to_run_as_root(self):
        line = "    apt-get update && apt-get install -y --no-install-recommends " + " ".join(self.group)
        refused = "sudo does not let you run commands as root here"
        no_terminal = "sudo needs a password, and there is no terminal to ask for it on"
        for case, sudo, groups, reason in (
                ("no sudo", None, "anna", "sudo is not installed"),
                ("sudo's list says it does not let the user in", SUDO_REFUSES, "anna sudo", refused),
                # Debian's sudo asks for a password before it lists anything.
                ("sudo wants a password, the user is not in its group", SUDO_ASKS, "anna users", refused),
                ("sudo wants a password from one of its group", SUDO_ASKS, "anna sudo users", no_terminal),
                ("sudo wants a password from an admin", SUDO_ASKS, "anna admin", no_terminal)):
            with self.subTest(case):
                self.forget_calls()
                if sudo:
                    self.stub("sudo", sudo)
                p = self.run_deps(1000, groups=groups)
                self.assertEqual(p.returncode, 1)
                self.assertIn(reason, p.stderr)
                self.assertIn(line + "\n", p.stderr)
                self.assertEqual(self.apt_calls(), [])
                # Only questions that cannot lead to a password prompt.
                for call in self.calls("sudo"):
                    self.assertTrue(call.startswith("-n "), "sudo called so that it would ask: " + call)

    def test_setup_asks_root_once_for_every_package_of_its_targets(self):
        """setup.sh test: the build's and the tests' packages in one install,
        before make, which then finds nothing missing"""
        setup = os.path.join(os.path.dirname(DEPS), "setup.sh")
        self.stub("make", f'#!/bin/sh\necho "$*" >> {self.dir}/make.log\n')
        for target, groups in (("test", ["run", "test"]), ("bench", ["run", "test", "bench"]),
                               ("run", ["run"]), (None, ["run"])):
            with self.subTest(target):
                self.forget_calls()
                want = subprocess.run(["bash", DEPS, "--list", *groups], capture_output=True, text=True,
                                      check=True).stdout.split()
                p = self.run_deps(0, command=["sh", setup] + ([target] if target else []))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(self.apt_calls(), ["noninteractive -q update",
                                                    "noninteractive -q install -y --no-install-recommends "
                                                    + " ".join(want)])
                self.assertEqual(self.calls("make"), [target or ""])

    def test_does_nothing_when_everything_is_there(self):
        p = self.run_deps(1000, installed=True)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "", ""))
        self.assertEqual(self.apt_calls(), [])


if __name__ == "__main__":
    unittest.main()
