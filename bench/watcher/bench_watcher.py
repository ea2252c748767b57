#!/usr/bin/env python3
"""Pagomir's speed and stamina, side by side with findmnt --poll (util-linux).

usage: bench_watcher.py PATH-TO-PAGOMIR [CYCLES] [--pass-only]

--pass-only measures the CPU per change alone (the longest part at large
tables).

Runs in a private mount namespace that it makes itself, and measures:
  latency  from a mount(2) returning to "    Kamera angesteckt" (and from
           umount(2) to "    Kamera entfernt"), against findmnt --poll seeing
           the same mounts in the same run; medians over CYCLES (200) cycles
  idle     system calls and CPU time of each program during 10 s of waiting
  churn    2 x 1000 mount/unmount cycles from a shell loop: the last report
           must match the final state, descriptors and resident memory are
           compared with those after the first cycle
  break    from SIGTERM to the end of a Pagomir whose terminal stopped
           reading (a pseudo-terminal filled to the last byte, a pass
           waiting to be written); median and worst of 20 runs
  pass     CPU time per change at 100 to 20000 mounts (user and system of
           the whole process): Pagomir's pass, and findmnt --poll's look at
           changes of its own (each program alone with its changes, so that
           neither's readings of the table slow the other's), beside the
           floor, what reading /proc/self/mountinfo once costs (a C loop:
           open, read to the end into one large buffer, close; compiled with
           cc, else the same loop in Python), as ratios to that floor
"""
import collections
import fcntl
import os
import queue
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import time

import sandbox

ATTACHED = b"    Kamera angesteckt\n"
REMOVED = b"    Kamera entfernt\n"
PATIENCE = 20.0



def mount_tmpfs(target):
    sandbox.mount_tmpfs(target, "cam")


umount = sandbox.unmount


# Reads a program's output and passes each line on with the time it was
# read. One such reader per program, each a process of its own, so that
# neither program's lines wait while the other's are handled.
READER = r"""
import os, sys, time
partial = b""
while True:
    data = os.read(0, 65536)
    stamp = time.perf_counter_ns()
    if not data:
        break
    *done, partial = (partial + data).split(b"\n")
    os.write(1, b"".join(b"%d %s\n" % (stamp, line.hex().encode()) for line in done))
"""


class Lines:
    """A program whose output lines are stamped the moment they are read."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"),
                                     preexec_fn=sandbox.child_setup())
        self.reader = subprocess.Popen([sys.executable, "-c", READER], stdin=self.proc.stdout,
                                       stdout=subprocess.PIPE, preexec_fn=sandbox.child_setup())
        self.proc.stdout.close()
        self.fd = self.reader.stdout.fileno()
        os.set_blocking(self.fd, False)
        self.partial = b""
        self.lines = collections.deque()  # (stamp, line) not yet waited for
        self.all = []
        self.eof = False

    def take(self):
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return
        if not data:
            self.eof = True
        *done, self.partial = (self.partial + data).split(b"\n")
        for record in done:
            stamp, line = record.split(b" ")
            self.lines.append((int(stamp), bytes.fromhex(line.decode()) + b"\n"))

    def wait_for(self, want, patience=PATIENCE):
        """The time at which the line `want` was read; other lines are passed over."""
        return wait_all([(self, want)], patience)[0]

    def drain(self):
        self.take()
        self.all += [line for _, line in self.lines]
        self.lines.clear()

    def stop(self, sig=signal.SIGINT):
        self.proc.send_signal(sig)
        rc = self.proc.wait(timeout=PATIENCE)
        while not self.eof:
            select.select([self.fd], [], [], PATIENCE)
            self.drain()
        self.reader.wait(timeout=PATIENCE)
        return rc


def wait_all(wanted, patience=PATIENCE):
    """Waits for one line from each of several programs at once."""
    poller = select.poll()
    for lines, _ in wanted:
        poller.register(lines.fd, select.POLLIN)
    stamps = [None] * len(wanted)
    deadline = time.monotonic() + patience
    while True:
        for i, (lines, want) in enumerate(wanted):
            while stamps[i] is None and lines.lines:
                stamp, line = lines.lines.popleft()
                lines.all.append(line)
                if line == want:
                    stamps[i] = stamp
            if stamps[i] is None and lines.eof:
                raise RuntimeError(f"{lines.proc.args[0]} ended")
        if all(s is not None for s in stamps):
            return stamps
        left = deadline - time.monotonic()
        events = poller.poll(max(0, left) * 1000) if left > 0 else []
        if not events:
            raise queue.Empty
        for lines, _ in wanted:
            if any(fd == lines.fd for fd, _ in events):
                lines.take()


def cpu_ticks(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])


def settled(pid):
    """True when the program sleeps in its wait with nothing left to do."""
    return sandbox.asleep_in_wait(pid)


def latency(pagomir, cam, cycles):
    w = Lines([pagomir, "CAM"])
    f = Lines(["findmnt", "--poll", "-o", "ACTION,TARGET", "-n", "-r"])
    w.wait_for(b"DosListe \xfcberwachen, CTRL-C zum Beenden\n")
    # findmnt says nothing when it is ready: a probe mount it must have seen.
    probe = os.path.join(os.path.dirname(cam), "probe")
    os.makedirs(probe, exist_ok=True)
    while True:
        mount_tmpfs(probe)
        umount(probe)
        try:
            f.wait_for(b"umount " + probe.encode() + b"\n", patience=1.0)
            break
        except queue.Empty:
            pass
    w.wait_for(b"--- DosList notify signal !\n")
    fm_on = b"mount " + cam.encode() + b"\n"
    fm_off = b"umount " + cam.encode() + b"\n"
    on = {"Pagomir": [], "findmnt": []}
    off = {"Pagomir": [], "findmnt": []}
    # Timed from just before the call: the kernel tells the watchers inside
    # it, so a report can come before the call has returned to us.
    for _ in range(cycles):
        t0 = time.perf_counter_ns()
        mount_tmpfs(cam)
        tw, tf = wait_all([(w, ATTACHED), (f, fm_on)])
        on["Pagomir"].append(tw - t0)
        on["findmnt"].append(tf - t0)
        t0 = time.perf_counter_ns()
        umount(cam)
        tw, tf = wait_all([(w, REMOVED), (f, fm_off)])
        off["Pagomir"].append(tw - t0)
        off["findmnt"].append(tf - t0)
    w.stop()
    f.stop(signal.SIGTERM)
    print(f"latency over {cycles} cycles (median / 90th percentile, microseconds):")
    for what, table in (("mount -> report", on), ("umount -> report", off)):
        med = {k: statistics.median(v) / 1000 for k, v in table.items()}
        p90 = {k: statistics.quantiles(v, n=10)[-1] / 1000 for k, v in table.items()}
        print(f"  {what:17} Pagomir {med['Pagomir']:8.1f} / {p90['Pagomir']:8.1f}   "
              f"findmnt {med['findmnt']:8.1f} / {p90['findmnt']:8.1f}   "
              f"ratio {med['Pagomir'] / med['findmnt']:.2f} x findmnt")


def idle(pagomir, cam, seconds=10):
    print(f"idle for {seconds} s (system calls seen by strace, CPU ticks of {os.sysconf('SC_CLK_TCK')} Hz):")
    for name, argv, ready in (("Pagomir", [pagomir, "CAM"], b"DosListe \xfcberwachen, CTRL-C zum Beenden\n"),
                              ("findmnt", ["findmnt", "--poll", "--mountpoint", cam], None)):
        p = Lines(argv)
        if ready:
            p.wait_for(ready)
        while not settled(p.proc.pid):
            p.drain()
        log = tempfile.mktemp(prefix="pagomir-idle-")
        t = cpu_ticks(p.proc.pid)
        subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-q", "-f", "-o", log, "-p", str(p.proc.pid)])
        ticks = cpu_ticks(p.proc.pid) - t
        lines = open(log).read().splitlines()
        os.unlink(log)
        # The call it sleeps in shows once as resumed; anything else is a wake-up.
        calls = [l for l in lines if "restart_syscall" not in l and "<detached" not in l and "resumed>" not in l]
        print(f"  {name:8} system calls {len(calls):3}   CPU ticks {ticks}" + (f"   ({calls[:3]})" if calls else ""))
        p.stop(signal.SIGTERM)


def churn(pagomir, cam, cycles=1000, rounds=2):
    w = Lines([pagomir, "CAM"])
    w.wait_for(b"DosListe \xfcberwachen, CTRL-C zum Beenden\n")
    mount_tmpfs(cam)
    w.wait_for(ATTACHED)
    umount(cam)
    w.wait_for(REMOVED)
    pid = w.proc.pid
    while not settled(pid):
        w.drain()
    samples = [(fds(pid), rss_kib(pid))]
    took = []
    # A second round shows whether what the first added is warm-up or growth.
    for n in [cycles - 1] + [cycles] * (rounds - 1):
        t0 = time.monotonic()
        loop = subprocess.Popen(["bash", "-c", f'for ((i = 0; i < {n}; i++)); do mount -t tmpfs cam "$1"; umount "$1"; done',
                                 "churn", cam])
        while loop.poll() is None:  # read on, or the program would block on a full pipe
            select.select([w.fd], [], [], 0.1)
            w.drain()
        took.append(time.monotonic() - t0)
        while not settled(pid):
            w.drain()
        samples.append((fds(pid), rss_kib(pid)))
    rc = w.stop()
    reports = [l for l in w.all if l in (ATTACHED, REMOVED)]
    passes = sum(1 for l in w.all if l.startswith(b"--- DosList"))
    last_ok = rc == 0 and bool(reports) and reports[-1] == REMOVED
    print(f"churn: {rounds} x {cycles} mount/unmount cycles from a shell loop "
          f"({', '.join(f'{t:.1f} s' for t in took)}), {passes} passes, return code {rc}")
    print(f"  last report {reports[-1].strip().decode() if reports else None!r}: "
          f"{'matches' if last_ok else 'DOES NOT match'} the final state (unmounted)")
    print("  descriptors / resident KiB after the first cycle, then after each round: "
          + ", ".join(f"{n} / {kib}" for n, kib in samples))
    fds_ok = all(n == samples[0][0] for n, _ in samples)
    print(f"  descriptors {'unchanged' if fds_ok else 'CHANGED'}; resident memory "
          f"{'unchanged' if samples[-1][1] == samples[0][1] else f'{samples[-1][1] - samples[0][1]:+d} KiB'}"
          f" overall, {samples[-1][1] - samples[-2][1]:+d} KiB in the last round")
    return last_ok and fds_ok


def stalled_terminal(pagomir, runs=20):
    took = []
    for _ in range(runs):
        master, slave = os.openpty()
        try:
            p = subprocess.Popen([pagomir, "CAM"], stdout=slave, env=dict(os.environ, LC_ALL="C"),
                                 preexec_fn=sandbox.child_setup())
        finally:
            os.close(slave)
        try:
            sandbox.wait_asleep(p)
            filler = os.open("/proc/%d/fd/1" % p.pid, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
            try:
                for again in (False, True):
                    if again:  # once the master's input queue is full, the room stays as it is
                        sandbox.wait_until("the master's input queue full", lambda: unread(master) >= 4095)
                    while True:
                        try:
                            os.write(filler, b"x" * 4096)
                        except BlockingIOError:
                            break
            finally:
                os.close(filler)
            p.send_signal(signal.SIGUSR1)  # a pass whose line the terminal cannot take
            sandbox.wait_until("break F taken", lambda: breaks_taken(p.pid) and settled(p.pid))
            t0 = time.perf_counter_ns()
            p.send_signal(signal.SIGTERM)
            rc = p.wait(PATIENCE)
            took.append((time.perf_counter_ns() - t0) / 1e6)
            if rc != 0:
                raise RuntimeError("return code %d" % rc)
        finally:
            sandbox.end_process(p)
            os.close(master)
    print(f"break with a stalled terminal: SIGTERM to the end, median {statistics.median(took):.2f} ms, "
          f"worst {max(took):.2f} ms over {runs} runs")


def unread(fd):
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), "little")


def breaks_taken(pid):
    with open(f"/proc/{pid}/status") as f:
        return not any(line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16) for line in f)


def cpu_ns(pid):
    """CPU time the whole process has run, in nanoseconds (user and system
    of every thread; a library may start one of its own)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:  # a thread that has just ended
            pass
    return total


class Floor:
    """CPU time of one reading of the mount table, as cheap as it gets: the
    C loop of mountinfo_floor.c, built here with cc, or where there is none
    the same loop in Python (which costs a little more)."""

    def __init__(self, workdir):
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mountinfo_floor.c")
        self.program = os.path.join(workdir, "mountinfo_floor")
        try:
            subprocess.run(["cc", "-O2", "-o", self.program, source], check=True)
        except (OSError, subprocess.CalledProcessError):
            print("  (no cc: the floor is read in Python)")
            self.program = None

    def ms(self, readings):
        if self.program:
            return float(subprocess.run([self.program, str(readings)], capture_output=True, text=True,
                                        check=True).stdout)
        buf = bytearray(32 << 20)
        view = memoryview(buf)
        t0 = time.process_time_ns()
        for _ in range(readings):
            fd = os.open("/proc/self/mountinfo", os.O_RDONLY | os.O_CLOEXEC)
            got = 0
            while True:
                n = os.readv(fd, [view[got:]])
                if n == 0:
                    break
                got += n
            os.close(fd)
        return (time.process_time_ns() - t0) / readings / 1e6


def mount_count():
    with open("/proc/self/mountinfo", "rb") as f:
        return f.read().count(b"\n")


def cpu_per_change(argv, probe, changes, lines_per_change):
    """CPU time per change of a program that watches the mount table: each
    change is one mount or unmount of the probe, made once the program has
    told the last one and sleeps again, so that every change is one look."""
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"),
                         preexec_fn=sandbox.child_setup())
    try:
        if argv[0] != "findmnt":
            p.stdout.readline()  # the banner
        sandbox.wait_asleep(p)
        c0 = cpu_ns(p.pid)
        for k in range(changes):
            (sandbox.mount_tmpfs if k % 2 == 0 else sandbox.unmount)(probe)
            for _ in range(lines_per_change(k)):
                p.stdout.readline()
            sandbox.wait_asleep(p)
        return (cpu_ns(p.pid) - c0) / changes / 1e6
    finally:
        sandbox.end_process(p)


def pass_cost(pagomir, root, sizes=(100, 1000, 2000, 5000, 20000), rounds=5):
    """The machine is shared: the figures are medians over rounds that
    alternate floor and programs. Pagomir's rounds have 2000 changes in all
    at 2000 mounts (1000 mounts and unmounts of the probe), fewer on larger
    tables; findmnt's fewer still, as it takes seconds for each on large
    ones. The probe is named CAM, so that each of Pagomir's passes also
    reports it attached or removed."""
    print(f"CPU per change (median of {rounds} rounds; floor: one reading of /proc/self/mountinfo), "
          f"milliseconds:")
    probe = os.path.join(root, "CAM")
    os.makedirs(probe, exist_ok=True)
    fill = os.path.join(root, "fill")
    os.makedirs(fill, exist_ok=True)
    floor = Floor(root)
    added = 0
    for size in sizes:
        for _ in range(size - mount_count()):  # counted once: a count reads the whole table
            added += 1
            d = os.path.join(fill, str(added))
            os.mkdir(d)
            sandbox.mount_tmpfs(d, "fill")
        per = {"floor": [], "Pagomir": [], "findmnt": []}
        ours = min(2000, max(4, 800000 // size)) & ~1  # even: the probe ends unmounted
        theirs = max(4, 20000 // size) & ~1
        for _ in range(rounds):
            f0 = floor.ms(max(ours // 4, 20))
            # A pass line, and the attached or removed line.
            per["Pagomir"].append(cpu_per_change([pagomir, "CAM"], probe, ours, lambda k: 2))
            per["floor"].append((f0 + floor.ms(max(ours // 4, 20))) / 2)
            per["findmnt"].append(cpu_per_change(["findmnt", "--poll", "-o", "ACTION,TARGET", "-n", "-r"],
                                                 probe, theirs, lambda k: 1))
        med = {k: statistics.median(v) for k, v in per.items()}
        spread = [x / f for x, f in zip(per["Pagomir"], per["floor"])]
        print(f"  {mount_count():5d} mounts, {rounds} x {ours} changes:  floor {med['floor']:7.3f}   "
              f"Pagomir {med['Pagomir']:7.3f} ({med['Pagomir'] / med['floor']:.2f} x floor; rounds "
              f"{min(spread):.2f} to {max(spread):.2f})   findmnt --poll ({theirs} changes) {med['findmnt']:8.3f} "
              f"({med['findmnt'] / med['floor']:.1f} x floor, {med['findmnt'] / med['Pagomir']:.1f} x Pagomir)")
    for d in sandbox.mounts_under(fill):
        sandbox.unmount(d)


def main():
    args = [a for a in sys.argv[1:] if a != "--pass-only"]
    pass_only = len(args) < len(sys.argv) - 1
    if len(args) not in (1, 2):
        sys.exit(__doc__)
    pagomir = os.path.abspath(args[0])
    cycles = int(args[1]) if len(args) == 2 else 200
    sandbox.enter_mount_namespace()
    root = tempfile.mkdtemp(prefix="pagomir-bench-")
    try:
        cam = os.path.join(root, "CAM")
        os.mkdir(cam)
        ok = True
        if not pass_only:
            latency(pagomir, cam, cycles)
            idle(pagomir, cam)
            ok = churn(pagomir, cam)
            stalled_terminal(pagomir)
        pass_cost(pagomir, root)
    finally:
        sandbox.remove_tree(root)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
