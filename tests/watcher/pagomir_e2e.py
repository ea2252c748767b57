#!/usr/bin/env python3
"""Pagomir as a user meets it: the built program in a private mount namespace,
where the test mounts tmpfs on directories named like the camera's card and
reads the program's output line by line while it runs.

usage: pagomir_e2e.py PATH-TO-PAGOMIR

The script puts itself into a new mount namespace first (as root, or as a
user through a user namespace), so nothing it mounts is seen outside.
"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

BANNER = b"DosListe \xfcberwachen, CTRL-C zum Beenden\n"
PASS = b"--- DosList notify signal !\n"
ATTACHED = b"    Kamera angesteckt\n"
REMOVED = b"    Kamera entfernt\n"
NO_NAME = b"FEHLER: Name des Ger\xe4ts fehlt !\n"
NOT_FOUND = b"Objekt nicht gefunden\n"
VERSION = b"\0$VER: Pagomir 1.00 (29.11.2025)\0"

# How long one expected line may take before the test gives up. A bound for
# a hung program, not a measure: the lines come in milliseconds.
PATIENCE = 20.0


def enter_namespace():
    if os.environ.get("PAGOMIR_E2E_NAMESPACE") == "1":
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        return
    env = dict(os.environ, PAGOMIR_E2E_NAMESPACE="1")
    unshare = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "-rm"]
    try:
        rc = subprocess.call(unshare + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env=env)
    except FileNotFoundError:
        sys.exit("unshare (util-linux) is missing")
    sys.exit(rc)


class Fail(Exception):
    pass


class Watcher:
    """One running Pagomir, its output read as it comes."""

    def __init__(self, program, *args):
        self.seen = b""
        self.proc = subprocess.Popen(
            [program, *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=dict(os.environ, LC_ALL="C"),  # the program's own bytes, not UTF-8
            # A shell that started us in the background ignores SIGINT; the
            # user's Ctrl-C reaches a program in the foreground.
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
        )

    def expect(self, what, step):
        """Reads exactly the bytes expected (or fewer at a timeout) and compares."""
        got = b""
        deadline = time.monotonic() + PATIENCE
        fd = self.proc.stdout.fileno()
        while len(got) < len(what):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, len(what) - len(got))
            if not chunk:
                break
            got += chunk
        self.seen += got
        if got != what:
            raise Fail(f"{step}: expected {what!r}, got {got!r}\nwhole output so far: {self.seen!r}")

    def end(self, sig, rc, step):
        """Sends the break and checks that nothing more is printed and the return code."""
        if sig:
            self.proc.send_signal(sig)
        try:
            out, err = self.proc.communicate(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Fail(f"{step}: the program did not end")
        self.seen += out
        if out:
            raise Fail(f"{step}: unexpected output {out!r}\nwhole output: {self.seen!r}")
        if err:
            raise Fail(f"{step}: error output {err!r}")
        if self.proc.returncode != rc:
            raise Fail(f"{step}: return code {self.proc.returncode}, expected {rc}")


def sh(*cmd):
    subprocess.run(cmd, check=True)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    enter_namespace()

    failures = []

    def case(fn):
        try:
            fn()
            print(f"ok   {fn.__doc__}")
        except Fail as e:
            failures.append(fn.__doc__)
            print(f"FAIL {fn.__doc__}\n     {e}")
        return fn

    root = tempfile.mkdtemp(prefix="pagomir-e2e-")
    media = os.path.join(root, "media", "EOS_DIGITAL")
    backup = os.path.join(root, "backup", "EOS_DIGITAL")
    other = os.path.join(root, "other")
    for d in (media, backup, other):
        os.makedirs(d)

    @case
    def story():
        """attach, unrelated mount, a second volume of the name, detach both, break F, Ctrl-C"""
        w = Watcher(program, "EOS_DIGITAL")
        w.expect(BANNER, "start")
        sh("mount", "-t", "tmpfs", "card", media)
        w.expect(PASS + ATTACHED, "card mounted")
        sh("mount", "-t", "tmpfs", "stick", other)
        w.expect(PASS, "unrelated mount")
        sh("mount", "-t", "tmpfs", "copy", backup)
        w.expect(PASS, "second volume of the same name")
        sh("umount", media)
        w.expect(PASS, "one of the two volumes gone")
        sh("umount", backup)
        w.expect(PASS + REMOVED, "last volume of the name gone")
        sh("umount", other)
        w.expect(PASS, "unrelated unmount")
        w.proc.send_signal(signal.SIGUSR1)
        w.expect(PASS, "break F")
        w.end(signal.SIGINT, 0, "Ctrl-C")

    @case
    def other_case_and_colon():
        """name in another case with a colon; already mounted at start: told at the next change"""
        sh("mount", "-t", "tmpfs", "card", media)
        try:
            w = Watcher(program, "eos_digital:")
            w.expect(BANNER, "start")
            sh("mount", "-t", "tmpfs", "stick", other)
            w.expect(PASS + ATTACHED, "first change after the start")
            sh("umount", media)
            w.expect(PASS + REMOVED, "card unmounted")
            w.end(signal.SIGTERM, 0, "SIGTERM")
        finally:
            subprocess.run(["umount", other], stderr=subprocess.DEVNULL)
            subprocess.run(["umount", media], stderr=subprocess.DEVNULL)

    @case
    def change_with_break():
        """a mount and Ctrl-C together: the pass's lines, then the end"""
        w = Watcher(program, "EOS_DIGITAL")
        w.expect(BANNER, "start")
        sh("mount", "-t", "tmpfs", "card", media)
        w.proc.send_signal(signal.SIGINT)
        w.expect(PASS + ATTACHED, "mount with Ctrl-C")
        w.end(None, 0, "Ctrl-C")
        sh("umount", media)

    @case
    def merged_changes():
        """several changes while the program is stopped: one pass, the state now against the last report"""
        w = Watcher(program, "EOS_DIGITAL")

        def while_stopped(*commands):
            w.proc.send_signal(signal.SIGSTOP)
            os.waitpid(w.proc.pid, os.WUNTRACED)  # returns once it is stopped
            for c in commands:
                sh(*c)
            w.proc.send_signal(signal.SIGCONT)

        w.expect(BANNER, "start")
        sh("mount", "-t", "tmpfs", "card", media)
        w.expect(PASS + ATTACHED, "card mounted")
        while_stopped(["umount", media], ["mount", "-t", "tmpfs", "card", media])
        w.expect(PASS, "card unplugged and plugged again")
        while_stopped(["mount", "-t", "tmpfs", "stick", other], ["mount", "-t", "tmpfs", "copy", backup],
                      ["umount", other])
        w.expect(PASS, "three mounts in one wake-up")
        while_stopped(["umount", media], ["umount", backup])
        w.expect(PASS + REMOVED, "both volumes gone in one wake-up")
        w.end(signal.SIGINT, 0, "Ctrl-C")

    @case
    def break_before_anything():
        """Ctrl-C before any change: the banner only"""
        w = Watcher(program, "EOS_DIGITAL")
        w.expect(BANNER, "start")
        w.end(signal.SIGINT, 0, "Ctrl-C")

    @case
    def command_lines():
        """no name, two names: the error line alone and 0"""
        for args in ([], ["EOS_DIGITAL", "SECOND"]):
            w = Watcher(program, *args)
            w.expect(NO_NAME, f"{args}")
            w.end(None, 0, f"{args}")

    @case
    def version_tag():
        """the version tag behind a NUL in the program file"""
        with open(program, "rb") as f:
            if VERSION not in f.read():
                raise Fail(f"{VERSION!r} not in {program}")

    @case
    def no_mount_table():
        """no mount table to watch: the fault text, no banner, 10"""
        # Last, as it hides /proc for the rest of this namespace.
        if subprocess.run(["mount", "-t", "tmpfs", "empty", "/proc"], stderr=subprocess.DEVNULL).returncode:
            print("     (cannot hide /proc here: not checked)")
            return
        w = Watcher(program, "EOS_DIGITAL")
        w.expect(NOT_FOUND, "start")
        w.end(None, 10, "fault")

    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
