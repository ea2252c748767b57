"""How the end-to-end scripts start and end under ctest: the program under
test from the command line, and a return code that tells ctest what became
of the cases run (tests/CMakeLists.txt runs each case on its own)."""
import os
import sys
import unittest

# ctest's SKIP_RETURN_CODE for the scripts' tests.
SKIPPED = 77


def program(variable):
    """The program under test: $variable when set, else the first argument
    (taken off the command line, which then names the cases to run)."""
    return os.environ.get(variable) or sys.argv.pop(1)


def main(argv=None, verbosity=1):
    """Runs the script's cases, all or those named in argv (Class.test_case),
    and exits 1 when one failed, 77 when none failed and one was skipped, 0
    when all passed."""
    result = unittest.main(argv=argv, exit=False, verbosity=verbosity).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)


def help_entries(text):
    """The list entries of a --help text (ISO-8859-1 bytes) as a dict: each
    tag, indented by two columns, with its explanation unwrapped from the
    lines indented by twenty that follow it."""
    found, tag = {}, None
    for line in text.decode("latin-1").split("\n"):
        if tag is not None and line.startswith(" " * 20):
            found[tag] = (found[tag] + " " + line.strip()).strip()
        elif line.startswith("  ") and not line.startswith("   "):
            tag, _, rest = line[2:].partition("  ")
            found[tag] = rest.strip()
        else:
            tag = None
    return found
