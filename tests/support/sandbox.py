"""What the end-to-end tests and the benchmarks need around a program under
test: a private mount namespace to mount in, an X server with a window
manager on a display of its own, a Wayland compositor with no X server at
all, and a way to tell that a program has gone back to sleep in its wait.

Everything started here is ended by whoever started it (close(), or the
cleanups the tests register), and also when the test itself dies: every
child is asked to end with its parent (PR_SET_PDEATHSIG).

Imported by tests/ and bench/ scripts through PYTHONPATH, which ctest and
the bench scripts set to this folder."""
import array
import ctypes
import json
import os
import platform
import pwd
import re
import select
import shutil
import signal
import socket
import struct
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


# The system calls that wait on descriptors (poll, select, epoll and their
# variants, and restart_syscall, which a wait interrupted by a stop resumes
# in), by their numbers: the numbers are kernel ABI, where the function names
# that /proc/PID/wchan shows change from one kernel to the next.
_WAIT_CALLS = {
    "x86_64": {7, 23, 232, 270, 271, 281, 441, 219},
    "aarch64": {72, 73, 22, 441, 128},
}


def sleeps_in_wait(stat, syscall, machine=None):
    """Whether recorded readings of /proc/PID/stat and /proc/PID/syscall
    show a process asleep waiting on descriptors."""
    calls = _WAIT_CALLS.get(machine or platform.machine(), _WAIT_CALLS["x86_64"])
    try:
        state = stat.rsplit(")", 1)[1].split()[0]
        number = int(syscall.split()[0])
    except (IndexError, ValueError):
        return False  # between states, or "running"
    return state == "S" and number in calls


def asleep_in_wait(pid):
    """True when the process sleeps in the kernel waiting on descriptors:
    poll, select or epoll."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        with open("/proc/%d/syscall" % pid) as f:
            syscall = f.read()
    except OSError:
        return False  # gone
    return sleeps_in_wait(stat, syscall)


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


def unescape(field):
    """A path as the mount table writes it (octal escapes), as it is."""
    return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), field)


def mounts_under(directory):
    """Mount points at or below directory, deepest (latest) first."""
    directory = os.path.realpath(directory)
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = unescape(line.split()[4])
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
    servers); what they say goes to a log that a failed start quotes.
    openbox gets a home of its own, for its cache and settings, which goes
    with the display."""

    def __init__(self, size="1024x768x24", env=None, patience=PATIENCE):
        base = dict(os.environ if env is None else env)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XAUTHORITY"):
            base.pop(k, None)
        self.procs = []
        self._logdir = tempfile.mkdtemp(prefix="camtools-x-")
        self.env = base
        try:
            for attempt in range(3):
                try:
                    self._start(size, base, patience)
                    break
                except RuntimeError:
                    # With servers starting and ending at the same moment
                    # (several test scripts at once on a busy machine), the
                    # display Xvfb reports may turn out not to be its own:
                    # the window manager cannot open it. A new server takes
                    # another.
                    if attempt == 2:
                        raise
                    self._end_servers()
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
        home = os.path.join(self._logdir, "home")
        os.makedirs(home, exist_ok=True)
        own = ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME")  # else under HOME
        wm_env = dict({k: v for k, v in self.env.items() if k not in own}, HOME=home)
        wm = self._spawn(["openbox", "--sm-disable"], wm_env, "openbox.log")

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

    def _end_servers(self):
        # The window manager first, then the server it talks to. Xvfb removes
        # its lock file and socket when it ends by SIGTERM.
        for p in reversed(self.procs):
            end_process(p)
        self.procs = []

    def close(self):
        self._end_servers()
        shutil.rmtree(self._logdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- Wayland compositor ------------------------------------------------------

_SWAY_CONFIG = b"""xwayland disable
output HEADLESS-1 resolution 1024x768
"""

# The keymap of the test keyboard: the usual PC layout, so that its key
# numbers are the kernel's (KEY_ESC 1, ...).
_KEYMAP = b"""xkb_keymap {
    xkb_keycodes { include "evdev+aliases(qwerty)" };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { include "pc+us+inet(evdev)" };
};
"""
KEY_ESC, KEY_Q, KEY_ENTER, KEY_A, KEY_X, KEY_SPACE, KEY_F1 = 1, 16, 28, 30, 45, 57, 59
SHIFT, CONTROL = 1, 4  # modifier masks in that keymap


class _Wire:
    """Just enough of the Wayland wire protocol for a client that sends
    requests and waits for round trips: new ids, the globals, binding."""

    def __init__(self, path, patience):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(patience)
        self.sock.connect(path)
        self.last_id = 1  # wl_display
        self.data = b""
        self.registry = self.new_id()
        self.send(1, 1, struct.pack("=I", self.registry))  # wl_display.get_registry
        self.globals = {}
        for obj, opcode, body in self.roundtrip():
            if obj == self.registry and opcode == 0:  # wl_registry.global
                self.globals[self._string(body[4:])] = struct.unpack_from("=I", body)[0]

    def close(self):
        self.sock.close()

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def send(self, obj, opcode, body=b"", fds=()):
        message = struct.pack("=II", obj, (8 + len(body)) << 16 | opcode) + body
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
        self.sock.sendmsg([message], ancillary)

    @staticmethod
    def _string(body):
        size = struct.unpack_from("=I", body)[0]
        return body[4:4 + size - 1].decode()

    @staticmethod
    def _pack_string(text):
        data = text.encode() + b"\0"
        return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)

    def roundtrip(self):
        """Returns once the compositor has handled every request sent so
        far, with the events that came meanwhile."""
        callback = self.new_id()
        self.send(1, 0, struct.pack("=I", callback))  # wl_display.sync
        events = []
        while True:
            while len(self.data) < 8 or len(self.data) < struct.unpack_from("=II", self.data)[1] >> 16:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise RuntimeError("the compositor closed the connection")
                self.data += chunk
            obj, word = struct.unpack_from("=II", self.data)
            body, self.data = self.data[8:word >> 16], self.data[word >> 16:]
            if obj == 1 and word & 0xFFFF == 0:  # wl_display.error
                raise RuntimeError("Wayland protocol error: " + self._string(body[8:]))
            if obj == callback:
                return events
            events.append((obj, word & 0xFFFF, body))

    def bind(self, interface, version):
        if interface not in self.globals:
            raise RuntimeError("the compositor offers no " + interface)
        new = self.new_id()
        self.send(self.registry, 0, struct.pack("=I", self.globals[interface]) + self._pack_string(interface) +
                  struct.pack("=II", version, new))  # wl_registry.bind
        return new


class Keyboard:
    """A virtual keyboard (zwp_virtual_keyboard_v1) that stays for the whole
    session. Typing tools such as wtype make a keyboard per call; when it
    goes, sway 1.7 keeps the seat without a keymap, and SDL 2.26 crashes on
    the next window that gets the keyboard focus without one."""

    def __init__(self, socket_path, patience=PATIENCE):
        self.wire = _Wire(socket_path, patience)
        seat = self.wire.bind("wl_seat", 1)
        manager = self.wire.bind("zwp_virtual_keyboard_manager_v1", 1)
        self.id = self.wire.new_id()
        self.wire.send(manager, 0, struct.pack("=II", seat, self.id))  # create_virtual_keyboard
        fd = os.memfd_create("keymap")
        try:
            os.write(fd, _KEYMAP + b"\0")
            self.wire.send(self.id, 0, struct.pack("=II", 1, len(_KEYMAP) + 1), fds=(fd,))  # keymap, XKB v1
        finally:
            os.close(fd)
        self.wire.roundtrip()

    def _key(self, key, down):
        now = int(time.monotonic() * 1000) & 0xFFFFFFFF
        self.wire.send(self.id, 1, struct.pack("=III", now, key, 1 if down else 0))

    def _modifiers(self, mask):
        self.wire.send(self.id, 2, struct.pack("=IIII", mask, 0, 0, 0))

    def tap(self, key, modifiers=0):
        """Presses and releases a key (kernel key number) with the modifier
        mask held; returns when the compositor has passed it on."""
        if modifiers:
            self._modifiers(modifiers)
        self._key(key, True)
        self._key(key, False)
        if modifiers:
            self._modifiers(0)
        self.wire.roundtrip()

    def release(self, key):
        """A release without a press."""
        self._key(key, False)
        self.wire.roundtrip()

    def close(self):
        self.wire.close()


class Pointer:
    """A virtual pointer (zwlr_virtual_pointer_v1) for the whole session,
    on an output of the given size."""

    BTN_LEFT, BTN_RIGHT, BTN_MIDDLE = 0x110, 0x111, 0x112

    def __init__(self, socket_path, size, patience=PATIENCE):
        self.size = size
        self.wire = _Wire(socket_path, patience)
        seat = self.wire.bind("wl_seat", 1)
        manager = self.wire.bind("zwlr_virtual_pointer_manager_v1", 1)
        self.id = self.wire.new_id()
        self.wire.send(manager, 0, struct.pack("=II", seat, self.id))  # create_virtual_pointer
        self.wire.roundtrip()

    def _now(self):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def click(self, x, y, button):
        """Moves to (x, y) on the output and clicks; returns when the
        compositor has passed it on."""
        w, h = self.size
        self.wire.send(self.id, 1, struct.pack("=IIIII", self._now(), x, y, w, h))  # motion_absolute
        self.wire.send(self.id, 4, struct.pack("=I", self._now()))  # frame
        for state in (1, 0):
            self.wire.send(self.id, 2, struct.pack("=III", self._now(), button, state))  # button
            self.wire.send(self.id, 4, struct.pack("=I", self._now()))
        self.wire.roundtrip()

    def close(self):
        self.wire.close()


class Compositor:
    """A Wayland-only session: sway on its headless backend, drawing with
    pixman, without Xwayland, so no X server at all; with a keyboard and a
    pointer of the test's (`keyboard`, `pointer`). `env` reaches it and nothing else. Sway refuses to
    run as root, so as root it runs as the user nobody. Its runtime folder,
    with its sockets, config and log, is made here and removed by close()."""

    def __init__(self, env=None, patience=PATIENCE):
        base = dict(os.environ if env is None else env)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "SDL_VIDEODRIVER", "XAUTHORITY"):
            base.pop(k, None)
        self.proc = None
        self.keyboard = None
        self.pointer = None
        self.patience = patience
        self.runtime = tempfile.mkdtemp(prefix="camtools-sway-")
        try:
            self._start(base)
        except BaseException:
            self.close()
            raise

    def _start(self, base):
        config = os.path.join(self.runtime, "config")
        with open(config, "wb") as f:
            f.write(_SWAY_CONFIG)
        run_as = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for path in (self.runtime, config):
                os.chown(path, nobody.pw_uid, nobody.pw_gid)
            # subprocess changes the user before it calls child_setup, so the
            # parent-death signal, which a change of user clears, is set after.
            run_as = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
            # Whatever the runtime folder sits in must let nobody pass.
            if not os.stat(os.path.dirname(self.runtime)).st_mode & 0o001:
                raise RuntimeError("sway, run as nobody, cannot reach " + self.runtime + ": set TMPDIR to /tmp")
        env = {"PATH": base.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1", "LC_ALL": "C"}
        with open(os.path.join(self.runtime, "sway.log"), "wb") as out:
            self.proc = subprocess.Popen(["sway", "-c", config], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT,
                                         preexec_fn=child_setup(signal.SIGTERM, default_breaks=False), **run_as)

        def sockets():
            if self.proc.poll() is not None:
                raise RuntimeError("sway ended at start: " + self.said())
            names = os.listdir(self.runtime)
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            display = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            return (ipc[0], display[0]) if ipc and display else None

        ipc, display = wait_until("sway's sockets", sockets, self.patience)
        self.env = dict(base, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=display,
                        SWAYSOCK=os.path.join(self.runtime, ipc))
        wait_until("sway's output", lambda: self.msg("-t", "get_outputs", check=False), self.patience)
        self.keyboard = Keyboard(os.path.join(self.runtime, display), self.patience)
        self.pointer = Pointer(os.path.join(self.runtime, display), (1024, 768), self.patience)

    def said(self):
        """The end of sway's log."""
        try:
            with open(os.path.join(self.runtime, "sway.log"), "rb") as f:
                return f.read()[-4000:].decode(errors="replace")
        except OSError:
            return ""

    def msg(self, *args, check=True):
        """swaymsg's parsed answer; None when it failed and check is off."""
        p = subprocess.run(["swaymsg", "-r"] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=self.patience)
        if p.returncode != 0:
            if check:
                raise AssertionError("swaymsg %s failed: %s" % (args, (p.stdout + p.stderr).decode(errors="replace")))
            return None
        return json.loads(p.stdout)

    def windows(self):
        """Every client window in sway's tree, as sway describes it."""
        found = []

        def walk(node):
            if node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.msg("-t", "get_tree"))
        return found

    def screenshot(self):
        """The whole output, taken with grim, as pixel(x, y)."""
        p = subprocess.run(["grim", "-t", "ppm", "-"], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=self.patience)
        if p.returncode != 0:
            raise AssertionError("grim failed: " + p.stderr.decode(errors="replace"))
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", p.stdout)
        w = int(m.group(1))
        pixels = p.stdout[m.end():]
        return lambda x, y: tuple(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3])

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def close(self):
        for device in (self.keyboard, self.pointer):
            if device:
                device.close()
        self.keyboard = self.pointer = None
        if self.proc:
            end_process(self.proc)
            self.proc = None
        shutil.rmtree(self.runtime, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
