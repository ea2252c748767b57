"""A Wayland-only session for the end-to-end tests: sway on its headless
backend with the pixman renderer and without Xwayland, so there is no X
server at all, plus a keyboard that the tests type on.

Sway refuses to run as root, so as root it runs as the user nobody; either
way it gets a runtime folder of its own, which holds its sockets and which
stop() removes."""
import array
import json
import os
import pwd
import shutil
import socket
import struct
import subprocess
import tempfile
import time

CONFIG = b"""xwayland disable
output HEADLESS-1 resolution 1024x768
"""

# The keymap of the test keyboard: the usual PC layout, so that key numbers
# are the kernel's (KEY_ESC 1, ...).
KEYMAP = b"""xkb_keymap {
    xkb_keycodes { include "evdev+aliases(qwerty)" };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { include "pc+us+inet(evdev)" };
};
"""
KEY_ESC, KEY_ENTER, KEY_A, KEY_SPACE, KEY_F1, KEY_Q, KEY_X = 1, 28, 30, 57, 59, 16, 45
SHIFT, CONTROL = 1, 4  # modifier masks of that keymap


def until(what, check, timeout=20.0, step=0.05):
    """Retries check() until it returns something true, or fails the test."""
    end = time.monotonic() + timeout
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError("gave up waiting: " + what)
        time.sleep(step)


class Wire:
    """Just enough of the Wayland wire protocol for one client that only
    sends requests: new ids, a round trip, the globals."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        self.sock.connect(path)
        self.last_id = 1  # wl_display
        self.data = b""
        self.registry = self.new_id()
        self.send(1, 1, struct.pack("=I", self.registry))  # wl_display.get_registry
        self.globals = {}
        for obj, opcode, body in self.roundtrip():
            if obj == self.registry and opcode == 0:  # wl_registry.global
                name, = struct.unpack_from("=I", body)
                interface, rest = self.string(body[4:])
                self.globals[interface] = name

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
    def string(body):
        size, = struct.unpack_from("=I", body)
        padded = (size + 3) & ~3
        return body[4:4 + size - 1].decode(), body[4 + padded:]

    @staticmethod
    def pack_string(text):
        data = text.encode() + b"\0"
        return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)

    def roundtrip(self):
        """Waits until the compositor has handled every request sent so far;
        returns the events that came meanwhile."""
        callback = self.new_id()
        self.send(1, 0, struct.pack("=I", callback))  # wl_display.sync
        events = []
        while True:
            while len(self.data) < 8 or len(self.data) < (struct.unpack_from("=II", self.data)[1] >> 16):
                chunk = self.sock.recv(4096)
                if not chunk:
                    raise AssertionError("the compositor closed the connection")
                self.data += chunk
            obj, word = struct.unpack_from("=II", self.data)
            size = word >> 16
            body, self.data = self.data[8:size], self.data[size:]
            if obj == 1 and word & 0xFFFF == 0:  # wl_display.error
                raise AssertionError("protocol error: %s" % (self.string(body[8:])[0],))
            if obj == callback:
                return events
            events.append((obj, word & 0xFFFF, body))

    def bind(self, interface, version):
        if interface not in self.globals:
            raise AssertionError("the compositor offers no " + interface)
        new = self.new_id()
        self.send(self.registry, 0, struct.pack("=I", self.globals[interface]) + self.pack_string(interface) +
                  struct.pack("=II", version, new))
        return new


class Keyboard:
    """A virtual keyboard of the compositor's (zwp_virtual_keyboard_v1) that
    stays for the whole session. One-shot typing tools make a keyboard per
    call; when it goes, sway keeps the seat without a keymap, and SDL 2.26
    crashes on the next window that gets the focus without one."""

    def __init__(self, socket_path):
        self.wire = Wire(socket_path)
        seat = self.wire.bind("wl_seat", 1)
        manager = self.wire.bind("zwp_virtual_keyboard_manager_v1", 1)
        self.id = self.wire.new_id()
        self.wire.send(manager, 0, struct.pack("=II", seat, self.id))
        fd = os.memfd_create("keymap")
        try:
            os.write(fd, KEYMAP + b"\0")
            self.wire.send(self.id, 0, struct.pack("=II", 1, len(KEYMAP) + 1), fds=(fd,))  # XKB_V1
        finally:
            os.close(fd)
        self.wire.roundtrip()

    def _key(self, key, down):
        self.wire.send(self.id, 1, struct.pack("=III", int(time.monotonic() * 1000) & 0xFFFFFFFF, key, down))

    def _modifiers(self, mask):
        self.wire.send(self.id, 2, struct.pack("=IIII", mask, 0, 0, 0))

    def tap(self, key, modifiers=0):
        """Presses and releases a key, with the modifiers held; returns when
        the compositor has passed it on."""
        if modifiers:
            self._modifiers(modifiers)
        self._key(key, 1)
        self._key(key, 0)
        if modifiers:
            self._modifiers(0)
        self.wire.roundtrip()

    def release(self, key):
        self._key(key, 0)
        self.wire.roundtrip()

    def close(self):
        self.wire.close()


class Sway:
    def __init__(self):
        self.proc = None
        self.keyboard = None
        self.runtime = tempfile.mkdtemp(prefix="korvane-sway-")
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        os.chmod(self.runtime, 0o700)
        config = os.path.join(self.runtime, "config")
        with open(config, "wb") as f:
            f.write(CONFIG)
        run_as = []
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.runtime, nobody.pw_uid, nobody.pw_gid)
            os.chown(config, nobody.pw_uid, nobody.pw_gid)
            run_as = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1", "LC_ALL": "C"}
        self.log = open(os.path.join(self.runtime, "sway.log"), "wb")
        self.proc = subprocess.Popen(run_as + ["sway", "-c", config], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)

        def sockets():
            if self.proc.poll() is not None:
                raise AssertionError("sway ended at start:\n" + self.log_text())
            names = os.listdir(self.runtime)
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            display = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            return (ipc[0], display[0]) if ipc and display else None

        ipc, display = until("sway's sockets", sockets)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        self.env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=display,
                        SWAYSOCK=os.path.join(self.runtime, ipc))
        until("sway's output", lambda: self.msg("-t", "get_outputs", check=False).get("output"))
        self.keyboard = Keyboard(os.path.join(self.runtime, display))

    def log_text(self):
        with open(os.path.join(self.runtime, "sway.log"), "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    def msg(self, *args, check=True):
        """swaymsg's answer, parsed; {"output": ...} also when it is not JSON."""
        p = subprocess.run(["swaymsg", "-r"] + list(args), env=self.env, capture_output=True, timeout=30)
        if check and p.returncode != 0:
            raise AssertionError("swaymsg %s failed: %s %s" % (args, p.stdout, p.stderr))
        try:
            return {"output": json.loads(p.stdout)} if p.returncode == 0 else {}
        except ValueError:
            return {"output": p.stdout}

    def windows(self):
        """Every client window in the tree, as sway describes it."""
        found = []

        def walk(node):
            if node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.msg("-t", "get_tree")["output"])
        return found

    def screenshot(self):
        """The whole output as pixel(x, y)."""
        p = subprocess.run(["grim", "-t", "ppm", "-"], env=self.env, capture_output=True, timeout=30)
        if p.returncode != 0:
            raise AssertionError("grim failed: %s" % p.stderr)
        header = p.stdout.split(b"\n", 3)
        w = int(header[1].split()[0])
        pixels = header[3]
        return lambda x, y: tuple(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3])

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.keyboard:
            self.keyboard.close()
            self.keyboard = None
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if getattr(self, "log", None):
            self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)
