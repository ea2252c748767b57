#!/usr/bin/python3
"""Decodes every picture of the public format suites with Korvane's reader
table (tools/picture_decode) and compares it with ImageMagick's reading of
the same file (and Pillow's), and with the suite's own reference picture where it has one,
by the mean absolute error over all samples (0 to 1). Transparency is laid
over black on both sides, as the viewer does. Lists the mismatches and
refusals and a summary a format. Not run by CI: the suites come from
outside (see README.md beside this file).

  compare.py [--tool PATH] [--process] [--formats bmp,tga,...] [--jobs N]
             [--limit MAE] [--out results.tsv] DIR...
"""
import argparse
import warnings
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

FORMATS = {
    ".bmp": "bmp", ".dib": "bmp", ".tga": "tga", ".tif": "tiff", ".tiff": "tiff", ".jpg": "jpeg",
    ".jpeg": "jpeg", ".gif": "gif", ".png": "png", ".webp": "webp",
}
LIMIT_BYTES = 4 << 30  # a decoder's address space: a huge picture fails, not the machine


def limited(cmd):
    return ["prlimit", "--as=%d" % LIMIT_BYTES, "--"] + cmd


CONVERT = os.environ.get("CONVERT") or shutil.which("convert-im6.q16") or "convert"


def read_pnm(path):
    """A binary PGM or PPM of 8 or 16 bits as an H x W x 3 array of 0..1."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        m = re.compile(rb"\s*(#[^\n]*\n\s*)*(\S+)").match(data, at)
        fields.append(m.group(2))
        at = m.end()
    kind, w, h, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    at += 1
    channels = 3 if kind == b"P6" else 1
    dtype = ">u2" if maxval > 255 else "u1"
    a = np.frombuffer(data, dtype=dtype, count=w * h * channels, offset=at).astype(np.float64) / maxval
    a = a.reshape(h, w, channels)
    return np.repeat(a, 3, axis=2) if channels == 1 else a


def magick(path, out):
    """ImageMagick's first frame of the file over black; None when it fails.
    A GIF frame is laid on its logical screen, as the viewer shows it."""
    over = ["-flatten"] if path.lower().endswith(".gif") else ["-alpha", "remove"]
    cmd = [CONVERT, path + "[0]", "-background", "black"] + over + ["-alpha", "off", "-colorspace", "sRGB",
                                                                    "-depth", "8", "ppm:" + out]
    try:
        r = subprocess.run(limited(cmd), capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) == 0:
        return None
    try:
        return read_pnm(out)
    except Exception:
        return None  # what it wrote is no picture


def pillow_read(path):
    """Pillow's reading of the file's first frame over black, or None. Pillow
    (unlike ImageMagick) leaves a PNG's gAMA alone, as the viewer does."""
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    with Image.open(path) as im:
        im.load()
        if im.mode in ("I;16", "I;16B", "I;16L", "I"):
            a = np.asarray(im).astype(np.float64)
            a = a / (65535.0 if im.mode != "I" or a.max() > 255 else 255.0)
            return np.repeat(np.clip(a, 0, 1)[:, :, None], 3, axis=2)
        if im.mode == "CMYK":
            return None  # no colour management: no judge of CMYK
        a = np.asarray(im.convert("RGBA")).astype(np.float64) / 255
        return np.round(a[:, :, :3] * a[:, :, 3:4] * 255) / 255


def pillow(path, out):
    """pillow_read in a process of its own (Pillow's libtiff reading closes
    descriptors that are not its own), through a 16-bit PPM; None when it fails."""
    try:
        r = subprocess.run(limited([sys.executable, os.path.abspath(__file__), "--pillow", path, out]),
                           capture_output=True, timeout=120)
        return read_pnm(out) if r.returncode == 0 else None
    except Exception:
        return None


def write_pnm16(a, out):
    h, w, _ = a.shape
    with open(out, "wb") as f:
        f.write(b"P6\n%d %d\n65535\n" % (w, h))
        f.write(np.round(a * 65535).astype(">u2").tobytes())


def reference_of(path):
    """The suite's own reference picture of a file, or None."""
    d, name = os.path.split(path)
    stem, ext = os.path.splitext(name)
    candidates = []
    # image-rs: tests/reference/<same folders>/<name>.png (or with a checksum)
    if "/tests/images/" in path:
        rd = d.replace("/tests/images/", "/tests/reference/", 1)
        if os.path.isdir(rd):
            for f in sorted(os.listdir(rd)):
                if f.startswith(name + ".") and f.endswith(".png"):
                    candidates.append(os.path.join(rd, f))
    # bmpsuite in Pillow: bmp/html/<stem>.png beside bmp/g/<stem>.bmp
    if os.path.basename(d) in ("g", "q", "b"):
        candidates.append(os.path.join(os.path.dirname(d), "html", stem + ".png"))
    # Pillow's TGA set: 200x32_rgb_bl_raw.tga -> 200x32_rgb.png
    m = re.match(r"(.*)_(bl|tl)_(raw|rle)$", stem)
    if m and ext.lower() == ".tga":
        candidates.append(os.path.join(d, m.group(1) + ".png"))
    # jpeg-decoder's reftest: <stem>.png beside <stem>.jpg
    if "/reftest/" in path and ext.lower() in (".jpg", ".jpeg"):
        candidates.append(os.path.join(d, stem + ".png"))
    # libtiff: the same picture as PNM
    if ext.lower() in (".tif", ".tiff"):
        for e in (".ppm", ".pgm", ".pbm"):
            candidates.append(os.path.join(d, stem + e))
    for c in candidates:
        if os.path.isfile(c) and c != path:
            return c
    return None


def mae(a, b):
    if a is None or b is None:
        return None
    if a.shape != b.shape:
        return "size"
    return float(np.mean(np.abs(a - b)))


def fmt(v):
    if v is None:
        return "-"
    return v if isinstance(v, str) else "%.4f" % v


def check(tool, path, limit, tmp, process=False):
    base = os.path.join(tmp, "%x" % (hash(path) & 0xFFFFFFFFFFFF))
    ours_ppm, im_ppm, ref_ppm = base + ".k.ppm", base + ".m.ppm", base + ".r.ppm"
    try:
        r = subprocess.run(limited([tool] + (["--process"] if process else []) + [path, ours_ppm]),
                           capture_output=True, timeout=120)
        said = (r.stdout.decode("latin-1").strip() or r.stderr.decode("latin-1").strip()).splitlines()
        said = said[-1] if said else ""
        if r.returncode < 0:
            said = "crashed (signal %d)" % -r.returncode
        code = r.returncode
    except subprocess.TimeoutExpired:
        said, code = "timed out", -1
    try:
        ours = read_pnm(ours_ppm) if code == 0 else None
    except Exception:
        ours, code, said = None, -1, "wrote no picture"
    im = magick(path, im_ppm)  # (magick and pillow give None for what they cannot read)
    pil = pillow(path, base + ".p.ppm")
    ref_path = reference_of(path)
    ref = magick(ref_path, ref_ppm) if ref_path else None
    e_im, e_pil, e_ref = mae(ours, im), mae(ours, pil), mae(ours, ref)
    if ours is None:
        # Whether the others read what we refuse.
        e_im, e_pil, e_ref = ("read" if x is not None else None for x in (im, pil, ref))
    reader = said.split()[0] if said else "-"
    if ours is None:
        status = "refused" if code == 1 else "failed"
        if im is None and pil is None and ref is None:
            status = "both-refused"
    else:
        # The suite's reference decides where there is one; else either
        # ImageMagick or Pillow agreeing is enough.
        judges = [e_ref] if ref is not None else [e for e in (e_im, e_pil) if e is not None]
        if not judges:
            status = "only-ours"
        elif any(e != "size" and e <= limit for e in judges):
            status = "ok"
        else:
            status = "mismatch"
    for f in (ours_ppm, im_ppm, ref_ppm, base + ".p.ppm"):
        if os.path.exists(f):
            os.unlink(f)
    return dict(path=path, reader=reader, status=status, im=fmt(e_im), pil=fmt(e_pil), ref=fmt(e_ref),
                said=said if ours is None else "")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--pillow":
        warnings.simplefilter("ignore")
        a = pillow_read(sys.argv[2])
        if a is None:
            return 1
        write_pnm16(a, sys.argv[3])
        return 0
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument("--tool", default=os.path.join(here, "../../build/tools/picture_decode"))
    p.add_argument("--formats", default="bmp,tga,tiff,jpeg,gif,png,webp")
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--process", action="store_true", help="decode through a decode process, as the viewer does")
    p.add_argument("--limit", type=float, default=0.01, help="the largest MAE that counts as right")
    p.add_argument("--out", default="results.tsv")
    p.add_argument("dirs", nargs="+")
    a = p.parse_args()
    warnings.simplefilter("ignore")  # Pillow's words on broken files
    wanted = set(a.formats.split(","))
    files = []
    for d in a.dirs:
        for root, _, names in os.walk(d):
            for n in sorted(names):
                f = FORMATS.get(os.path.splitext(n)[1].lower())
                path = os.path.join(root, n)
                # A reference picture of another file is no case of its own.
                reference = "/tests/reference/" in path or "/html/" in path or (
                    "/reftest/" in path and f == "png")
                if f in wanted and not reference:
                    files.append((f, path))
    files.sort()
    rows = []
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        futures = {pool.submit(check, a.tool, path, a.limit, tmp, a.process): f for f, path in files}
        for fut in concurrent.futures.as_completed(futures):
            r = fut.result()
            r["format"] = futures[fut]
            rows.append(r)
    rows.sort(key=lambda r: (r["format"], r["path"]))
    with open(a.out, "w") as out:
        out.write("format\tstatus\treader\tmae_magick\tmae_pillow\tmae_reference\tfile\trefusal\n")
        for r in rows:
            out.write("\t".join([r["format"], r["status"], r["reader"], r["im"], r["pil"], r["ref"], r["path"],
                                r["said"]]) + "\n")
    print("%-5s %5s %5s %8s %8s %6s %6s" % ("fmt", "files", "ok", "mismatch", "refused", "both", "other"))
    for f in sorted(wanted):
        mine = [r for r in rows if r["format"] == f]
        count = lambda s: sum(1 for r in mine if r["status"] == s)
        other = len(mine) - count("ok") - count("mismatch") - count("refused") - count("both-refused")
        print("%-5s %5d %5d %8d %8d %6d %6d" % (f, len(mine), count("ok"), count("mismatch"), count("refused"),
                                               count("both-refused"), other))
    print()
    for r in rows:
        if r["status"] not in ("ok", "both-refused"):
            print("%-12s %-10s im %-6s pil %-6s ref %-6s %s %s" % (r["status"], r["reader"], r["im"], r["pil"],
                                                                   r["ref"], r["path"], r["said"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
