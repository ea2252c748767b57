#!/usr/bin/env python3
"""Korvane as a user sees it: a real X server (Xvfb) with a window manager
(openbox), both started here on a free display. Checks the window's title,
inner size and place, the stretched picture on the screen, the ways to end
the viewer, and that covering or hiding the window keeps the picture.
Every wait is a bounded retry on what can be observed, never a guess."""
import os
import re
import signal
import subprocess
import unittest

import e2e
import pictures
import sandbox
import viewer_window
from viewer_window import BLUE, GREEN, RED, TITLE, WHITE, until

KORVANE = e2e.program("KORVANE")
ENV = {}


def x(*cmd, check=True):
    p = subprocess.run(list(cmd), env=ENV, stdin=subprocess.DEVNULL, capture_output=True, timeout=sandbox.PATIENCE)
    if check and p.returncode != 0:
        raise AssertionError("%s failed: %s" % (cmd, p.stderr.decode(errors="replace")))
    return p.stdout


def setUpModule():
    global ENV
    # Ended by the cleanup even when this set-up fails further on; a start
    # that fails ends what it had started itself.
    display = sandbox.Display("1024x768x24")
    unittest.addModuleCleanup(display.close)
    ENV = dict(display.env, LC_ALL="C")


def screenshot():
    """The whole screen as (width, pixel(x, y))."""
    data = x("import", "-window", "root", "-depth", "8", "ppm:-")
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    pixels = data[m.end():]
    return lambda px, py: tuple(pixels[(py * w + px) * 3:(py * w + px) * 3 + 3])


def windows():
    """The ids of the visible windows titled as the viewer's."""
    out = x("xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE, check=False)
    return [i.decode() for i in out.split()]


class Viewer(viewer_window.Viewer):
    """One running Korvane and its window."""

    def __init__(self, test, picture, *args):
        # A window of a viewer that has just ended may not be gone yet; the
        # search below must find this one's.
        until("no viewer window left", lambda: not windows())
        # The breaks it is sent must not be ignored ones inherited from
        # whoever started the tests: Korvane keeps those ignored.
        self.proc = subprocess.Popen([KORVANE, picture] + list(args), env=ENV, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=sandbox.child_setup())
        self.pid = self.proc.pid
        test.addCleanup(sandbox.end_process, self.proc, signal.SIGKILL)

        def find():
            if self.proc.poll() is not None:
                raise AssertionError("Korvane ended before its window showed: %s" % (self.proc.communicate(),))
            ids = windows()
            return ids[0] if ids else None

        self.id = until("the viewer window", find)

    def geometry(self):
        info = x("xwininfo", "-id", self.id).decode()
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
        extents = x("xprop", "-id", self.id, "_NET_FRAME_EXTENTS").decode()
        left, right, top, bottom = map(int, re.findall(r"\d+", extents.split("=")[1]))
        return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height"), left, top

    def pixels(self, points):
        ax, ay, _, _, _, _ = self.geometry()
        shot = screenshot()
        return [shot(ax + px, ay + py) for px, py in points]


class X11(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        viewer_window.write_pictures(cls, "korvane-x11-")

    def test_window_title_size_place_and_picture(self):
        for picture in (self.jpeg, self.wide):
            with self.subTest(picture=os.path.basename(picture)):
                v = Viewer(self, picture)
                try:
                    self.assertIn(b'"%s"' % TITLE.encode(), x("xprop", "-id", v.id, "WM_NAME"))
                    self.assertIn(b'"%s"' % TITLE.encode(), x("xprop", "-id", v.id, "_NET_WM_NAME"))
                    v.wait_shown()
                    ax, ay, w, h, left, top = v.geometry()
                    self.assertEqual((w, h), (160, 125), "inner size")
                    self.assertGreater(top, 0, "the window manager framed the window")
                    self.assertEqual((ax - left, ay - top), (30, 30), "the frame's corner")
                    # The stretched picture fills the inner area to its edges.
                    shot = screenshot()
                    self.assertTrue(pictures.close_to(shot(ax, ay), RED), shot(ax, ay))
                    self.assertTrue(pictures.close_to(shot(ax + 159, ay + 124), WHITE), shot(ax + 159, ay + 124))
                finally:
                    v.stop()
                self.assertEqual(v.proc.returncode, 0)

    def test_camera_raw_preview_and_development(self):
        # The camera's preview, turned upside down as the RAW file says; and
        # a RAW file without one, developed by libraw in the decode process.
        rows = [
            ("preview.dng", pictures.dng(64, 48, (320, 240, pictures.jpeg(320, 240)), orientation=3),
             (WHITE, BLUE, GREEN, RED)),
            ("sensor.dng", pictures.dng(64, 48), (RED, GREEN, BLUE, WHITE)),
        ]
        for name, data, colours in rows:
            with self.subTest(name):
                path = os.path.join(self.dir.name, name)
                with open(path, "wb") as f:
                    f.write(data)
                v = Viewer(self, path)
                try:
                    v.wait_shown(colours)
                finally:
                    v.stop()
                self.assertEqual(v.proc.returncode, 0)

    def test_ways_to_end(self):
        rows = [
            ("Esc", lambda v: x("xdotool", "key", "--clearmodifiers", "Escape")),
            ("Shift+Esc", lambda v: x("xdotool", "key", "shift+Escape")),
            ("window manager's close", lambda v: x("xdotool", "key", "alt+F4")),
            ("SIGINT", lambda v: v.proc.send_signal(signal.SIGINT)),
            ("SIGTERM", lambda v: v.proc.send_signal(signal.SIGTERM)),
        ]
        for what, act in rows:
            with self.subTest(what):
                v = Viewer(self, self.jpeg)
                try:
                    v.wait_shown()
                    x("xdotool", "windowactivate", "--sync", v.id)
                    act(v)
                    self.assertEqual(v.ended(), 0)
                    out, err = v.proc.communicate()
                    self.assertEqual((out, err), (b"", b""))
                finally:
                    v.stop()

    def test_other_input_and_covering_keep_the_picture(self):
        v = Viewer(self, self.jpeg)
        try:
            v.wait_shown()
            x("xdotool", "windowactivate", "--sync", v.id)
            for key in ("a", "space", "Return", "F1", "shift+q", "ctrl+x"):
                x("xdotool", "key", key)
            x("xdotool", "keyup", "Escape")  # a release alone
            ax, ay, _, _, _, _ = v.geometry()
            x("xdotool", "mousemove", str(ax + 80), str(ay + 60))
            for button in ("1", "2", "3"):
                x("xdotool", "click", button)

            # Covered by another window, then uncovered: the viewer copies
            # the picture only once, so this is the platform's refresh. The
            # viewer handles the uncovering after the input above, so the
            # picture coming back also shows that none of it ended it.
            cover = subprocess.Popen(["xev", "-geometry", "400x400+0+0", "-name", "cover"], env=ENV,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     preexec_fn=sandbox.child_setup())
            self.addCleanup(sandbox.end_process, cover)
            until("the cover over the picture", lambda: not v.shows((RED, GREEN, BLUE, WHITE)))
            sandbox.end_process(cover)
            v.wait_shown()
            self.assertIsNone(v.proc.poll(), "still running")

            # Hidden and shown again.
            x("xdotool", "windowminimize", "--sync", v.id)
            x("xdotool", "windowactivate", "--sync", v.id)
            v.wait_shown()
            self.assertIsNone(v.proc.poll(), "still running")
            x("xdotool", "key", "Escape")
            self.assertEqual(v.ended(), 0)
        finally:
            v.stop()


if __name__ == "__main__":
    e2e.main()
