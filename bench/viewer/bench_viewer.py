#!/usr/bin/env python3
"""Time and peak memory of Korvane showing a large picture, beside peer
tools that shrink the same file, alternating run by run so that a busy
machine slows all of them alike.

Korvane is measured from its start until it has shown the picture and
ended: it runs with a Ctrl-C already pending (see pending_break.c), which
its first wait, right after the picture is in the window, finds at once.
So a run covers the start-up, the size probe, the window, the decode at
layout and the copy into the window, all under a real X server and window
manager.

Peak memory is the maximum resident set size the kernel reports for the
process (wait4); for Korvane that includes SDL's and Xlib's libraries.

The wayland case shows the JPEG once more under a Wayland compositor with
no X server (sway, headless), beside the same under X11: there SDL draws
the window with GL, in software here, which costs start-up and memory."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import sandbox

HERE = os.path.dirname(os.path.abspath(__file__))
KORVANE = sys.argv[1]
# Which cases: jpeg, png, formats, shown, ilbm, wayland (default all of them).
PICTURES = sys.argv[2:] or ["jpeg", "png", "formats", "shown", "ilbm", "wayland"]
ROUNDS = int(os.environ.get("ROUNDS", "15"))
# Another Korvane (an earlier build, say) measured beside this one in the
# shown case: KORVANE_BEFORE=path/to/Korvane.
BEFORE = os.environ.get("KORVANE_BEFORE")
# convert takes many seconds for the 10000 x 10000 ILBM.
BIG_ROUNDS = int(os.environ.get("BIG_ROUNDS", "3"))


def vips_in(d):
    def vips(*args):
        subprocess.run(["vips"] + list(args), check=True, cwd=d)
    return vips


def photo_like(d, w, h, name):
    """A w x h picture of fine grain in three colours, as a camera's sensor
    gives it, as the vips file d/name."""
    vips = vips_in(d)
    for band in "rgb":
        vips("gaussnoise", band + ".v", str(w), str(h), "--mean", "128", "--sigma", "40")
    vips("bandjoin", "r.v g.v b.v", "rgb.v")
    vips("gaussblur", "rgb.v", "blur.v", "1.2")
    vips("cast", "blur.v", "cast.v", "uchar")
    vips("copy", "cast.v", name, "--interpretation", "srgb")


def make_pictures(d):
    """A photo-like 6000 x 4000 JPEG (about 10 MB at quality 92, as a camera
    writes) and a 4000 x 3000 PNG."""
    vips = vips_in(d)
    photo_like(d, 6000, 4000, "u8.v")
    vips("copy", "u8.v", "photo.jpg[Q=92]")
    vips("crop", "u8.v", "crop.v", "0", "0", "4000", "3000")
    vips("copy", "crop.v", "photo.png")
    for f in os.listdir(d):
        if f.endswith(".v"):
            os.remove(os.path.join(d, f))
    return os.path.join(d, "photo.jpg"), os.path.join(d, "photo.png")


def make_formats(d):
    """One large picture of each streamed format, photo-like where the
    format is for photos: (title, path, streamed), where streamed says that
    it may be shown within 64 MiB."""
    vips = vips_in(d)
    photo_like(d, 8000, 8000, "big.v")
    vips("copy", "big.v", "prog.jpg[Q=92,interlace]")
    vips("copy", "big.v", "big.png[compression=6]")
    vips("copy", "big.v", "lzw.tif[compression=lzw]")
    vips("copy", "big.v", "tiled.tif[compression=deflate,tile,tile-width=256,tile-height=256]")
    vips("copy", "big.v", "big.webp[Q=85]")
    vips("crop", "big.v", "crop.v", "0", "0", "5000", "5000")
    vips("copy", "crop.v", "big.gif")
    # A 20000 x 20000 PNG: the 8000 x 8000 one tiled, 1.2 GB of pixels.
    vips("replicate", "big.v", "rep.v", "3", "3")
    vips("crop", "rep.v", "huge.v", "0", "0", "20000", "20000")
    vips("copy", "huge.v", "huge.png[compression=1]")
    for f in os.listdir(d):
        if f.endswith(".v"):
            os.remove(os.path.join(d, f))
    return [
        ("progressive JPEG 8000 x 8000", os.path.join(d, "prog.jpg"), False),
        ("PNG 8000 x 8000", os.path.join(d, "big.png"), True),
        ("PNG 20000 x 20000", os.path.join(d, "huge.png"), True),
        ("TIFF 8000 x 8000 LZW", os.path.join(d, "lzw.tif"), True),
        ("TIFF 8000 x 8000 tiled", os.path.join(d, "tiled.tif"), True),
        ("GIF 5000 x 5000", os.path.join(d, "big.gif"), True),
        ("WebP 8000 x 8000", os.path.join(d, "big.webp"), True),
    ]


def make_ilbm(d, size, convert):
    """A 24-bit ILBM of size x size pixels, a red to blue gradient, as
    netpbm's ppmtoilbm writes it (ByteRun1)."""
    path = os.path.join(d, "gradient%d.iff" % size)
    with open(path, "wb") as out:
        gradient = subprocess.Popen([convert, "-size", "%dx%d" % (size, size), "gradient:red-blue",
                                    "-depth", "8", "ppm:-"], stdout=subprocess.PIPE)
        subprocess.run(["ppmtoilbm", "-24force"], stdin=gradient.stdout, stdout=out, stderr=subprocess.DEVNULL,
                       check=True)
        gradient.stdout.close()
        if gradient.wait() != 0:
            sys.exit("convert could not make the ILBM's picture")
    return path


def run_once(cmd, env):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    err = p.stderr.read()
    p.stderr.close()
    if p.returncode != 0:
        sys.exit("%s failed (%d): %s" % (cmd, p.returncode, err.decode(errors="replace")))
    return elapsed, usage.ru_maxrss / 1024.0  # ms later, MiB


def bench(title, tools, env, rounds=ROUNDS):
    """tools: (name, command) or (name, command, its own environment)."""
    tools = [(t[0], t[1], t[2] if len(t) > 2 else env) for t in tools]
    times = {name: [] for name, _, _ in tools}
    peaks = {name: 0.0 for name, _, _ in tools}
    for name, cmd, tool_env in tools:  # one warm-up each: the file in the page cache
        run_once(cmd, tool_env)
    for _ in range(rounds):
        for name, cmd, tool_env in tools:
            t, m = run_once(cmd, tool_env)
            times[name].append(t)
            peaks[name] = max(peaks[name], m)
    print("\n%s, %d alternating rounds" % (title, rounds))
    print("%-28s %10s %10s %12s %14s" % ("tool", "median ms", "min ms", "peak MiB", "Korvane / tool"))
    korvane = statistics.median(times["Korvane"])
    for name, _, _ in tools:
        med = statistics.median(times[name])
        print("%-28s %10.1f %10.1f %12.1f %14.2f" % (name, med * 1000, min(times[name]) * 1000, peaks[name],
                                                  korvane / med))
    return korvane, {n: statistics.median(v) for n, v in times.items()}, peaks


def main():
    for tool in ("Xvfb", "openbox", "xprop", "vips", "djpeg", "vipsthumbnail", "cc", "ppmtoilbm") + \
            (("sway", "swaymsg") if "wayland" in PICTURES else ()):
        if not shutil.which(tool):
            sys.exit("missing: " + tool)
    # Debian's ImageMagick itself, not whatever wrapper may stand first in PATH.
    convert = shutil.which("convert-im6.q16") or shutil.which("convert")
    base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    base["LC_ALL"] = "C"
    with tempfile.TemporaryDirectory() as d:
        driver = os.path.join(d, "pending_break")
        subprocess.run(["cc", "-O2", "-o", driver, os.path.join(HERE, "pending_break.c")], check=True)
        jpeg, png = make_pictures(d) if {"jpeg", "png", "wayland", "shown"} & set(PICTURES) else (None, None)
        with sandbox.Display("1920x1080x24", base) as display:
            env = display.env
            out = os.path.join(d, "out")
            if "jpeg" in PICTURES:
                k, t, m = bench("6000 x 4000 JPEG (%.1f MB) shown at 160 x 125" % (os.path.getsize(jpeg) / 1e6), [
                    ("Korvane", [driver, KORVANE, jpeg]),
                    ("Korvane SQ 0", [driver, KORVANE, jpeg, "SQ=0"]),
                    ("Korvane SQ 2", [driver, KORVANE, jpeg, "SQ=2"]),
                    ("djpeg -scale 1/8", ["djpeg", "-scale", "1/8", "-outfile", out + ".ppm", jpeg]),
                    ("vipsthumbnail 160x125!", ["vipsthumbnail", "-s", "160x125!", "-o", out + ".jpg", jpeg]),
                    ("convert -resize 160x125!", [convert, jpeg, "-resize", "160x125!", out + ".png"]),
                ], env)
                print("goals: <= 1.2 x djpeg: %.2f; <= 0.8 x vipsthumbnail: %.2f; >= 5 x faster than convert: %.1f x;"
                      " peak <= 40 MiB: %.1f MiB" % (k / t["djpeg -scale 1/8"], k / t["vipsthumbnail 160x125!"],
                                                     t["convert -resize 160x125!"] / k, m["Korvane"]))
                print("scale quality (the default is 1): SQ 2 / SQ 1 <= 1.5: %.2f; SQ 0 / SQ 1: %.2f" % (
                    t["Korvane SQ 2"] / k, t["Korvane SQ 0"] / k))
            if "formats" in PICTURES:
                summary = []
                for title, path, streamed in make_formats(d):
                    k, t, m = bench("%s (%.1f MB) shown at 160 x 125" % (title, os.path.getsize(path) / 1e6), [
                        ("Korvane", [driver, KORVANE, path]),
                        ("vipsthumbnail 160x125!", ["vipsthumbnail", "-s", "160x125!", "-o", out + ".png", path]),
                    ], env, BIG_ROUNDS)
                    summary.append((title, k / t["vipsthumbnail 160x125!"], m["Korvane"],
                                    m["vipsthumbnail 160x125!"], streamed))
                print("\nSummary: Korvane / vipsthumbnail (goals: JPEG and WebP <= 0.8, the others <= 1.0;"
                      " peak <= 64 MiB where streamed)")
                print("%-30s %8s %14s %14s" % ("picture", "ratio", "Korvane MiB", "vips MiB"))
                for title, ratio, mine, theirs, streamed in summary:
                    print("%-30s %8.2f %14.1f %14.1f%s" % (title, ratio, mine, theirs, "" if streamed else
                                                            "  (progressive: within 512 MiB)"))
            if "shown" in PICTURES:
                # The time to a shown picture beside the longer of its two
                # parts: Korvane's window with a tiny picture, and the decode.
                tiny = os.path.join(d, "tiny.png")
                subprocess.run([convert, "-size", "8x8", "xc:gray", tiny], check=True)
                if jpeg is None:
                    sys.exit("the shown case needs the JPEG")
                before = [("Korvane before", [driver, BEFORE, jpeg]),
                          ("Korvane before, 8 x 8 PNG", [driver, BEFORE, tiny])] if BEFORE else []
                k, t, m = bench("Time to a shown 6000 x 4000 JPEG", [
                    ("Korvane", [driver, KORVANE, jpeg]),
                    ("Korvane, 8 x 8 PNG", [driver, KORVANE, tiny]),
                    ("djpeg -scale 1/8", ["djpeg", "-scale", "1/8", "-outfile", out + ".ppm", jpeg]),
                ] + before, env)
                floor = max(t["Korvane, 8 x 8 PNG"], t["djpeg -scale 1/8"])
                print("goal: <= 1.15 x max(window, decode): %.2f (window %.1f ms, decode %.1f ms)" % (
                    k / floor, t["Korvane, 8 x 8 PNG"] * 1000, t["djpeg -scale 1/8"] * 1000))
                if BEFORE:
                    floor = max(t["Korvane before, 8 x 8 PNG"], t["djpeg -scale 1/8"])
                    print("before: %.2f x max(window, decode)" % (t["Korvane before"] / floor))
            if "png" in PICTURES:
                bench("4000 x 3000 PNG (%.1f MB) shown at 160 x 125" % (os.path.getsize(png) / 1e6), [
                    ("Korvane", [driver, KORVANE, png]),
                    ("vipsthumbnail 160x125!", ["vipsthumbnail", "-s", "160x125!", "-o", out + ".jpg", png]),
                    ("convert -resize 160x125!", [convert, png, "-resize", "160x125!", out + ".png"]),
                ], env)
            # vipsthumbnail reads no ILBM; convert hands it to netpbm's ilbmtoppm.
            for size, rounds in ((2000, ROUNDS), (10000, BIG_ROUNDS)) if "ilbm" in PICTURES else ():
                ilbm = make_ilbm(d, size, convert)
                k, t, m = bench("%d x %d 24-bit ILBM (%.1f MB) shown at 160 x 125" % (
                    size, size, os.path.getsize(ilbm) / 1e6), [
                    ("Korvane", [driver, KORVANE, ilbm]),
                    ("convert -resize 160x125!", [convert, ilbm, "-resize", "160x125!", out + ".png"]),
                ], env, rounds)
                print("goals: <= 0.5 x convert: %.3f; peak <= 64 MiB: %.1f MiB" % (
                    k / t["convert -resize 160x125!"], m["Korvane"]))
                os.remove(ilbm)
            if "wayland" in PICTURES:
                with sandbox.Compositor(base) as sway:
                    # Mesa's shader cache in the run's folder, warmed by the warm-up run.
                    wayland = dict(sway.env, XDG_CACHE_HOME=d)
                    k, t, m = bench("The same JPEG under X11 and under Wayland (sway, headless, Mesa's llvmpipe)", [
                        ("Korvane", [driver, KORVANE, jpeg]),
                        ("Korvane under Wayland", [driver, KORVANE, jpeg], wayland),
                        ("djpeg -scale 1/8", ["djpeg", "-scale", "1/8", "-outfile", out + ".ppm", jpeg]),
                    ], env)
                    print("Wayland / X11: time %.2f, peak memory %.2f" % (
                        t["Korvane under Wayland"] / k, m["Korvane under Wayland"] / m["Korvane"]))


if __name__ == "__main__":
    main()
