#!/usr/bin/env python3
"""Korvane as a user runs it, for everything that ends before the window
would wait: the exact console bytes and the return code. SDL's dummy video
driver stands in for the display; the start-up failure runs without one."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

import e2e
import pictures
import sandbox

KORVANE = e2e.program("KORVANE")


def pending_break():
    # Runs in the child before exec: a blocked SIGINT stays pending across
    # exec, so Korvane finds a Ctrl-C waiting when it first waits, right after
    # it has shown the picture.
    # Whoever started the tests may have had SIGINT ignored, which Korvane
    # would then keep ignoring.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    os.kill(os.getpid(), signal.SIGINT)


def run(args, env_extra=None, driver="dummy", ctrl_c=False):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    env["LC_ALL"] = "C"
    if driver:
        env["SDL_VIDEODRIVER"] = driver
    env.update(env_extra or {})
    # Ended and reaped by subprocess.run also when it hangs.
    p = subprocess.run([KORVANE] + args, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                       preexec_fn=pending_break if ctrl_c else None)
    return p.returncode, p.stdout, p.stderr


def _children(pid, name):
    """The processes named `name` whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:  # it has just ended
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if comm == name and int(fields[1]) == pid and fields[0] != "Z":
            found.append(int(entry))
    return found


def _gone(pid):
    """Whether the process has ended (a zombie counts)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def _decoding(pid):
    """The picture's decode process of the program `pid`, if one runs: a
    child of the program's decoder."""
    for decoder in _children(pid, "korvane-decoder"):
        for child in _children(decoder, "korvane-decode"):
            return child
    return None


class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="korvane-e2e-")
        cls.addClassCleanup(cls.dir.cleanup)
        d = cls.dir.name

        def put(name, data):
            path = os.path.join(d, name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        good = pictures.png(64, 48)
        os.mkfifo(os.path.join(d, "fifo.png"))
        cls.files = {
            "fifo without a writer": os.path.join(d, "fifo.png"),
            "directory": d,
            "text": put("notes.txt", b"Dies ist kein Bild.\n" * 20),
            "empty": put("empty.png", b""),
            "cut": put("cut.png", good[: len(good) // 2]),
            # The header is whole; the compressed rows are garbage.
            "corrupt": put("corrupt.png", good[:45] + bytes(b ^ 0x5A for b in good[45:-12]) + good[-12:]),
            "png 0x0": put("zero.png", pictures.png(16, 16, claim=(0, 0))),
            "ilbm 0x0": put("zero.iff", pictures.ilbm_header_only(0, 0)),
            "ilbm 0x480": put("zerow.iff", pictures.ilbm_header_only(0, 480)),
            "png 40000": put("huge.png", pictures.png(16, 16, claim=(40000, 40000))),
            "png 65535": put("max.png", pictures.png(16, 16, claim=(65535, 65535))),
            "ilbm 65535": put("max.iff", pictures.ilbm_header_only(65535, 65535)),
            "jpeg 0x0": put("zero.jpg", pictures.jpeg(16, 16, claim=(0, 0))),
            "jpeg 40000": put("huge.jpg", pictures.jpeg(16, 16, claim=(40000, 40000))),
            "jpeg 65535": put("max.jpg", pictures.jpeg(16, 16, claim=(65535, 65535))),
        }

    def test_pictures_that_cannot_be_shown(self):
        cannot_open = b"Kann Datei <%s> nicht laden !\nBild <%s> kann nicht geladen werden\n"
        no_layout = b"Kann Bild nicht layouten\nBild <%s> kann nicht geladen werden\n"
        probe_false = b"Bild <%s> kann nicht geladen werden\n"
        rows = [
            ("missing", "/nonexistent/bild.jpg", cannot_open),
            ("text", None, cannot_open),
            ("empty", None, cannot_open),
            ("png 0x0", None, cannot_open),          # libpng refuses a zero size in the header
            ("ilbm 0x0", None, probe_false),         # the header is read and says 0
            ("ilbm 0x480", None, probe_false),
            ("cut", None, no_layout),
            ("corrupt", None, no_layout),
            ("png 40000", None, no_layout),          # 6 GB to decode: refused, not tried
            ("png 65535", None, no_layout),
            ("ilbm 65535", None, no_layout),
            ("jpeg 0x0", None, cannot_open),
            ("jpeg 65535", None, cannot_open),       # beyond libjpeg's limit of 65500
            # The frame claims far more rows than the file holds: not made
            # up in grey, refused.
            ("jpeg 40000", None, no_layout),
            # Only regular files are read, and none waits for a writer.
            ("fifo without a writer", None, cannot_open),
            ("directory", None, cannot_open),
            ("device", "/dev/zero", cannot_open),
        ]
        for what, path, expected in rows:
            with self.subTest(what):
                path = path or self.files[what]
                rc, out, err = run([path], ctrl_c=not expected)
                name = path.encode()
                self.assertEqual(out, expected.replace(b"%s", name))
                self.assertEqual(rc, 10 if expected else 0)  # shown and ended by Ctrl-C: 0
                self.assertEqual(err, b"")

    def test_ctrl_c_while_a_big_picture_loads_ends_it_at_once(self):
        path = os.path.join(self.dir.name, "big.png")
        pictures.big_png(path, 20000, 20000)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(LC_ALL="C", SDL_VIDEODRIVER="dummy")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(sig).name):
                p = subprocess.Popen([KORVANE, path], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                self.addCleanup(p.kill)
                # The break comes while the picture decodes in its decode
                # process and Korvane waits for it.
                child = None
                while p.poll() is None and not (child and sandbox.asleep_in_wait(p.pid)):
                    child = child or _decoding(p.pid)
                    time.sleep(0.001)
                self.assertTrue(child, "Korvane ended before its load could be interrupted")
                p.send_signal(sig)
                out, err = p.communicate(timeout=30)
                self.assertEqual((p.returncode, out, err), (0, b"", b""))
                # The decode process has gone with it.
                sandbox.wait_until("the decode process gone", lambda: _gone(child))

    def test_command_lines_that_do_not_fit(self):
        # The template is NAME/A,SQ=SCALEQUALITY/N: a second word fills SQ.
        required = b"Korvane: Ben\xf6tigtes Argument fehlt\n"
        bad_number = b"Korvane: Ung\xfcltige Zahl\n"
        no_value = b"Korvane: Wert nach Schl\xfcsselwort fehlt\n"
        too_many = b"Korvane: Falsche Anzahl von Argumenten\n"
        rows = [
            ("no argument", [], required),
            ("only SQ", ["SQ=1"], required),
            ("SQ not a number", ["p.jpg", "SQ", "abc"], bad_number),
            ("a second name fills SQ", ["p.jpg", "q.jpg"], bad_number),
            ("SCALEQUALITY without its value", ["p.jpg", "SCALEQUALITY"], no_value),
            ("a word beyond NAME and SQ", ["p.jpg", "1", "extra"], too_many),
            ("--help and a second word", ["--help", "x"], bad_number),
        ]
        for what, args, expected in rows:
            with self.subTest(what):
                rc, out, err = run(args)
                self.assertEqual(out, expected)
                self.assertEqual(rc, 10)
                self.assertEqual(err, b"")

    def test_help_and_version_alone_need_no_display(self):
        rows = [
            (["--help"], b"Aufruf: Korvane NAME/A,SQ=SCALEQUALITY/N\n"
                         b"Ein Bild in ein Fenster von 160 x 125 Punkten gestreckt anzeigen, bis Schlie\xdfen, Esc"
                         b" oder Ctrl-C.\n"
                         b"Siehe \xbbman Korvane\xab.\n"),
            (["--version"], b"Korvane 1.00\n"),
        ]
        for args, expected in rows:
            with self.subTest(args[0]):
                rc, out, err = run(args, driver=None)
                self.assertEqual((rc, out, err), (0, expected, b""))

    def test_no_display_ends_before_main_with_20(self):
        rc, out, err = run([self.files["text"]], driver=None)
        self.assertEqual(rc, 20)
        self.assertEqual(out, b"")
        self.assertEqual(err, b"Korvane: Keine Anzeige verf\xfcgbar\n")

if __name__ == "__main__":
    e2e.main()
