#!/usr/bin/env python3
"""Korvane as a user of a Wayland-only desktop sees it: sway, started here
headless, with no X server and no Xwayland. Checks the window's title and
inner size, the stretched picture on a screenshot, the ways to end the
viewer, that covering or hiding the window keeps the picture, that the
viewer makes no system calls while it waits, and that it ends when the
compositor does. A Wayland client cannot place its own window, so where it
shows is the compositor's choice and is not checked. Every wait is a bounded
retry on what can be observed, never a guess."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

import e2e
import pictures
import sandbox
import viewer_window
from viewer_window import BLUE, GREEN, RED, TITLE, WHITE, until

KORVANE = e2e.program("KORVANE")
INVERSE = [tuple(255 - c for c in colour) for colour in (RED, GREEN, BLUE, WHITE)]
SWAY = None


def setUpModule():
    global SWAY
    SWAY = sandbox.Compositor()
    unittest.addModuleCleanup(SWAY.close)


def read(path):
    with open(path) as f:
        return f.read()


class Viewer(viewer_window.Viewer):
    """One running Korvane and its window; run under strace when given a
    log, so that the trace sees it from its start."""

    def __init__(self, test, picture, session=None, trace=None):
        self.session = session or SWAY
        argv = [KORVANE, picture]
        if trace:
            argv = ["strace", "-f", "-qq", "-o", trace] + argv
        # Mesa, which draws SDL's window surfaces on Wayland, keeps a shader
        # cache: the test's own folder, not the user's home, gets it.
        env = dict(self.session.env, LC_ALL="C", XDG_CACHE_HOME=test.dir.name)
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=sandbox.child_setup())
        self.pid = self.proc.pid
        test.addCleanup(self.kill)
        if trace:
            self.pid = until("Korvane under strace", lambda: self.running() and self.traced())
        try:
            until("the viewer window", lambda: self.running() and self.node())
        except AssertionError as e:
            if not trace:
                raise
            with open(trace, "rb") as f:
                tail = f.read()[-3000:].decode(errors="replace")
            raise AssertionError("%s; the trace ends:\n%s" % (e, tail))

    def traced(self):
        """The pid of Korvane among strace's children (strace starts others
        of its own to learn what the kernel offers)."""
        try:
            for child in read("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)).split():
                if os.readlink("/proc/%s/exe" % child) == os.path.realpath(KORVANE):
                    return int(child)
        except OSError:
            pass  # a child that has just gone
        return None

    def running(self):
        if self.proc.poll() is not None:
            raise AssertionError("Korvane ended before its window showed: %s" % (self.proc.communicate(),))
        return True

    def node(self):
        for n in self.session.windows():
            if n["pid"] == self.pid and n.get("name") == TITLE:
                return n
        return None

    def inner(self):
        """The inner area on the screen: x, y, width, height."""
        n = self.node()
        r, w = n["rect"], n["window_rect"]
        return r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"]

    def pixels(self, points):
        x, y, _, _ = self.inner()
        shot = self.session.screenshot()
        return [shot(x + px, y + py) for px, py in points]

    def wait_focused(self):
        until("the window's focus", lambda: (self.node() or {}).get("focused"))

    def kill(self):
        # Korvane itself, also when strace runs it: strace keeps fatal
        # signals from itself while it traces.
        if self.proc.poll() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        sandbox.end_process(self.proc, signal.SIGKILL)


def asleep(pid):
    """True when the main thread waits in poll and every other thread sleeps
    (Mesa's, on Wayland)."""
    if not sandbox.asleep_in_wait(pid):
        return False
    try:
        return all(read("/proc/%d/task/%s/stat" % (pid, t)).rsplit(")", 1)[1].split()[0] == "S"
                   for t in os.listdir("/proc/%d/task" % pid))
    except OSError:
        return False


class Wayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        viewer_window.write_pictures(cls, "korvane-wayland-")
        # The same quadrants in other colours, for a window over the first.
        cls.cover = os.path.join(cls.dir.name, "cover.png")
        with open(cls.cover, "wb") as f:
            f.write(pictures.png(100, 40, lambda x, y, w, h: tuple(255 - c for c in pictures.quadrant(x, y, w, h))))

    def tearDown(self):
        self.assertTrue(SWAY.alive(), "the compositor crashed: " + SWAY.said())

    def test_window_title_size_and_picture(self):
        for picture in (self.jpeg, self.wide):
            with self.subTest(picture=os.path.basename(picture)):
                v = Viewer(self, picture)
                v.wait_shown()
                n = v.node()
                self.assertEqual(n["name"], TITLE)
                self.assertEqual(n["type"], "floating_con", "a fixed-size window floats, also in a tiling layout")
                self.assertEqual((n["geometry"]["width"], n["geometry"]["height"]), (160, 125), "surface size")
                self.assertEqual(v.inner()[2:], (160, 125), "inner size")
                # The stretched picture fills the inner area to its edges.
                corners = v.pixels(((0, 0), (159, 0), (0, 124), (159, 124)))
                for got, want in zip(corners, (RED, GREEN, BLUE, WHITE)):
                    self.assertTrue(pictures.close_to(got, want), (corners, "want", (RED, GREEN, BLUE, WHITE)))
                v.stop()
                self.assertEqual(v.proc.returncode, 0)

    def test_ways_to_end(self):
        kb = SWAY.keyboard
        rows = [
            ("Esc", lambda v: kb.tap(sandbox.KEY_ESC)),
            ("Shift+Esc", lambda v: kb.tap(sandbox.KEY_ESC, sandbox.SHIFT)),
            ("the compositor's close request", lambda v: SWAY.msg("[pid=%d] kill" % v.pid)),
            ("SIGINT", lambda v: os.kill(v.pid, signal.SIGINT)),
            ("SIGTERM", lambda v: os.kill(v.pid, signal.SIGTERM)),
        ]
        for what, act in rows:
            with self.subTest(what):
                v = Viewer(self, self.jpeg)
                v.wait_shown()
                v.wait_focused()
                act(v)
                self.assertEqual(v.ended(), 0)
                self.assertEqual((v.proc.stdout.read(), v.proc.stderr.read()), (b"", b""))

    def test_other_input_covering_and_hiding_keep_the_picture(self):
        kb = SWAY.keyboard
        v = Viewer(self, self.jpeg)
        v.wait_shown()
        v.wait_focused()
        for key, modifiers in ((sandbox.KEY_A, 0), (sandbox.KEY_SPACE, 0), (sandbox.KEY_ENTER, 0),
                               (sandbox.KEY_F1, 0), (sandbox.KEY_Q, sandbox.SHIFT), (sandbox.KEY_X, sandbox.CONTROL)):
            kb.tap(key, modifiers)
        kb.release(sandbox.KEY_ESC)  # a release alone
        x, y, _, _ = v.inner()
        for button in (sandbox.Pointer.BTN_LEFT, sandbox.Pointer.BTN_MIDDLE, sandbox.Pointer.BTN_RIGHT):
            SWAY.pointer.click(x + 80, y + 60, button)

        # Covered by another viewer's window, which sway floats over the
        # first at the same place, then uncovered. The viewer handles the
        # uncovering after the keys above, so the picture coming back also
        # shows that none of them ended it.
        cover = Viewer(self, self.cover)
        cover.wait_shown(INVERSE)
        until("the cover over the picture", lambda: v.shows(INVERSE))
        cover.stop()
        self.assertEqual(cover.proc.returncode, 0)
        v.wait_shown()
        self.assertIsNone(v.proc.poll(), "still running")

        # Hidden in the scratchpad and shown again.
        SWAY.msg("[pid=%d] move scratchpad" % v.pid)
        until("the window hidden", lambda: not v.node().get("visible"))
        SWAY.msg("[pid=%d] scratchpad show" % v.pid)
        until("the window shown again", lambda: v.node().get("visible"))
        v.wait_shown()
        v.wait_focused()
        self.assertIsNone(v.proc.poll(), "still running")
        kb.tap(sandbox.KEY_ESC)
        self.assertEqual(v.ended(), 0)

    def test_no_system_calls_while_waiting(self):
        log = os.path.join(self.dir.name, "strace.log")
        self.addCleanup(lambda: os.path.exists(log) and os.unlink(log))
        v = Viewer(self, self.jpeg, trace=log)
        v.wait_shown()
        v.wait_focused()
        until("the viewer asleep in its wait", lambda: asleep(v.pid))
        before = os.path.getsize(log)
        time.sleep(1)  # an idle stretch: here nothing but time can be waited for
        with open(log, "rb") as f:
            f.seek(before)
            during = f.read()
        self.assertEqual(during, b"", "system calls while idle")
        # A key wakes it, so the trace was live, and it goes back to sleep.
        SWAY.keyboard.tap(sandbox.KEY_A)
        until("system calls for the key", lambda: os.path.getsize(log) > before)
        until("the viewer asleep again", lambda: asleep(v.pid))
        v.stop()
        self.assertEqual(v.proc.returncode, 0)


class CompositorEnds(unittest.TestCase):
    def test_viewer_ends_with_its_compositor(self):
        self.dir = tempfile.TemporaryDirectory(prefix="korvane-wayland-")
        self.addCleanup(self.dir.cleanup)
        picture = os.path.join(self.dir.name, "quadrants.png")
        with open(picture, "wb") as f:
            f.write(pictures.png(100, 40))
        session = sandbox.Compositor()
        self.addCleanup(session.close)
        v = Viewer(self, picture, session=session)
        v.wait_shown()
        session.close()
        # Its window went with the compositor: it ends as if closed, rather
        # than waking for ever on a dead socket.
        self.assertEqual(v.ended(), 0)
        self.assertEqual((v.proc.stdout.read(), v.proc.stderr.read()), (b"", b""))


if __name__ == "__main__":
    e2e.main()
