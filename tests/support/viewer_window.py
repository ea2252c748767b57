"""What the end-to-end scripts that show Korvane's window on a desktop (X11,
Wayland) share: its window's title, the quadrant pictures it is shown and
where their colours appear, the bounded wait, and the end of a viewer."""
import os
import signal
import subprocess
import tempfile

import pictures
import sandbox

TITLE = "Skalierender Bildanzeiger"
RED, GREEN, BLUE, WHITE = pictures.QUADRANTS


def until(what, check):
    """Retries check() until it returns something true, or fails the test."""
    return sandbox.wait_until(what, check, step=0.05, longest=0.25)


def write_pictures(test_class, prefix):
    """A folder of the test class's own, removed after its tests, with the
    pictures shown: `jpeg`, 640 x 480 quadrants, and `wide`, a 100 x 40 PNG."""
    test_class.dir = tempfile.TemporaryDirectory(prefix=prefix)
    test_class.addClassCleanup(test_class.dir.cleanup)
    test_class.jpeg = os.path.join(test_class.dir.name, "quadrants.jpg")
    with open(test_class.jpeg, "wb") as f:
        f.write(pictures.jpeg(640, 480))
    test_class.wide = os.path.join(test_class.dir.name, "wide.png")
    with open(test_class.wide, "wb") as f:
        f.write(pictures.png(100, 40))


class Viewer:
    """A running Korvane: `proc`, and `pid`, Korvane's own process. The
    desktop's subclass says where its pixels are: pixels(points) gives the
    colours at points of the inner area."""

    def shows(self, colours):
        """Whether the centres of the inner area's quadrants have these colours."""
        got = self.pixels(pictures.QUADRANT_CENTRES)
        return all(pictures.close_to(g, w) for g, w in zip(got, colours))

    def wait_shown(self, colours=(RED, GREEN, BLUE, WHITE)):
        until("the picture in the window", lambda: self.shows(colours))

    def ended(self):
        try:
            return self.proc.wait(sandbox.PATIENCE)
        except subprocess.TimeoutExpired:
            raise AssertionError("Korvane did not end")

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.pid, signal.SIGINT)
            self.ended()
