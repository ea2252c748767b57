"""What the end-to-end tests and the benchmarks need around a program under
test: a private mount namespace to mount in, an X server with a window
manager on a display of its own, and a way to tell that a program has gone
back to sleep in its wait.

Everything started here is ended by whoever started it (close(), or the
cleanups the tests register), and also when the test itself dies: every
child is asked to end with its parent (PR_SET_PDEATHSIG).

Imported by tests/ and bench/ scripts through PYTHONPATH, which ctest and
the bench scripts set to this folder."""
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

_libc = ctypes.CDLL(None, use_errno=True)

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
MNT_DETACH = 2
PR_SET_PDEATHSIG = 1

# How long a step may take before a test gives up on it. A bound for a hung
# program or a server that never comes up, not a measure: on a busy machine
# the steps take milliseconds to a few seconds.
PATIENCE = 60.0

_BREAKS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _os_error(what):
    err = ctypes.get_errno()
    return OSError(err, "%s: %s" % (what, os.strerror(err)))


# --- processes -------------------------------------------------------------

def child_setup(end_signal=signal.SIGKILL, default_breaks=True):
    """A preexec_fn for subprocess: the child gets end_signal when this
    process dies, and the break signals act as in a foreground shell (a
    runner that started us in the background may have them ignored, and a
    program keeps ignored signals ignored)."""
    def setup():
        _libc.prctl(PR_SET_PDEATHSIG, int(end_signal), 0, 0, 0)
        if default_breaks:
            for sig in _BREAKS:
                signal.signal(sig, signal.SIG_DFL)
    return setup


def end_process(proc, sig=signal.SIGTERM, patience=10.0):
    """Ends a child if it still runs (sig, then SIGKILL) and reaps it."""
    if proc.poll() is None:
        try:
            proc.send_signal(sig)
            proc.send_signal(signal.SIGCONT)  # a stopped one would never act on it
            proc.wait(patience)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for f in (proc.stdin, proc.stdout, proc.stderr):
        if f:
            f.close()


_SLEEPING_IN = re.compile(r"poll|select")
# poll, select, epoll_wait, pselect6, ppoll, epoll_pwait, epoll_pwait2, and
# restart_syscall, which a poll interrupted by a stop resumes in (x86-64).
_WAIT_CALLS = {"7", "23", "232", "270", "271", "281", "441", "219"}


def asleep_in_wait(pid):
    """True when the process sleeps in the kernel waiting on descriptors:
    poll, select or epoll. /proc/PID/wchan names the function it sleeps in;
    where the kernel hides it, the system call number tells."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        if state != "S":
            return False
        with open("/proc/%d/wchan" % pid) as f:
            wchan = f.read().strip()
        if wchan not in ("", "0"):
            return bool(_SLEEPING_IN.search(wchan))
        with open("/proc/%d/syscall" % pid) as f:
            return f.read().split()[0] in _WAIT_CALLS
    except (OSError, IndexError):
        return False  # gone, or between states


def wait_until(what, check, patience=PATIENCE, step=0.005, longest=0.1):
    """Retries check() until it gives something true; raises AssertionError
    naming `what` after `patience` seconds. The pause between tries grows
    from `step` to `longest`, so that a long wait costs little."""
    end = time.monotonic() + patience
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(step)
        step = min(step * 1.5, longest)


def wait_asleep(proc, what="the program asleep in its wait", patience=PATIENCE):
    """Waits until the child sleeps in its wait again; fails if it ends."""
    def check():
        if proc.poll() is not None:
            raise AssertionError("the program ended (%s) while waiting for %s" % (proc.returncode, what))
        return asleep_in_wait(proc.pid)
    wait_until(what, check, patience)


# --- mount namespace -------------------------------------------------------

def enter_mount_namespace():
    """Moves this process into a mount namespace of its own, so that what it
    (and every program it starts afterwards) mounts is seen by no one else
    and goes away with it. As root a plain new mount namespace; otherwise
    inside a new user namespace where this user is root. Call it before any
    thread is started."""
    if os.geteuid() == 0 and _libc.unshare(CLONE_NEWNS) == 0:
        pass
    else:  # a user, or a root without the right to it (some containers)
        uid, gid = os.geteuid(), os.getegid()
        if _libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
            raise _os_error("unshare(CLONE_NEWUSER | CLONE_NEWNS)")
        for name, text in (("uid_map", "0 %d 1" % uid), ("setgroups", "deny"), ("gid_map", "0 %d 1" % gid)):
            with open("/proc/self/" + name, "w") as f:
                f.write(text)
    # Mounts made here must not travel back to the namespace we came from.
    if _libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        raise _os_error("making / private")


def mount_tmpfs(target, source="tmpfs"):
    if _libc.mount(source.encode(), target.encode(), b"tmpfs", 0, None) != 0:
        raise _os_error("mount tmpfs on " + target)


def unmount(target):
    if _libc.umount2(target.encode(), 0) != 0:
        raise _os_error("umount " + target)


def _unescape(field):
    return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), field)


def mounts_under(directory):
    """Mount points at or below directory, deepest (latest) first."""
    directory = os.path.realpath(directory)
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = _unescape(line.split()[4])
            if point == directory or point.startswith(directory + "/"):
                found.append(point)
    return found[::-1]


def remove_tree(directory):
    """Unmounts whatever is mounted inside directory, then removes it."""
    if not os.path.exists(directory):
        return
    for point in mounts_under(directory):
        _libc.umount2(point.encode(), MNT_DETACH)
    shutil.rmtree(directory)


# --- X server and window manager ---------------------------------------------

class Display:
    """Xvfb on a free display with openbox managing it. `env` is the
    environment that reaches it. Neither server inherits the caller's
    standard streams (a runner waiting for their end would wait for the
    servers); what they say goes to a log that a failed start quotes."""

    def __init__(self, size="1024x768x24", env=None, patience=PATIENCE):
        base = dict(os.environ if env is None else env)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XAUTHORITY"):
            base.pop(k, None)
        self.procs = []
        self._logdir = tempfile.mkdtemp(prefix="camtools-x-")
        self.env = base
        try:
            self._start(size, base, patience)
        except BaseException:
            self.close()
            raise

    def _log(self, name):
        return open(os.path.join(self._logdir, name), "wb")

    def _spawn(self, argv, env, log, **kw):
        with self._log(log) as out:
            p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 preexec_fn=child_setup(signal.SIGTERM, default_breaks=False), **kw)
        self.procs.append(p)
        return p

    def _said(self, name):
        try:
            with open(os.path.join(self._logdir, name), "rb") as f:
                return f.read()[-2000:].decode(errors="replace")
        except OSError:
            return ""

    def _start(self, size, base, patience):
        r, w = os.pipe()
        try:
            try:
                xvfb = self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
                                   base, "Xvfb.log", pass_fds=(w,))
            finally:
                os.close(w)
            number = b""
            end = time.monotonic() + patience
            while not number.endswith(b"\n"):
                left = end - time.monotonic()
                chunk = os.read(r, 16) if left > 0 and select.select([r], [], [], left)[0] else b""
                if not chunk:  # it ended, or never said which display it took
                    raise RuntimeError("Xvfb did not start: " + self._said("Xvfb.log"))
                number += chunk
        finally:
            os.close(r)
        self.env = dict(base, DISPLAY=":" + number.decode().strip())
        self.display = self.env["DISPLAY"]
        wm = self._spawn(["openbox", "--sm-disable"], self.env, "openbox.log")

        def managed():
            if wm.poll() is not None or xvfb.poll() is not None:
                raise RuntimeError("openbox or Xvfb ended: " + self._said("openbox.log") + self._said("Xvfb.log"))
            p = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=patience)
            return b"window id" in p.stdout

        try:
            wait_until("openbox to manage the display", managed, patience, step=0.05, longest=0.5)
        except AssertionError as e:
            raise RuntimeError("%s: %s" % (e, self._said("openbox.log")))

    def close(self):
        # The window manager first, then the server it talks to. Xvfb removes
        # its lock file and socket when it ends by SIGTERM.
        for p in reversed(self.procs):
            end_process(p)
        self.procs = []
        shutil.rmtree(self._logdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
