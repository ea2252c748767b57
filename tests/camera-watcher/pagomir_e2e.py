#!/usr/bin/env python3
"""Pagomir as a user meets it: the built program in a private mount namespace,
where the test mounts tmpfs on directories named like the camera's card and
reads the program's output while it runs.

usage: pagomir_e2e.py [--shim SHIM] [--preload SHIM] PATH-TO-PAGOMIR [unittest options]

--preload runs Pagomir with that library in LD_PRELOAD (the test's slowing
shim for mount-table reads). --shim names that shim for the cases that make
the table unreadable with it (skipped without). Needs sandbox.py and e2e.py
from tests/support on PYTHONPATH.

Each step changes the world only once the program is back asleep in its wait
and has written exactly the bytes the step expects: a line alone does not
say that the pass that wrote it has finished looking at the mount table.
"""
import argparse
import ctypes
import errno
import fcntl
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import e2e
import sandbox

BANNER = b"DosListe \xfcberwachen, CTRL-C zum Beenden\n"
PASS = b"--- DosList notify signal !\n"
ATTACHED = b"    Kamera angesteckt\n"
REMOVED = b"    Kamera entfernt\n"
NO_NAME = b"FEHLER: Name des Ger\xe4ts fehlt !\n"
NOT_FOUND = b"Objekt nicht gefunden\n"
NO_STORE = b"Nicht gen\xfcgend Speicher\n"
VERSION = b"\0$VER: Pagomir 1.00 (29.11.2025)\0"

PROGRAM = None  # set from the command line
PRELOAD = None
SHIM = None
ROOT = None  # the test's own directory, with the mount points below it
MEDIA = BACKUP = OTHER = None
TABLE = None  # the test's own look at the mount table
OUTSIDER = None  # a process left in the namespace the test came from
OUTSIDE = None  # its mount point there

# The outsider: removes its mount point there when the test asks.
_OUTSIDER = r"""
import ctypes, os, sys
point = sys.argv[1]
sys.stdin.readline()
if ctypes.CDLL(None).umount2(point.encode(), 0) != 0:
    sys.exit("umount " + point + " failed")
os.rmdir(point)
print("removed", flush=True)
"""


class MountTable:
    """The mount table of the test's namespace as the test sees it, so that
    a failed step can say whether the table changed while it ran: the kernel
    marks a descriptor of /proc/self/mountinfo with POLLPRI once for any
    number of changes since that descriptor last looked."""

    def __init__(self):
        self.file = open("/proc/self/mountinfo", "rb")
        self.poller = select.poll()
        self.poller.register(self.file, select.POLLPRI)
        self.moved()

    def moved(self):
        """True when the table changed since the last call."""
        return any(events & select.POLLPRI for _, events in self.poller.poll(0))

    @staticmethod
    def lines():
        with open("/proc/self/mountinfo", "rb") as f:
            return set(f.read().splitlines())

    def close(self):
        self.file.close()


def detach_other_mounts(*needed):
    """Detaches every mount of the test's namespace that none of the needed
    paths lies on. The namespace starts as a copy of the one the test came
    from, and the kernel takes a copied mount away when its mount point is
    removed out there (another program's temporary mount whose directory it
    deletes afterwards, say): a change of the table Pagomir watches that no
    step made, which it rightly reports as one more pass."""
    needed = [os.path.realpath(p) for p in needed]

    def on_path(point):
        return any(p == point or p.startswith(point.rstrip("/") + "/") for p in needed)
    with open("/proc/self/mountinfo") as f:
        points = [sandbox.unescape(line.split()[4]) for line in f]
    for point in reversed(points):  # the later mounts, the ones on top, first
        if point != "/" and not on_path(point):
            _libc.umount2(point.encode(), MNT_DETACH)  # fails where one went with its parent


def setUpModule():
    global ROOT, MEDIA, BACKUP, OTHER, TABLE, OUTSIDER, OUTSIDE
    # A namespace to come from, with a mount in it that the test's own
    # namespace starts with a copy of, and a process that stays there.
    sandbox.enter_mount_namespace()
    outside = tempfile.mkdtemp(prefix="pagomir-e2e-outside-")
    unittest.addModuleCleanup(sandbox.remove_tree, outside)
    OUTSIDE = os.path.join(outside, "card")
    os.mkdir(OUTSIDE)
    sandbox.mount_tmpfs(OUTSIDE, "outside")
    OUTSIDER = subprocess.Popen([sys.executable, "-c", _OUTSIDER, OUTSIDE], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, preexec_fn=sandbox.child_setup())
    unittest.addModuleCleanup(sandbox.end_process, OUTSIDER, signal.SIGKILL)
    sandbox.enter_mount_namespace()
    detach_other_mounts(tempfile.gettempdir(), os.getcwd(), PROGRAM, PRELOAD or PROGRAM, sys.executable,
                        __file__, sandbox.__file__, "/proc", "/dev/null", "/dev/ptmx", "/dev/pts/ptmx", "/usr",
                        "/lib", "/lib64", "/bin", "/etc")
    TABLE = MountTable()
    unittest.addModuleCleanup(TABLE.close)
    ROOT = tempfile.mkdtemp(prefix="pagomir-e2e-")
    unittest.addModuleCleanup(sandbox.remove_tree, ROOT)
    MEDIA = os.path.join(ROOT, "media", "EOS_DIGITAL")
    BACKUP = os.path.join(ROOT, "backup", "EOS_DIGITAL")
    OTHER = os.path.join(ROOT, "other")
    for d in (MEDIA, BACKUP, OTHER):
        os.makedirs(d)


class Pagomir:
    """One running Pagomir; ended by the test's cleanup whatever happens."""

    def __init__(self, test, *args, limit=None, env=None, preload=None, terminal=None):
        """limit: run in the child before the program (a change to its resource
        limits, a descriptor closed); env: more of the environment; preload: a
        library in LD_PRELOAD instead of --preload's; terminal: the (master,
        slave) of a pseudo-terminal to write to instead of a pipe."""
        env = dict(os.environ, LC_ALL="C", **(env or {}))  # the program's own bytes, not UTF-8
        env.pop("LD_PRELOAD", None)
        if preload or PRELOAD:
            env["LD_PRELOAD"] = preload or PRELOAD
        self.test = test
        self.seen = b""
        setup = sandbox.child_setup()

        def start():
            setup()
            if limit:
                limit()
        self.proc = subprocess.Popen([PROGRAM, *args], stdin=subprocess.DEVNULL,
                                     stdout=terminal[1] if terminal else subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, preexec_fn=start)
        test.addCleanup(sandbox.end_process, self.proc, signal.SIGKILL)
        self.fd = terminal[0] if terminal else self.proc.stdout.fileno()

    def read(self, n, step):
        """Up to n bytes: fewer when the program ends, or sleeps in its wait
        with nothing more written (then it has nothing more to say)."""
        got = b""
        end = time.monotonic() + sandbox.PATIENCE
        while len(got) < n and time.monotonic() < end:
            asleep = sandbox.asleep_in_wait(self.proc.pid)  # before looking: all it wrote is in the pipe
            if not select.select([self.fd], [], [], 0.02)[0]:
                if asleep:
                    break
                continue
            chunk = os.read(self.fd, n - len(got))
            if not chunk:
                break
            got += chunk
        self.seen += got
        return got

    def more(self):
        """What the program has written beyond what was read, without waiting."""
        extra = b""
        while select.select([self.fd], [], [], 0)[0]:
            chunk = os.read(self.fd, 4096)
            if not chunk:
                break
            extra += chunk
        self.seen += extra
        return extra

    def expect(self, what, step):
        """The program writes exactly `what` and goes back to its wait."""
        got = self.read(len(what), step)
        self.test.assertEqual(got, what, "%s; whole output so far: %r" % (step, self.seen))
        sandbox.wait_asleep(self.proc, "the program asleep again after: " + step)
        self.test.assertEqual(self.more(), b"", "%s: more than expected; whole output: %r" % (step, self.seen))

    def end(self, sig, rc, step):
        """Sends the break (if any); nothing more is written, the return code is rc."""
        if sig:
            self.proc.send_signal(sig)
        try:
            out, err = self.proc.communicate(timeout=sandbox.PATIENCE)
        except subprocess.TimeoutExpired:
            self.test.fail(step + ": the program did not end")
        self.seen += out
        self.test.assertEqual(out, b"", "%s: more output; whole output: %r" % (step, self.seen))
        self.test.assertEqual(err, b"", step + ": error output")
        self.test.assertEqual(self.proc.returncode, rc, step + ": return code")

    def while_stopped(self, *changes):
        """Makes the changes while the program cannot run: they reach it as one wake-up."""
        self.proc.send_signal(signal.SIGSTOP)
        os.waitpid(self.proc.pid, os.WUNTRACED)  # returns once it is stopped
        try:
            for change in changes:
                change()
        finally:
            self.proc.send_signal(signal.SIGCONT)


def mount(path):
    return lambda: sandbox.mount_tmpfs(path, "card")


def umount(path):
    return lambda: sandbox.unmount(path)


_libc = ctypes.CDLL(None, use_errno=True)
MS_BIND = 4096
MS_MOVE = 8192
MNT_DETACH = 2
F_SETPIPE_SZ = 1031


def _call(what, rc):
    if rc != 0:
        err = ctypes.get_errno()
        raise OSError(err, "%s: %s" % (what, os.strerror(err)))


def bind(source, target):
    return lambda: _call("bind " + source, _libc.mount(source.encode(), target.encode(), None, MS_BIND, None))


def move(source, target):
    return lambda: _call("move " + source, _libc.mount(source.encode(), target.encode(), None, MS_MOVE, None))


def umount_lazily(path):
    return lambda: _call("umount -l " + path, _libc.umount2(path.encode(), MNT_DETACH))


def directory(*parts):
    path = os.path.join(ROOT, *parts)
    os.makedirs(path, exist_ok=True)
    return path


def descriptors(pid):
    """One more than the highest descriptor the process holds."""
    return 1 + max(int(fd) for fd in os.listdir("/proc/%d/fd" % pid))


def unread(fd):
    """Bytes in the pipe that nobody has read yet."""
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), "little")


def file_flags(pid, fd):
    """The file status flags of a descriptor of the process."""
    with open("/proc/%d/fdinfo/%d" % (pid, fd)) as f:
        for line in f:
            if line.startswith("flags:"):
                return int(line.split()[1], 8)


def written(pid):
    """Bytes the process has written, to whatever descriptor."""
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("wchar:"):
                return int(line.split()[1])


def breaks_taken(pid):
    """True when no break sent to the process is still waiting to be taken."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16):
                return False
    return True


class Watching(unittest.TestCase):
    def setUp(self):
        # Whatever a case leaves mounted is gone before the next one.
        self.addCleanup(lambda: [sandbox.unmount(p) for p in sandbox.mounts_under(ROOT)])

    def play(self, w, steps):
        """Steps of (what, change, expected output): each change is made once
        the program has told the previous one and sleeps again."""
        for what, change, expected in steps:
            TABLE.moved()
            before = MountTable.lines()
            change()
            try:
                w.expect(expected, what)
            except AssertionError as e:
                # Whether the kernel's table changed during the step tells a
                # pass the program made up from one the world asked for.
                moved = TABLE.moved()
                now = MountTable.lines()
                raise AssertionError("%s\nthe mount table %s during the step; lines gone: %r; lines new: %r"
                                     % (e, "changed" if moved else "did not change", sorted(before - now),
                                        sorted(now - before))) from None

    def test_story(self):
        """attach, unrelated mount, a second volume of the name, detach both, break F, Ctrl-C"""
        w = Pagomir(self, "EOS_DIGITAL")
        w.expect(BANNER, "start")
        self.play(w, [
            ("card mounted", mount(MEDIA), PASS + ATTACHED),
            ("unrelated mount", mount(OTHER), PASS),
            ("second volume of the same name", mount(BACKUP), PASS),
            ("one of the two volumes gone", umount(MEDIA), PASS),
            ("last volume of the name gone", umount(BACKUP), PASS + REMOVED),
            ("unrelated unmount", umount(OTHER), PASS),
            ("break F", lambda: w.proc.send_signal(signal.SIGUSR1), PASS),
            ("card mounted again", mount(MEDIA), PASS + ATTACHED),
        ])
        w.end(signal.SIGINT, 0, "Ctrl-C")

    def test_mount_point_removed_outside(self):
        """a copied mount whose directory is removed outside the namespace: no change, no pass"""
        if sandbox.mounts_under(OUTSIDE):
            self.skipTest("a namespace of a user may not detach the copied mount")
        w = Pagomir(self, "EOS_DIGITAL")
        w.expect(BANNER, "start")
        OUTSIDER.stdin.write(b"\n")
        OUTSIDER.stdin.flush()
        self.assertEqual(OUTSIDER.stdout.readline(), b"removed\n", "the mount point removed outside")
        w.expect(b"", "a mount point removed outside")
        self.play(w, [("break F", lambda: w.proc.send_signal(signal.SIGUSR1), PASS)])
        w.end(signal.SIGINT, 0, "Ctrl-C")

    def test_other_case_and_colon(self):
        """name in another case with a colon; already mounted at start: told at the next change"""
        mount(MEDIA)()
        w = Pagomir(self, "eos_digital:")
        w.expect(BANNER, "start")
        self.play(w, [
            ("first change after the start", mount(OTHER), PASS + ATTACHED),
            ("card unmounted", umount(MEDIA), PASS + REMOVED),
        ])
        w.end(signal.SIGTERM, 0, "SIGTERM")

    def test_name_with_a_blank(self):
        """a mount point with a blank, which the mount table escapes: the name as in the directory"""
        spaced = os.path.join(ROOT, "media", "EOS DIGITAL")
        os.makedirs(spaced, exist_ok=True)
        w = Pagomir(self, "EOS DIGITAL")
        w.expect(BANNER, "start")
        self.play(w, [
            ("the other card mounted", mount(MEDIA), PASS),
            ("card with the blank mounted", mount(spaced), PASS + ATTACHED),
            ("card with the blank unmounted", umount(spaced), PASS + REMOVED),
        ])
        w.end(signal.SIGINT, 0, "Ctrl-C")

    def test_device_name_is_no_volume(self):
        """the card's device name is never a volume"""
        w = Pagomir(self, "card")
        w.expect(BANNER, "start")
        self.play(w, [("card mounted from the device 'card'", mount(MEDIA), PASS)])
        w.end(signal.SIGHUP, 0, "SIGHUP")

    def test_change_with_break(self):
        """a mount and Ctrl-C together: the pass's lines, then the end"""
        w = Pagomir(self, "EOS_DIGITAL")
        w.expect(BANNER, "start")
        mount(MEDIA)()
        w.proc.send_signal(signal.SIGINT)
        self.assertEqual(w.read(len(PASS + ATTACHED), "mount with Ctrl-C"), PASS + ATTACHED, w.seen)
        w.end(None, 0, "Ctrl-C")

    def test_merged_changes(self):
        """several changes while the program is stopped: one pass, the state now against the last report"""
        w = Pagomir(self, "EOS_DIGITAL")
        w.expect(BANNER, "start")
        self.play(w, [
            ("card mounted", mount(MEDIA), PASS + ATTACHED),
            ("card unplugged and plugged again",
             lambda: w.while_stopped(umount(MEDIA), mount(MEDIA)), PASS),
            ("three mounts in one wake-up",
             lambda: w.while_stopped(mount(OTHER), mount(BACKUP), umount(OTHER)), PASS),
            ("both volumes gone in one wake-up",
             lambda: w.while_stopped(umount(MEDIA), umount(BACKUP)), PASS + REMOVED),
            ("attached and gone again in one wake-up",
             lambda: w.while_stopped(mount(MEDIA), umount(MEDIA)), PASS),
        ])
        w.end(signal.SIGINT, 0, "Ctrl-C")

    def test_break_before_anything(self):
        """Ctrl-C before any change: the banner only"""
        w = Pagomir(self, "EOS_DIGITAL")
        w.expect(BANNER, "start")
        w.end(signal.SIGINT, 0, "Ctrl-C")

    def test_command_lines_that_do_not_fit(self):
        """every command line that does not fit NAME/A: the error line alone, no banner, 10"""
        rows = [
            ("no name", []),
            ("two names", ["EOS_DIGITAL", "SECOND"]),
            ("keyword without its value", ["NAME"]),
            ("keyword and a second name", ["NAME=EOS_DIGITAL", "SECOND"]),
            ("empty query line", ["?"]),
            ("--help and a name", ["--help", "EOS_DIGITAL"]),
        ]
        for what, args in rows:
            with self.subTest(what):
                w = Pagomir(self, *args)
                expected = (b"NAME/A: " if args == ["?"] else b"") + NO_NAME
                self.assertEqual(w.read(len(expected), what), expected)
                w.end(None, 10, what)

    def test_mount_situations_of_desktops(self):
        """escaped names, move, stacked, lazy unmount of a parent, bind of a card's folder"""
        odd = [("blank", "EOS DIGITAL"), ("tab", "EOS\tDIGITAL"), ("backslash", "EOS\\DIGITAL"),
               ("escape lookalike", "EOS\\040DIGITAL")]
        for what, name in odd:
            with self.subTest(what):
                card = directory("media", what, name)
                w = Pagomir(self, name)
                w.expect(BANNER, "start")
                self.play(w, [
                    ("card mounted on " + repr(card), mount(card), PASS + ATTACHED),
                    ("an unrelated mount", mount(OTHER), PASS),
                    ("card unmounted", umount(card), PASS + REMOVED),
                ])
                w.end(signal.SIGTERM, 0, "SIGTERM")
                umount(OTHER)()
        with self.subTest("a blank is no escape"):
            card = directory("media", "blank2", "EOS DIGITAL")
            w = Pagomir(self, "EOS\\040DIGITAL")
            w.expect(BANNER, "start")
            self.play(w, [("card with a blank in its name", mount(card), PASS)])
            w.end(signal.SIGTERM, 0, "SIGTERM")
            umount(card)()

        staging = directory("staging", "card")
        parent = directory("parent")
        photos = directory("photos")
        w = Pagomir(self, "EOS_DIGITAL")
        w.expect(BANNER, "start")

        def card_in_parent():
            sandbox.mount_tmpfs(parent, "disk")
            os.makedirs(os.path.join(parent, "EOS_DIGITAL"))
        self.play(w, [
            ("mounted elsewhere first", mount(staging), PASS),
            ("moved to where the name is", move(staging, MEDIA), PASS + ATTACHED),
            ("moved away again", move(MEDIA, staging), PASS + REMOVED),
            ("moved back", move(staging, MEDIA), PASS + ATTACHED),
            ("a second card stacked on the first", mount(MEDIA), PASS),
            ("the top one unmounted", umount(MEDIA), PASS),
            ("a folder of the card bound elsewhere", lambda: (os.makedirs(os.path.join(MEDIA, "DCIM")),
                                                              bind(os.path.join(MEDIA, "DCIM"), photos)()), PASS),
            ("the card unmounted, its folder still bound", umount(MEDIA), PASS + REMOVED),
            ("the bound folder unmounted", umount(photos), PASS),
            ("a parent mounted", card_in_parent, PASS),
            ("the card mounted inside it", mount(os.path.join(parent, "EOS_DIGITAL")), PASS + ATTACHED),
            ("the parent unmounted lazily", umount_lazily(parent), PASS + REMOVED),
        ])
        w.end(signal.SIGINT, 0, "Ctrl-C")

    def test_stalled_reader(self):
        """a reader that stops reading: Ctrl-C still ends the program, with 0 and whole lines"""
        w = Pagomir(self, "EOS_DIGITAL")
        fcntl.fcntl(w.fd, F_SETPIPE_SZ, 4096)
        w.expect(BANNER, "start")
        self.play(w, [("a pass the reader still takes", lambda: w.proc.send_signal(signal.SIGUSR1), PASS)])
        # The reader stops: its pipe fills up to the last byte.
        filler = os.open("/proc/%d/fd/1" % w.proc.pid, os.O_WRONLY | os.O_NONBLOCK)
        try:
            filled = 0
            while True:
                try:
                    filled += os.write(filler, b"x")
                except BlockingIOError:
                    if unread(w.fd) == 4096:
                        break
        finally:
            os.close(filler)
        # Break F: a pass whose first line the pipe cannot take. The program
        # takes the break and sleeps: in the kernel's pipe_write it would be
        # deaf to every break, in poll it waits for the reader and the breaks.
        w.proc.send_signal(signal.SIGUSR1)
        sandbox.wait_until("break F taken, the program asleep in poll (not in pipe_write)",
                           lambda: breaks_taken(w.proc.pid) and sandbox.asleep_in_wait(w.proc.pid))
        w.proc.send_signal(signal.SIGTERM)
        try:
            rc = w.proc.wait(sandbox.PATIENCE)
        except subprocess.TimeoutExpired:
            self.fail("SIGTERM did not end a program whose reader stalled")
        self.assertEqual(rc, 0)
        self.assertEqual(w.proc.stdout.read(), b"x" * filled, "the line that did not fit is left out whole")

    def test_stalled_terminal(self):
        """a terminal whose reader has stopped: SIGTERM still ends the program, with 0 and whole lines"""
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        try:
            w = Pagomir(self, "EOS_DIGITAL", terminal=(master, slave))
        finally:
            os.close(slave)
        tty = lambda text: text.replace(b"\n", b"\r\n")  # the terminal's own line ends
        w.expect(tty(BANNER), "start")
        self.play(w, [("a pass the reader still takes", lambda: w.proc.send_signal(signal.SIGUSR1), tty(PASS))])
        # The reader stops: the terminal fills up to the last byte it takes.
        # What it took goes on to the master's input queue (4095 bytes at
        # most) as it goes; once that is full, the room stays as it is.
        filler = os.open("/proc/%d/fd/1" % w.proc.pid, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        filled = 0

        def fill():
            nonlocal filled
            while True:
                try:
                    filled += os.write(filler, b"x" * 4096)
                except BlockingIOError:
                    return True
        try:
            fill()
            sandbox.wait_until("the master's input queue full", lambda: unread(master) >= 4095)
            fill()
        finally:
            os.close(filler)
        # Break F: a pass whose first line the terminal cannot take. In the
        # terminal's n_tty_write the program would be deaf to every break; in
        # poll it waits for the reader and the breaks together.
        w.proc.send_signal(signal.SIGUSR1)
        sandbox.wait_until("break F taken, the program asleep in poll (not in n_tty_write)",
                           lambda: breaks_taken(w.proc.pid) and sandbox.asleep_in_wait(w.proc.pid))
        self.assertEqual(file_flags(w.proc.pid, 1) & os.O_NONBLOCK, 0,
                         "the descriptor it shares with whoever started it is left blocking")
        start = time.monotonic()
        w.proc.send_signal(signal.SIGTERM)
        try:
            rc = w.proc.wait(sandbox.PATIENCE)
        except subprocess.TimeoutExpired:
            self.fail("SIGTERM did not end a program whose terminal stalled")
        took = time.monotonic() - start
        sys.stderr.write("\n  SIGTERM to the end of a program whose terminal stalled: %.1f ms\n" % (took * 1000))
        self.assertEqual(rc, 0)
        rest = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError as e:  # EIO: the terminal has no writer left
                if e.errno != errno.EIO:
                    raise
                break
            if not chunk:
                break
            rest += chunk
        self.assertEqual(rest, b"x" * filled, "the line that did not fit is left out whole")

    def test_standard_descriptor_closed(self):
        """started with 0, 1 or 2 closed: that one is /dev/null, and the program watches as usual"""
        for fd in (0, 1, 2):
            with self.subTest(fd=fd):
                w = Pagomir(self, "EOS_DIGITAL", limit=lambda fd=fd: os.close(fd))
                pid = w.proc.pid
                everything = BANNER + PASS + ATTACHED + PASS + REMOVED
                if fd == 1:
                    # Its lines go to /dev/null: what it writes, it writes there.
                    expected = [len(BANNER), len(BANNER + PASS + ATTACHED), len(everything)]
                    changes = [lambda: None, mount(MEDIA), umount(MEDIA)]
                    for change, total in zip(changes, expected):
                        change()
                        sandbox.wait_until("%d bytes written, the program asleep" % total,
                                           lambda: written(pid) == total and sandbox.asleep_in_wait(pid))
                else:
                    w.expect(BANNER, "start")
                    self.play(w, [("card mounted", mount(MEDIA), PASS + ATTACHED),
                                  ("card unmounted", umount(MEDIA), PASS + REMOVED)])
                self.assertEqual(os.readlink("/proc/%d/fd/%d" % (pid, fd)), "/dev/null")
                self.assertEqual(written(pid), len(everything), "nothing written elsewhere")
                w.end(signal.SIGTERM, 0, "SIGTERM")

    def test_reader_gone_while_watching(self):
        """its reader gone, SIGPIPE ignored (as under a service manager): the first lost line ends it, 10"""
        w = Pagomir(self, "EOS_DIGITAL", limit=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        w.expect(BANNER, "start")
        w.proc.stdout.close()
        mount(MEDIA)()
        try:
            _, err = w.proc.communicate(timeout=sandbox.PATIENCE)
        except subprocess.TimeoutExpired:
            self.fail("still watching with its output lost")
        self.assertEqual(err, b"Pagomir: Ausgabe nicht m\xf6glich: Der Leser hat die Ausgabe geschlossen\n")
        self.assertEqual(w.proc.returncode, 10)

    def test_empty_source(self):
        """a card mounted with an empty source: named by its mount point, never by its filesystem's type"""
        by_name = Pagomir(self, "EOS_DIGITAL")
        by_type = Pagomir(self, "tmpfs")
        for w in (by_name, by_type):
            w.expect(BANNER, "start")
        for what, change, told in (("card mounted with an empty source", lambda: sandbox.mount_tmpfs(MEDIA, ""),
                                    ATTACHED),
                                   ("card unmounted", umount(MEDIA), REMOVED)):
            change()
            by_name.expect(PASS + told, what)
            by_type.expect(PASS, what + ", watched under the type's name")
        for w in (by_name, by_type):
            w.end(signal.SIGTERM, 0, "SIGTERM")

    def test_unreadable_mount_table(self):
        """a mount table that cannot be read counts as the one last read, never as an empty one"""
        mount(MEDIA)()
        w = Pagomir(self, "EOS_DIGITAL")
        w.expect(BANNER, "start")
        pid = w.proc.pid
        self.play(w, [("first change", mount(OTHER), PASS + ATTACHED)])
        # No descriptor left to open the table with.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (descriptors(pid), 1024))
        self.play(w, [
            ("unrelated unmount, table unreadable", umount(OTHER), PASS),
            ("break F, table unreadable", lambda: w.proc.send_signal(signal.SIGUSR1), PASS),
            ("card unmounted, table unreadable: the last reading still has it", umount(MEDIA), PASS),
        ])
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (1024, 1024))
        self.play(w, [("break F, table readable again", lambda: w.proc.send_signal(signal.SIGUSR1),
                       PASS + REMOVED)])
        w.end(signal.SIGTERM, 0, "SIGTERM")

    def test_mount_table_unreadable_from_the_start(self):
        """the very first reading fails: the fault text, no banner, 10"""
        w = Pagomir(self, "EOS_DIGITAL")
        w.expect(BANNER, "start")
        watching = descriptors(w.proc.pid)  # what it holds while it watches
        w.end(signal.SIGTERM, 0, "SIGTERM")
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (watching, 1024))
        w = Pagomir(self, "EOS_DIGITAL", limit=limit)
        self.assertEqual(w.read(len(NO_STORE), "start"), NO_STORE)
        w.end(None, 10, "fault")
        if not SHIM:
            self.skipTest("no shim to make the table unreadable with (--shim)")
        # The kernel gives no table: every read of it fails with the error.
        for err, text in ((errno.EIO, b"Datentr\xe4ger nicht lesbar\n"), (errno.EACCES, b"Lesen nicht erlaubt\n"),
                          (errno.ENOMEM, NO_STORE)):
            with self.subTest(errno.errorcode[err]):
                w = Pagomir(self, "EOS_DIGITAL", preload=SHIM,
                            env={"MOUNTINFO_READ_ERRNO": str(err), "SLOW_MOUNTINFO_MS": "0"})
                self.assertEqual(w.read(len(text), "start"), text)
                w.end(None, 10, "fault")

    def test_help_and_version_alone(self):
        """--help and --version as the only argument: answered, 0"""
        w = Pagomir(self, "--help")
        out = w.read(1 << 16, "--help")
        w.end(None, 0, "--help")
        self.assertEqual(out.split(b"\n")[:4], [b"Aufruf: Pagomir NAME/A", b"  oder: Pagomir ?",
                                                b"  oder: Pagomir --help", b"  oder: Pagomir --version"])
        entries = e2e.help_entries(out)
        self.assertTrue(entries["NAME"].startswith("der Name des Datentr\xe4gers"), entries)
        self.assertTrue(entries["NAME"].endswith(" /A: muss angegeben werden."), entries)
        for tag in ("?", "--help", "--version", "0", "10", "20"):
            self.assertIn(tag, entries)
        self.assertTrue(out.endswith(b"\n\nSiehe \xbbman Pagomir\xab.\n"), out)

        expected = b"Pagomir 1.00 (29.11.2025)\n"
        w = Pagomir(self, "--version")
        self.assertEqual(w.read(len(expected) + 1, "--version"), expected)
        w.end(None, 0, "--version")

    def test_version_tag(self):
        """the version tag behind a NUL in the program file"""
        with open(PROGRAM, "rb") as f:
            self.assertIn(VERSION, f.read())

    def test_no_mount_table(self):
        """no mount table to watch: the fault text, no banner, 10"""
        try:
            sandbox.mount_tmpfs("/proc", "empty")
        except OSError as e:
            self.skipTest("cannot hide /proc here (%s)" % e)
        self.addCleanup(sandbox.unmount, "/proc")
        w = Pagomir(self, "EOS_DIGITAL")
        self.assertEqual(w.read(len(NOT_FOUND), "start"), NOT_FOUND)
        w.end(None, 10, "fault")


def main():
    global PROGRAM, PRELOAD, SHIM
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--preload")
    parser.add_argument("--shim")
    parser.add_argument("program")
    opts, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(opts.program)
    PRELOAD = opts.preload and os.path.abspath(opts.preload)
    SHIM = opts.shim and os.path.abspath(opts.shim)
    if PRELOAD and not os.path.isfile(PRELOAD):
        parser.error("no library to preload at " + PRELOAD)
    e2e.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
