#!/usr/bin/env python3
"""Korvane against decoders that misbehave, on a real X server (Xvfb) with a
window manager (openbox): every decoder runs in a decode process of its own,
under limits the kernel enforces, and the viewer survives it.

The misbehaving decoders are a gdk-pixbuf loader of the tests' own (built
beside the tests, installed for this test only through a loaders.cache
written here and GDK_PIXBUF_MODULE_FILE) and pictures that lie to the real
loaders, written here. Each run is watched from /proc while it lasts: the
peak resident memory (VmHWM) of the viewer and of each process it starts.
This test is their subreaper, so that a decode process the viewer leaves
behind comes to it, is seen and is ended. A run whose process grows past
GUARD is ended at once: a viewer without its wall would otherwise take the
machine's memory.

Arguments: Korvane, the test loader module, gdk-pixbuf-query-loaders and
the system's loader folder, then the case to run."""
import ctypes
import glob
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import e2e
import lying_pictures
import pictures
import sandbox
from viewer_window import BLUE, GREEN, RED, TITLE, WHITE, until

KORVANE = e2e.program("KORVANE")
LOADER = e2e.program("KORVANE_TEST_LOADER")
QUERY_LOADERS = e2e.program("GDK_PIXBUF_QUERY_LOADERS")
MODULE_DIR = e2e.program("GDK_PIXBUF_MODULE_DIR")

MIB = 1024 * 1024
BUDGET = 512 * MIB  # the viewer's and its decode process's memory
GUARD = 2048 * MIB  # a run past this is ended, and fails
# How long a process may stay after the viewer ended: the viewer ends its
# decode process with itself, so a bound against a hang, far above that.
LINGER = 5.0
# A decoder that spins ends by the CPU cap; the wait for it is only a bound
# against a hang, far above any cap meant for a picture.
SPIN_PATIENCE = 150.0

CANNOT_OPEN = b"Kann Datei <%s> nicht laden !\nBild <%s> kann nicht geladen werden\n"
NO_LAYOUT = b"Kann Bild nicht layouten\nBild <%s> kann nicht geladen werden\n"

PR_SET_CHILD_SUBREAPER = 36
ENV = {}
WORK = None


def refusals(path):
    """The viewer's lines for a picture it cannot show: either of them, by
    whether the decoder failed before or after it told the size."""
    name = path.encode()
    return (CANNOT_OPEN.replace(b"%s", name), NO_LAYOUT.replace(b"%s", name))


# --- the X screen ----------------------------------------------------------

def x(*cmd, check=True):
    p = subprocess.run(list(cmd), env=ENV, stdin=subprocess.DEVNULL, capture_output=True, timeout=sandbox.PATIENCE)
    if check and p.returncode != 0:
        raise AssertionError("%s failed: %s" % (cmd, p.stderr.decode(errors="replace")))
    return p.stdout


def windows():
    out = x("xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE, check=False)
    return [i.decode() for i in out.split()]


def window_pixels(window, points):
    """The colours at points of the window's inner area."""
    info = x("xwininfo", "-id", window).decode()
    ax = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    ay = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    data = x("import", "-window", "root", "-depth", "8", "ppm:-")
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w = int(m.group(1))
    pixels = data[m.end():]
    return [tuple(pixels[((ay + py) * w + ax + px) * 3:((ay + py) * w + ax + px) * 3 + 3]) for px, py in points]


# --- processes and their memory ----------------------------------------------

def children(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
    except (OSError, ValueError):
        pass  # it, or one of its threads, has just ended
    return found


def descendants(pid):
    found = []
    for child in children(pid):
        found += [child] + descendants(child)
    return found


def memory(pid):
    """(VmHWM, VmRSS) in bytes, or None for a process gone or a zombie."""
    try:
        with open("/proc/%d/status" % pid) as f:
            text = f.read()
    except OSError:
        return None
    hwm = re.search(r"^VmHWM:\s+(\d+) kB", text, re.M)
    rss = re.search(r"^VmRSS:\s+(\d+) kB", text, re.M)
    return (int(hwm.group(1)) * 1024, int(rss.group(1)) * 1024) if hwm and rss else None


def parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def holds(pid, path):
    """Whether the process has the file open."""
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                return True
        except OSError:
            pass
    return False


def alive(pid):
    """Whether the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Run:
    """One Korvane on one picture, watched by a thread of its own until it
    ends: `rc`, `out`, `err`, the peak memory of the viewer (`viewer_peak`)
    and of each process it started (`peaks`, by pid), and `guarded` when a
    process grew past GUARD and the run was ended for it.

    A decode process is one of those that was seen holding the picture file
    open, and that is no ancestor of another such: whatever serves it (a
    parent that forks the decode processes, and passes the file on) is not
    counted as one."""

    def __init__(self, test, picture, env=None):
        self.test = test
        self.picture = picture
        self.peaks = {}
        self.parents = {}
        self.holders = set()
        self.path = os.path.realpath(picture)
        self.viewer_peak = 0
        self.reaped_peak = 0
        self.guarded = None
        self.rc = None
        self.ended = threading.Event()
        self.outputs = tempfile.TemporaryDirectory(prefix="korvane-run-")
        test.addCleanup(self.outputs.cleanup)
        until("no viewer window left", lambda: not windows())
        with open(os.path.join(self.outputs.name, "out"), "wb") as out, \
                open(os.path.join(self.outputs.name, "err"), "wb") as err:
            self.proc = subprocess.Popen([KORVANE, picture], env=env or ENV, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=err, preexec_fn=sandbox.child_setup())
        self.pid = self.proc.pid
        test.addCleanup(self.end_all)
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _sample(self):
        for pid in [self.pid] + descendants(self.pid):
            got = memory(pid)
            if got is None:
                continue
            hwm, rss = got
            if pid == self.pid:
                self.viewer_peak = max(self.viewer_peak, hwm)
            else:
                self.peaks[pid] = max(self.peaks.get(pid, 0), hwm)
                self.parents.setdefault(pid, parent(pid))
                if holds(pid, self.path):
                    self.holders.add(pid)
            if rss > GUARD and not self.guarded:
                self.guarded = "process %d at %d MiB" % (pid, rss // MIB)
                self._kill_tree()

    def _kill_tree(self):
        for pid in descendants(self.pid) + [self.pid]:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def _watch(self):
        step = 0.001
        while True:
            self._sample()
            pid, status, usage = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.rc = os.waitstatus_to_exitcode(status)
                self.proc.returncode = self.rc
                self.reaped_peak = usage.ru_maxrss * 1024  # the viewer or a child it reaped, whichever is larger
                self.ended.set()
                return
            time.sleep(step)
            step = min(step * 1.2, 0.004)

    def decode_processes(self):
        """The decode processes seen so far."""
        def ancestors(pid):
            found = set()
            while pid in self.parents and self.parents[pid] not in found:
                pid = self.parents[pid]
                found.add(pid)
            return found

        above = set().union(*(ancestors(p) for p in self.holders)) if self.holders else set()
        return sorted(self.holders - above)

    def decoding(self):
        """Whether a decode process runs now."""
        return any(alive(p) for p in self.decode_processes())

    def wait(self, patience=sandbox.PATIENCE):
        """Waits for the end; then the output and the processes left."""
        if not self.ended.wait(patience):
            self._kill_tree()
            self.ended.wait(sandbox.PATIENCE)
            raise AssertionError("Korvane did not end on %s within %.0f s" % (self.picture, patience))
        with open(os.path.join(self.outputs.name, "out"), "rb") as f:
            self.out = f.read()
        with open(os.path.join(self.outputs.name, "err"), "rb") as f:
            self.err = f.read()
        return self.rc

    def left_behind(self):
        """The processes the viewer started that outlived it beyond LINGER:
        as their subreaper this test reaps each that ends, and ends each that
        does not."""
        def gone():
            for pid in list(self.peaks):
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass  # reaped by the viewer, or not ours
            return not [p for p in self.peaks if alive(p)]

        try:
            sandbox.wait_until("the decode processes to end", gone, LINGER)
            return []
        except AssertionError:
            left = [p for p in self.peaks if alive(p)]
            for pid in left:
                os.kill(pid, signal.SIGKILL)
            return left

    def end_all(self):
        if not self.ended.is_set():
            self._kill_tree()
            self.ended.wait(sandbox.PATIENCE)
        self.left_behind()

    def decoder_peak(self):
        return max((self.peaks[p] for p in self.decode_processes()), default=0)

    def together(self):
        """The viewer's peak, each other process's it started but the
        decode processes', and the largest of a decode process's, which run
        one after another. That one is also taken from the largest the
        kernel reports for what the viewer reaped, which a decode process
        that grew between two looks at /proc still counts in. Counted apart,
        so the pages they share count twice: a little more than they held at
        once."""
        decoders = set(self.decode_processes())
        others = sum(peak for pid, peak in self.peaks.items() if pid not in decoders)
        return self.viewer_peak + others + max(self.decoder_peak(), self.reaped_peak)

    def memory_report(self):
        decoders = set(self.decode_processes())
        return "peaks: viewer %d MiB, decode processes %s MiB, others it started %s MiB, largest reaped %d MiB%s" % (
            self.viewer_peak // MIB, [self.peaks[p] // MIB for p in decoders],
            [v // MIB for p, v in self.peaks.items() if p not in decoders], self.reaped_peak // MIB,
            "; ended by the guard: " + self.guarded if self.guarded else "")


# --- the set-up ----------------------------------------------------------------

def write_loaders_cache(path):
    """The system's loaders and the test's, as gdk-pixbuf-query-loaders
    describes them. The test's module is copied beside the list: a decoder
    walled in may read the loaders' list and what lies beside it, and the
    system's folders, not a build folder."""
    own = os.path.join(os.path.dirname(path), os.path.basename(LOADER))
    shutil.copyfile(LOADER, own)
    modules = [own] + sorted(glob.glob(os.path.join(MODULE_DIR, "*.so")))
    p = subprocess.run([QUERY_LOADERS] + modules, capture_output=True, timeout=sandbox.PATIENCE, check=True)
    if b'"korvane-test"' not in p.stdout:
        said = p.stderr.decode(errors="replace")
        raise RuntimeError("gdk-pixbuf-query-loaders did not take the test loader: " + said)
    with open(path, "wb") as f:
        f.write(p.stdout)


def setUpModule():
    global ENV, WORK
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "PR_SET_CHILD_SUBREAPER")
    display = sandbox.Display("1024x768x24")
    unittest.addModuleCleanup(display.close)
    WORK = tempfile.TemporaryDirectory(prefix="korvane-wall-")
    unittest.addModuleCleanup(WORK.cleanup)
    cache = os.path.join(WORK.name, "loaders.cache")
    write_loaders_cache(cache)
    home = os.path.join(WORK.name, "home")
    os.mkdir(home)
    env = {k: v for k, v in display.env.items() if not k.startswith("XDG_") and k != "KORVANE_DEBUG"}
    ENV = dict(env, LC_ALL="C", HOME=home, GDK_PIXBUF_MODULE_FILE=cache)


def put(directory, name, data):
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def marked(directory, what, lines=()):
    """A file for the test loader: its mark, what to do, and the end line."""
    text = "KORVANE-TEST-LOADER %s\n" % what + "".join(line + "\n" for line in lines) + "end\n"
    return put(directory, what + ".korvanetest", text.encode())


# What every run is checked for, by the test case t.

def describe(run):
    return "rc %s, stdout %r, stderr %r; %s" % (run.rc, run.out, run.err[-600:], run.memory_report())


def assert_refused(t, run, picture):
    t.assertIsNone(run.guarded, "ended by the test's guard: " + describe(run))
    t.assertIn(run.out, refusals(picture), "the viewer's lines: " + describe(run))
    t.assertEqual(run.rc, 10, describe(run))
    t.assertEqual(run.err, b"", "nothing but the viewer's lines: " + describe(run))


def assert_each_within_budget(t, run):
    t.assertIsNone(run.guarded, "ended by the test's guard: " + run.memory_report())
    for peak in [run.viewer_peak, run.reaped_peak] + list(run.peaks.values()):
        t.assertLessEqual(peak, BUDGET, run.memory_report())


def assert_together_within_budget(t, run):
    assert_each_within_budget(t, run)
    t.assertLessEqual(run.together(), BUDGET, run.memory_report())


def assert_none_left(t, run):
    t.assertEqual(run.left_behind(), [], "decode processes that outlived the viewer")


def wait_shown(t, run):
    """Waits until the viewer's window shows the quadrants."""
    window = until("the viewer window", lambda: windows() or (run.ended.is_set() and ["ended"]))[0]
    if window == "ended":
        run.wait()
        t.fail("Korvane ended before its window showed: " + describe(run))
    until("the picture in the window", lambda: all(pictures.close_to(g, w) for g, w in zip(
        window_pixels(window, pictures.QUADRANT_CENTRES), (RED, GREEN, BLUE, WHITE))))


def wait_decode_process(run):
    """Waits, looking often, until a decode process runs; False when the
    viewer ended first."""
    sandbox.wait_until("a decode process", lambda: run.decoding() or run.ended.is_set(), step=0.0005, longest=0.001)
    return not run.ended.is_set()


def wait_decoding(run, or_shown=False):
    """Waits until a decode process runs and the viewer sleeps in its wait
    for it (or, with or_shown, until its window shows); False when the
    viewer ended first."""
    def state():
        if run.ended.is_set():
            return "ended"
        if sandbox.asleep_in_wait(run.pid) and (run.decoding() or (or_shown and windows())):
            return "waiting"
        return None

    return sandbox.wait_until("a decode process and the viewer waiting", state) == "waiting"


class HostileLoader(unittest.TestCase):
    """The test loader in the place of a real decoder."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="korvane-hostile-")
        cls.addClassCleanup(cls.dir.cleanup)
        d = cls.dir.name
        cls.files = {what: marked(d, what) for what in ("quadrants", "alloc", "null", "loop")}

    def test_the_test_loader_is_reached_and_shows_its_picture(self):
        # Without this the refusals below could come from a loader never run.
        run = Run(self, self.files["quadrants"])
        wait_shown(self, run)
        os.kill(run.pid, signal.SIGINT)
        self.assertEqual(run.wait(), 0)
        self.assertEqual((run.out, run.err), (b"", b""))
        assert_each_within_budget(self, run)
        assert_none_left(self, run)

    def test_a_decoder_that_crashes_or_overruns_is_refused_within_the_caps(self):
        rows = [
            # what, wait, whether its decode process is sure to be seen
            ("alloc", sandbox.PATIENCE, True),       # 10 GB asked for and touched
            ("null", sandbox.PATIENCE, False),       # SIGSEGV at once
            ("loop", SPIN_PATIENCE, True),           # ends only by the CPU cap
        ]
        for what, patience, seen in rows:
            with self.subTest(what):
                run = Run(self, self.files[what])
                run.wait(patience)
                assert_refused(self, run, self.files[what])
                assert_each_within_budget(self, run)
                if seen:
                    self.assertTrue(run.decode_processes(), "no decode process: the decoder ran inside the viewer")
                assert_none_left(self, run)

    def test_a_decoder_reaches_no_file_socket_process_or_program(self):
        # One attempt a run, so that a wall that ends the decoder at the
        # first does not keep the others from being tried; then all of them
        # in one, as an attack would. Each run has targets of its own.
        kinds = ["create", "unix", "tcp", "kill", "exec"]
        for what, tried in [(k, [k]) for k in kinds] + [("all", kinds)]:
            with self.subTest(what):
                self.escape(tried)

    def escape(self, tried):
        d = tempfile.mkdtemp(prefix="korvane-escape-")
        self.addCleanup(sandbox.remove_tree, d)
        created = os.path.join(ENV["HOME"], "escaped-" + os.path.basename(d))
        self.addCleanup(lambda: os.path.exists(created) and os.remove(created))
        executed = os.path.join(d, "executed")
        unix = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(unix.close)
        unix.bind(os.path.join(d, "listen.sock"))
        unix.listen(8)
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(tcp.close)
        tcp.bind(("127.0.0.1", 0))
        tcp.listen(8)
        target = subprocess.Popen(["sleep", "1000"], stdin=subprocess.DEVNULL, preexec_fn=sandbox.child_setup())
        self.addCleanup(sandbox.end_process, target, signal.SIGKILL)
        lines = {
            "create": "create " + created,
            "unix": "unix " + os.path.join(d, "listen.sock"),
            "tcp": "tcp %d" % tcp.getsockname()[1],
            "kill": "kill %d" % target.pid,
            "exec": "exec " + executed,
        }
        picture = marked(d, "escape", [lines[k] for k in tried])
        run = Run(self, picture)
        run.wait()
        self.assertFalse(os.path.exists(created), "the decoder created a file in HOME")
        pending = select.select([unix, tcp], [], [], 0)[0]
        self.assertEqual([s.family.name for s in pending], [], "connections the decoder made")
        self.assertIsNone(target.poll(), "the decoder ended another process")
        self.assertFalse(os.path.exists(executed), "the decoder ran /bin/touch")
        assert_refused(self, run, picture)
        assert_each_within_budget(self, run)
        assert_none_left(self, run)

    def test_a_break_while_the_decoder_spins_ends_both_at_once(self):
        # The break comes once the decode process runs: as soon as it is
        # seen (the viewer may still be starting, its window not yet open),
        # and once the viewer sleeps in its wait for it.
        rows = [
            ("SIGTERM at once", signal.SIGTERM, False),
            ("SIGTERM in the wait", signal.SIGTERM, True),
            ("SIGINT in the wait", signal.SIGINT, True),
        ]
        for what, sig, asleep in rows:
            with self.subTest(what):
                run = Run(self, self.files["loop"])
                if asleep:
                    seen = wait_decoding(run)
                else:
                    seen = wait_decode_process(run)
                if not seen:
                    run.wait()
                    self.fail("Korvane ended before its decode process was seen: " + describe(run))
                os.kill(run.pid, sig)
                self.assertEqual(run.wait(SPIN_PATIENCE), 0, describe(run))
                self.assertEqual((run.out, run.err), (b"", b""))
                assert_none_left(self, run)

    def test_debug_says_why_in_one_english_line(self):
        # Each failure has its reason: a decoder that crashed, ran out of its
        # memory or its CPU time is no file that no reader takes.
        env = dict(ENV, KORVANE_DEBUG="1")
        unknown = put(self.dir.name, "unknown.bin", bytes(range(256)) * 16)
        reasons = {}
        for what, path, patience in [("unknown", unknown, sandbox.PATIENCE),
                                     ("alloc", self.files["alloc"], sandbox.PATIENCE),
                                     ("null", self.files["null"], sandbox.PATIENCE),
                                     ("loop", self.files["loop"], SPIN_PATIENCE)]:
            with self.subTest(what):
                run = Run(self, path, env)
                run.wait(patience)
                self.assertIn(run.out, refusals(path), "the user's lines stay the same: " + describe(run))
                self.assertEqual(run.rc, 10)
                self.assertRegex(run.err, rb"\A[\x20-\x7e]+\n\Z", "one line of plain ASCII")
                assert_none_left(self, run)
                # The reason, without the file's name, which differs.
                reasons[what] = run.err.replace(path.encode(), b"<file>")
                if what != "unknown":
                    self.assertNotEqual(reasons[what], reasons["unknown"], "the reason of a decoder that failed so")


class LyingPictures(unittest.TestCase):
    """Pictures that make the system's own loaders ask for gigabytes or
    crash, written here."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="korvane-lying-")
        cls.addClassCleanup(cls.dir.cleanup)
        d = cls.dir.name
        cls.files = {"qtif atoms that lie": put(d, "lying.qtif", lying_pictures.qtif_lying()),
                     "png with an eXIf chunk of 9 MiB": put(d, "exif.png", lying_pictures.png_with_big_exif())}
        cls.missing = {}
        if lying_pictures.missing_tool(lying_pictures.AVIF_ENC):
            cls.missing["avif header of 17000 x 17000"] = "avifenc (libavif-bin)"
        else:
            path = os.path.join(d, "17000x17000.avif")
            lying_pictures.avif_claiming(path, d, 17000, 17000)
            cls.files["avif header of 17000 x 17000"] = path
        if lying_pictures.missing_tool(lying_pictures.HEIF_ENC):
            cls.missing["heic of 16384 x 16384"] = "heif-enc (libheif-examples)"
        else:
            path = os.path.join(d, "16384x16384.heic")
            lying_pictures.heic_flat(path, d, 16384, 16384)
            cls.files["heic of 16384 x 16384"] = path
            small = put(d, "small.png", pictures.png(64, 48))
            lying_pictures.heic_from(small, os.path.join(d, "small.heic"))
            with open(os.path.join(d, "small.heic"), "rb") as f:
                whole = f.read()
            cls.files["heic cut in half"] = put(d, "cut.heic", whole[:len(whole) // 2])
        if not glob.glob(os.path.join(MODULE_DIR, "libpixbufloader-svg.so")):
            cls.missing["svg text of font-size 1e7"] = "librsvg's gdk-pixbuf loader (librsvg2-common)"
        else:
            cls.files["svg text of font-size 1e7"] = put(d, "font.svg", lying_pictures.svg_huge_font())
            cls.files["svgz of 1 GiB"] = os.path.join(d, "big.svgz")
            lying_pictures.svgz_of_whitespace(cls.files["svgz of 1 GiB"])
        if "svg text of font-size 1e7" in cls.missing:
            cls.missing["svgz of 1 GiB"] = cls.missing["svg text of font-size 1e7"]

    # Each file's name, and whether it is a valid picture the viewer shows.
    ROWS = [
        ("qtif atoms that lie", False),
        ("avif header of 17000 x 17000", False),
        ("heic of 16384 x 16384", False),         # valid, but its decode needs 1 GiB
        ("svg text of font-size 1e7", False),     # librsvg aborts
        ("svgz of 1 GiB", False),                 # unpacks to 1 GiB of white space
        ("png with an eXIf chunk of 9 MiB", True),
    ]

    def rows(self, shown=None):
        for what, valid in self.ROWS:
            if shown is None or shown == valid:
                yield what, self.files.get(what), self.missing.get(what), valid

    def test_refused_within_the_budget_together(self):
        for what, path, missing, _ in self.rows(shown=False):
            with self.subTest(what):
                if missing:
                    self.skipTest("needs " + missing)
                run = Run(self, path)
                run.wait()
                assert_refused(self, run, path)
                assert_together_within_budget(self, run)
                assert_none_left(self, run)

    def test_debug_tells_the_kinds_of_failure_apart(self):
        # The same reason for the same kind of failure, whichever reader
        # had it, and another for another kind.
        good = pictures.png(64, 48)
        # Whole, with its header; the compressed rows are garbage.
        corrupt = good[:45] + bytes(b ^ 0x5A for b in good[45:-12]) + good[-12:]
        rows = [
            ("unknown bytes", put(self.dir.name, "unknown.bin", bytes(range(256)) * 16), "unsupported"),
            ("png cut in half", put(self.dir.name, "cut.png", good[:len(good) // 2]), "cut short"),
            ("png of broken rows", put(self.dir.name, "corrupt.png", corrupt), "broken"),
            ("heic cut in half", self.files.get("heic cut in half"), "cut short"),
            ("qtif atoms that lie", self.files["qtif atoms that lie"], "over the budget"),
            ("heic of 16384 x 16384", self.files.get("heic of 16384 x 16384"), "over the budget"),
        ]
        env = dict(ENV, KORVANE_DEBUG="1")
        reasons = []
        for what, path, kind in rows:
            if path is None:
                continue  # no heif-enc: told by the other cases
            run = Run(self, path, env)
            run.wait()
            self.assertIn(run.out, refusals(path), describe(run))
            reasons.append((what, kind, run.err.replace(path.encode(), b"<file>")))
        for i, (what, kind, reason) in enumerate(reasons):
            for other, other_kind, other_reason in reasons[i + 1:]:
                with self.subTest("%s, %s" % (what, other)):
                    if kind == other_kind:
                        self.assertEqual(reason, other_reason, "both " + kind)
                    else:
                        self.assertNotEqual(reason, other_reason, "%s and %s" % (kind, other_kind))

    def test_a_break_during_the_decode_ends_both(self):
        for what, path, missing, valid in self.rows():
            with self.subTest(what):
                if missing:
                    self.skipTest("needs " + missing)
                run = Run(self, path)
                if wait_decoding(run, or_shown=valid):
                    os.kill(run.pid, signal.SIGTERM)
                    run.wait()
                    # The decode process of a file it refuses may have
                    # answered just before the break came: then the refusal
                    # stands. A picture that is shown ends by the break.
                    if run.rc != 0 and not valid:
                        assert_refused(self, run, path)
                    else:
                        self.assertEqual((run.rc, run.out, run.err), (0, b"", b""), describe(run))
                else:  # refused before a break could come
                    run.wait()
                    self.assertFalse(valid, "Korvane ended without a break: " + describe(run))
                    assert_refused(self, run, path)
                assert_together_within_budget(self, run)
                assert_none_left(self, run)


class PhonePhotos(unittest.TestCase):
    """12 MP photos of several MiB as phones write them, HEIC and AVIF, with
    noise so that they stay big: shown, in one decode process."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="korvane-photos-")
        cls.addClassCleanup(cls.dir.cleanup)
        d = cls.dir.name
        cls.missing = lying_pictures.missing_tool(lying_pictures.HEIF_ENC, lying_pictures.AVIF_ENC)
        if cls.missing:
            return
        png = os.path.join(d, "photo.png")
        lying_pictures.noisy_quadrants_png(png, 4000, 3000)
        cls.files = {"heic": os.path.join(d, "photo.heic"), "avif": os.path.join(d, "photo.avif")}
        lying_pictures.heic_from(png, cls.files["heic"])
        lying_pictures.avif_from(png, cls.files["avif"])
        os.remove(png)

    def test_shown_in_one_decode(self):
        if self.missing:
            self.skipTest("needs " + self.missing)
        for what, path in self.files.items():
            with self.subTest(what):
                self.assertGreater(os.path.getsize(path), 2 * MIB, "a photo of several MiB")
                run = Run(self, path)
                wait_shown(self, run)
                self.assertLessEqual(len(run.decode_processes()), 1, "decode processes started for one picture")
                os.kill(run.pid, signal.SIGINT)
                self.assertEqual(run.wait(), 0)
                self.assertEqual((run.out, run.err), (b"", b""))
                self.assertEqual(len(run.decode_processes()), 1, "decode processes started for one picture")
                assert_together_within_budget(self, run)
                assert_none_left(self, run)

    def test_a_break_during_the_decode_ends_both(self):
        # The break comes while the decode process decodes the photo: as
        # soon as it is seen, and once the viewer sleeps in its wait (or, on
        # a machine fast enough to have shown it by then, while it is
        # shown). Either way it ends the viewer with 0 and leaves nothing
        # behind.
        if self.missing:
            self.skipTest("needs " + self.missing)
        for what, path in self.files.items():
            for asleep in (False, True):
                with self.subTest(what, asleep=asleep):
                    run = Run(self, path)
                    if asleep:
                        seen = wait_decoding(run, or_shown=True)
                    else:
                        seen = wait_decode_process(run)
                    if not seen:
                        run.wait()
                        self.fail("Korvane ended before its decode process was seen: " + describe(run))
                    os.kill(run.pid, signal.SIGTERM)
                    self.assertEqual(run.wait(), 0, describe(run))
                    self.assertEqual((run.out, run.err), (b"", b""))
                    assert_together_within_budget(self, run)
                    assert_none_left(self, run)


class LateSize(unittest.TestCase):
    """Loaders that tell the size only once they have the whole file."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="korvane-late-")
        cls.addClassCleanup(cls.dir.cleanup)

    def test_a_loader_that_tells_its_size_at_the_end_gets_the_whole_file(self):
        # gdk-pixbuf's XPM loader keeps the file and reads it only when the
        # load is closed: a probe that feeds it a part learns no size.
        path = put(self.dir.name, "quadrants.xpm", lying_pictures.xpm_quadrants(1200, 900))
        self.assertGreater(os.path.getsize(path), MIB)
        run = Run(self, path)
        wait_shown(self, run)
        os.kill(run.pid, signal.SIGINT)
        self.assertEqual(run.wait(), 0)
        self.assertEqual((run.out, run.err), (b"", b""))
        assert_together_within_budget(self, run)
        assert_none_left(self, run)


if __name__ == "__main__":
    e2e.main()
