#!/usr/bin/env python3
"""The argument prompt of the built programs ("?" as the only argument): it
shows the template and waits for a line, from a pipe or a terminal. A break
while it waits ends the program at once, as a break anywhere else does:
Korvane and Pagomir with return code 0 and nothing printed beyond the
prompt; Vintrel, which never waits and so leaves the break signals as they
are, is ended by the signal itself.

usage: prompt_e2e.py VINTREL KORVANE PAGOMIR [unittest options]

Needs sandbox.py and e2e.py from tests/support on PYTHONPATH. Korvane runs
under SDL's dummy video driver.
"""
import errno
import fcntl
import os
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

import e2e
import sandbox

PROGRAMS = {}  # name: path, from the command line
TEMPLATES = {
    "Vintrel": b"DATEINAME/A: ",
    "Korvane": b"NAME/A,SQ=SCALEQUALITY/N: ",
    "Pagomir": b"NAME/A: ",
}
# The program that leaves its break signals alone ends by them.
KILLED_BY_BREAK = {"Vintrel"}

PAGOMIR_BANNER = b"DosListe \xfcberwachen, CTRL-C zum Beenden\n"
PAGOMIR_PASS = b"--- DosList notify signal !\n"


def environment():
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD", "LANG", "LANGUAGE")}
    env.update(LC_ALL="C", SDL_VIDEODRIVER="dummy")
    return env


def read_all(fd):
    """Everything the program wrote to fd until its last writer closed it
    (a terminal's master says EIO then)."""
    out = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            break
        if not chunk:
            break
        out += chunk
    return out


class Prompt:
    """One program at its prompt, its input a pipe the test holds (which it
    never writes unless asked) or a pseudo-terminal that is the program's
    controlling terminal. Ended and its descriptors closed by the test's
    cleanup whatever happens."""

    def __init__(self, test, name, terminal=False):
        self.test = test
        self.name = name
        setup = sandbox.child_setup()
        if terminal:
            self.master, slave = os.openpty()
            test.addCleanup(os.close, self.master)
            # No echo: what the master reads is the program's alone.
            attrs = termios.tcgetattr(slave)
            attrs[3] &= ~(termios.ECHO | termios.ECHOCTL)
            termios.tcsetattr(slave, termios.TCSANOW, attrs)

            def start():
                setup()
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            try:
                self.proc = subprocess.Popen([PROGRAMS[name], "?"], stdin=slave, stdout=slave,
                                             stderr=subprocess.PIPE, env=environment(), preexec_fn=start)
            finally:
                os.close(slave)
            self.input = self.output = self.master
        else:
            self.proc = subprocess.Popen([PROGRAMS[name], "?"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=environment(), preexec_fn=setup)
            self.input = self.proc.stdin.fileno()
            self.output = self.proc.stdout.fileno()
        test.addCleanup(sandbox.end_process, self.proc, signal.SIGKILL)
        self.seen = b""

    def expect(self, what, step):
        """The program writes exactly `what`, then sleeps in its wait with
        nothing more written."""
        end = time.monotonic() + sandbox.PATIENCE
        while len(self.seen) < len(what) and time.monotonic() < end:
            if self.proc.poll() is not None:
                break
            if select.select([self.output], [], [], 0.05)[0]:
                self.seen += os.read(self.output, len(what) - len(self.seen))
        self.test.assertEqual(self.seen, what, step)
        sandbox.wait_asleep(self.proc, "%s asleep in its wait after: %s" % (self.name, step))
        self.test.assertFalse(select.select([self.output], [], [], 0)[0],
                              "%s: more written than %r" % (step, what))

    def type(self, text):
        os.write(self.input, text)

    def ended(self, step):
        """Waits for the end; the return code, and what it wrote after the
        expected bytes (and on stderr)."""
        try:
            rc = self.proc.wait(sandbox.PATIENCE)
        except subprocess.TimeoutExpired:
            self.test.fail("%s still runs after: %s" % (self.name, step))
        return rc, read_all(self.output), self.proc.stderr.read()


class BreakAtThePrompt(unittest.TestCase):
    def assert_ends_by_break(self, p, sig, step):
        rc, more, err = p.ended(step)
        want = -sig if p.name in KILLED_BY_BREAK else 0
        self.assertEqual((rc, more, err), (want, b"", b""), step)

    def test_pipe_that_never_writes(self):
        """a pipe whose writer never writes: SIGINT, SIGTERM or SIGHUP ends each program at once"""
        for name in PROGRAMS:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                step = "%s ? from a silent pipe, then %s" % (name, sig.name)
                with self.subTest(step):
                    p = Prompt(self, name)
                    p.expect(TEMPLATES[name], step)
                    p.proc.send_signal(sig)
                    self.assert_ends_by_break(p, sig, step)

    def test_terminal(self):
        """on a terminal: Ctrl-C typed at the prompt, and each break signal sent, end each program at once"""
        for name in PROGRAMS:
            for sig, how in ((signal.SIGINT, "Ctrl-C typed"), (signal.SIGINT, "SIGINT"),
                             (signal.SIGTERM, "SIGTERM"), (signal.SIGHUP, "SIGHUP")):
                step = "%s ? on a terminal, then %s" % (name, how)
                with self.subTest(step):
                    p = Prompt(self, name, terminal=True)
                    p.expect(TEMPLATES[name], step)
                    if how == "Ctrl-C typed":
                        p.type(b"\x03")
                    else:
                        p.proc.send_signal(sig)
                    self.assert_ends_by_break(p, sig, step)

    def test_line_typed_after_a_wait(self):
        """the line still counts when it comes after the program has waited for it"""
        for terminal in (False, True):
            step = "Pagomir ? with the name typed later%s" % (" on a terminal" if terminal else "")
            with self.subTest(step):
                p = Prompt(self, "Pagomir", terminal=terminal)
                p.expect(TEMPLATES["Pagomir"], step)
                p.type(b"EOS_DIGITAL\n")
                banner = PAGOMIR_BANNER.replace(b"\n", b"\r\n") if terminal else PAGOMIR_BANNER
                p.expect(TEMPLATES["Pagomir"] + banner, step + ": watching")
                p.proc.send_signal(signal.SIGTERM)
                self.assert_ends_by_break(p, signal.SIGTERM, step)

    def test_break_f_stays_for_the_wait(self):
        """Ctrl-F at the prompt does not end Pagomir: it makes its pass once it watches"""
        step = "Pagomir ?, SIGUSR1, then the name"
        p = Prompt(self, "Pagomir")
        p.expect(TEMPLATES["Pagomir"], step)
        p.proc.send_signal(signal.SIGUSR1)
        sandbox.wait_until("the break taken in", lambda: not signal_pending(p.proc.pid, signal.SIGUSR1))
        sandbox.wait_asleep(p.proc, "Pagomir asleep at its prompt again")
        p.type(b"EOS_DIGITAL\n")
        p.expect(TEMPLATES["Pagomir"] + PAGOMIR_BANNER + PAGOMIR_PASS, step)
        p.proc.send_signal(signal.SIGTERM)
        self.assert_ends_by_break(p, signal.SIGTERM, step)


def signal_pending(pid, sig):
    """Whether sig waits, blocked, for the process to take it."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("ShdPnd:", "SigPnd:")) and int(line.split()[1], 16) & (1 << (sig - 1)):
                return True
    return False


if __name__ == "__main__":
    for name in ("Vintrel", "Korvane", "Pagomir"):
        PROGRAMS[name] = sys.argv.pop(1)
    e2e.main()
