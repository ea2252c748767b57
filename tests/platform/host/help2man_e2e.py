#!/usr/bin/env python3
"""--help and --version of the three built programs as help2man reads them:
under a German UTF-8 locale it makes a manual page whose synopsis has every
form of the command and whose header has the program's name, version and
date. The locale is made for the test from Debian's locale sources (in the
tests' own folder, through LOCPATH), since a machine need not have it."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import e2e

VINTREL = e2e.program("VINTREL")
KORVANE = e2e.program("KORVANE")
PAGOMIR = e2e.program("PAGOMIR")
TEMPLATES = {"Vintrel": "DATEINAME/A", "Korvane": "NAME/A,SQ=SCALEQUALITY/N", "Pagomir": "NAME/A"}


class Help2man(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("help2man"):
            raise unittest.SkipTest("help2man is not installed")
        if not shutil.which("localedef") or not os.path.exists("/usr/share/i18n/locales/de_DE"):
            raise unittest.SkipTest("no locale sources to make de_DE.UTF-8 from")
        cls.dir = tempfile.TemporaryDirectory(prefix="help2man-")
        cls.addClassCleanup(cls.dir.cleanup)
        subprocess.run(["localedef", "--no-archive", "-i", "de_DE", "-f", "UTF-8",
                        os.path.join(cls.dir.name, "de_DE.UTF-8")], check=True, capture_output=True, timeout=120)

    def page(self, program):
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
        env["LOCPATH"] = self.dir.name
        env["SDL_VIDEODRIVER"] = "dummy"
        p = subprocess.run(["help2man", "-L", "de_DE.UTF-8", "-N", program], env=env, capture_output=True,
                           timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn(b"locale", p.stderr, "the made locale was not taken")
        return p.stdout.decode("utf-8")

    def test_a_page_with_synopsis_and_version(self):
        for program in (VINTREL, KORVANE, PAGOMIR):
            name = os.path.basename(program)
            with self.subTest(name):
                page = self.page(program)
                header = re.search(r'^\.TH (\S+) "1" "[^"]*" "([^"]*)"', page, re.M)
                self.assertIsNotNone(header, page)
                self.assertEqual(header.group(1), name.upper())
                self.assertRegex(header.group(2), r"\A%s 1\.00 \([0-3][0-9]\.[01][0-9]\.20[0-9][0-9]\)\Z" % name)
                synopsis = re.search(r"^\.SH ÜBERSICHT\n(.*?)^\.SH ", page, re.M | re.S)
                self.assertIsNotNone(synopsis, page)
                forms = re.findall(r"^\.B (\S+)\n\\fI\\,(.*?)\\/\\fR$", synopsis.group(1), re.M)
                self.assertEqual(forms, [(name, TEMPLATES[name]), (name, "?"), (name, "--help"),
                                         (name, "--version")])
                self.assertRegex(page, r"(?m)^\.SH OPTIONEN\n\.TP\n\?\n")
                self.assertRegex(page, r'(?m)^\.SS "Rückgabewerte:"\n\.TP\n0\n')
                self.assertIn("Siehe »man %s«." % name, page)


if __name__ == "__main__":
    e2e.main()
