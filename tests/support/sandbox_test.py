"""The sleep reading of the Python tests, from recorded /proc readings: the
same on every kernel, whatever its wchan says."""
import unittest

import sandbox

POLL = "7 0x7ffd5e6a0e10 0x2 0xffffffff 0x0 0x0 0x0 0x7ffd5e6a0d58 0x7f0a8e91ab4f"


class SleepsInWait(unittest.TestCase):
    def test_recorded_readings(self):
        cases = [
            ("poll", "4242 (Pagomir) S 1 4242", POLL, "x86_64", True),
            ("epoll_pwait", "4242 (a) b) S 1 4242", "281 0x4 0x0", "x86_64", True),
            ("ppoll on arm", "4242 (Pagomir) S 1 4242", "73 0x1 0x0", "aarch64", True),
            ("a write", "4242 (Pagomir) S 1 4242", "1 0x1 0x0", "x86_64", False),
            ("running", "4242 (Pagomir) R 1 4242", "running", "x86_64", False),
            ("poll but stopped", "4242 (Pagomir) T 1 4242", POLL, "x86_64", False),
            ("between states", "", "", "x86_64", False),
        ]
        for what, stat, syscall, machine, expected in cases:
            with self.subTest(what):
                self.assertEqual(sandbox.sleeps_in_wait(stat, syscall, machine), expected)


if __name__ == "__main__":
    unittest.main()
