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
