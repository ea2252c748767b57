"""Pictures that lie to their decoders, and phone-sized HEIF and AVIF
photos, written by the tests themselves: small files that make a decoder
ask for gigabytes or crash, and big ones that must still be shown. The
HEIF and AVIF ones are encoded with heif-enc and avifenc, which a caller
checks for with missing_tool()."""
import os
import shutil
import struct
import subprocess
import zlib

import pictures

HEIF_ENC = "heif-enc"  # libheif-examples
AVIF_ENC = "avifenc"   # libavif-bin


def missing_tool(*names):
    """The first of the programs that is not installed, or None."""
    for name in names:
        if shutil.which(name) is None:
            return name
    return None


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def qtif_lying():
    """A QuickTime image of 80 bytes: its one atom, "idat", says it holds
    almost 100 MB (just under what the QuickTime loader accepts) and holds a
    PNG whose header says 40000 x 40000 with alpha. The loader hands the
    atom to whichever loader takes a PNG, which asks for 6.4 GB at once."""
    png = (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", 40000, 40000, 8, 6, 0, 0, 0)) +
           _chunk(b"IDAT", zlib.compress(b"\0" * 4000)))
    return struct.pack(">I", 100000000) + b"idat" + png


def svg_huge_font():
    """An SVG whose text is 1e7 units high: librsvg gives up with a panic
    (an abort) while it lays the text out."""
    return (b'<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">'
            b'<text x="0" y="50" font-size="1e7">A</text></svg>\n')


def svgz_of_whitespace(path, size=1 << 30):
    """A gzip-compressed SVG that unpacks to `size` bytes, nearly all of it
    the white space between two elements: 1 GiB comes to 4.5 MB, written
    in about a second."""
    z = zlib.compressobj(1, zlib.DEFLATED, 31)  # 31: a gzip member
    block = b" " * (1 << 20)
    with open(path, "wb") as f:
        f.write(z.compress(b'<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">'))
        for _ in range(size // len(block)):
            f.write(z.compress(block))
        f.write(z.compress(b'<rect width="100" height="100" fill="blue"/></svg>\n'))
        f.write(z.flush())


def png_with_big_exif(size=9 << 20):
    """A valid 64 x 48 quadrant PNG with an eXIf chunk of `size` bytes: a
    big-endian TIFF header, then noise."""
    png = pictures.png(64, 48)
    idat = png.index(b"IDAT") - 4
    return png[:idat] + _chunk(b"eXIf", b"MM\0*\0\0\0\x08" + os.urandom(size - 8)) + png[idat:]


def avif_claiming(path, work_dir, w, h):
    """An AVIF of a small picture whose header (the image's spatial extent)
    says w x h: the coded picture is 64 x 64."""
    small = os.path.join(work_dir, "small-for-avif.png")
    with open(small, "wb") as f:
        f.write(pictures.png(64, 64))
    try:
        subprocess.run([AVIF_ENC, "-s", "10", small, path], check=True, capture_output=True)
    finally:
        os.remove(small)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    ispe = data.index(b"ispe")  # size, "ispe", version and flags, width, height
    data[ispe + 8:ispe + 16] = struct.pack(">II", w, h)
    with open(path, "wb") as f:
        f.write(data)


def heic_flat(path, work_dir, w, h, colour=(0, 0, 255)):
    """A valid HEIC of one colour, w x h, encoded by heif-enc from a flat
    PNG: 16384 x 16384 comes to about 60 KB, in 11 s of CPU time."""
    flat = os.path.join(work_dir, "flat-for-heic.png")
    pictures.big_png(flat, w, h, colour)
    try:
        # x265's fastest preset: a third of the CPU time, the same size.
        subprocess.run([HEIF_ENC, "-q", "10", "-p", "preset=ultrafast", "-o", path, flat], check=True,
                       capture_output=True)
    finally:
        os.remove(flat)


def noisy_quadrants_png(path, w, h, spread=32):
    """A w x h PNG of the four quadrant colours (pictures.QUADRANTS), each
    channel off its colour by random noise of up to `spread`, so that an
    encoder cannot make it small. Written row by row with zlib's fastest
    level: 12 MP in about a second."""
    low = bytes(b % spread for b in range(256))
    high = bytes(255 - b % spread for b in range(256))
    z = zlib.compressobj(1)
    parts = []
    half = w // 2
    for y in range(h):
        row = bytearray(3 * w)
        for side, (x0, x1) in enumerate(((0, half), (half, w))):
            colour = pictures.QUADRANTS[(2 if y >= h // 2 else 0) + side]
            for channel in range(3):
                noise = os.urandom(x1 - x0).translate(high if colour[channel] else low)
                row[3 * x0 + channel:3 * x1:3] = noise
        parts.append(z.compress(b"\0" + bytes(row)))
    parts.append(z.flush())
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(_chunk(b"IDAT", b"".join(parts)))
        f.write(_chunk(b"IEND", b""))


def xpm_quadrants(w, h):
    """An XPM of the four quadrant colours, one character a pixel: a loader
    that keeps the whole file before it tells the size (gdk-pixbuf's XPM
    loader), in a file as big as w x h."""
    keys = "rgbw"
    lines = ['"%d %d 4 1"' % (w, h)] + ['"%s c #%02X%02X%02X"' % ((k,) + c) for k, c in zip(keys, pictures.QUADRANTS)]
    for y in range(h):
        top = y < h // 2
        lines.append('"' + (keys[0 if top else 2] * (w // 2)) + (keys[1 if top else 3] * (w - w // 2)) + '"')
    return ("/* XPM */\nstatic char *quadrants[] = {\n" + ",\n".join(lines) + "};\n").encode()


def heic_from(png_path, path):
    """A HEIC of the PNG, as heif-enc writes it at medium quality."""
    subprocess.run([HEIF_ENC, "-q", "50", "-o", path, png_path], check=True, capture_output=True)


def avif_from(png_path, path):
    """An AVIF of the PNG, as avifenc writes it at its fastest speed."""
    subprocess.run([AVIF_ENC, "-s", "10", "-j", "all", png_path, path], check=True, capture_output=True)
