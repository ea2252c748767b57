"""Small picture files for the end-to-end tests, written here so that the
tests need no sample files."""
import struct
import subprocess
import zlib

QUADRANTS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]  # TL, TR, BL, BR
# The centres of the four quadrants of the viewer's 160 x 125 inner area,
# where the stretched quadrant picture shows each colour.
QUADRANT_CENTRES = ((40, 31), (120, 31), (40, 93), (120, 93))


def close_to(got, want, tolerance=40):
    """A screen colour against the picture's: scaling and the screen's
    depth may shift it a little."""
    return all(abs(a - b) <= tolerance for a, b in zip(got, want))


def quadrant(x, y, w, h):
    return QUADRANTS[(2 if y >= h // 2 else 0) + (1 if x >= w // 2 else 0)]


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(w, h, pixel=quadrant, claim=None):
    """An RGB PNG; claim=(w, h) writes a header with another size than the data."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y, w, h)) for x in range(w)) for y in range(h))
    cw, ch = claim or (w, h)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", cw, ch, 8, 2, 0, 0, 0)) +
            _chunk(b"IDAT", zlib.compress(rows)) + _chunk(b"IEND", b""))


def big_png(path, w, h, colour=(0, 0, 255)):
    """A w x h RGB PNG of one colour, written to path row by row: far more
    pixels than memory, in a small file, and seconds to decode."""
    row = b"\0" + bytes(colour) * w
    z = zlib.compressobj(1)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        data = b"".join(z.compress(row) for _ in range(h)) + z.flush()
        f.write(_chunk(b"IDAT", data))
        f.write(_chunk(b"IEND", b""))


def ilbm_header_only(w, h):
    """An IFF ILBM whose BMHD claims w x h pixels, with no body."""
    bmhd = struct.pack(">HHhhBBBBHBBhh", w, h, 0, 0, 8, 0, 0, 0, 0, 1, 1, 320, 200)
    form = b"ILBM" + b"BMHD" + struct.pack(">I", len(bmhd)) + bmhd
    return b"FORM" + struct.pack(">I", len(form)) + form


def ppm(w, h, pixel=quadrant):
    return b"P6\n%d %d\n255\n" % (w, h) + b"".join(bytes(pixel(x, y, w, h)) for y in range(h) for x in range(w))


def jpeg(w, h, pixel=quadrant, claim=None):
    """A baseline JPEG made by cjpeg; claim=(w, h) patches the frame header to
    another size than the data holds."""
    data = subprocess.run(["cjpeg", "-quality", "90"], input=ppm(w, h, pixel), capture_output=True,
                          check=True).stdout
    if claim:
        sof = data.index(b"\xff\xc0")
        data = data[:sof + 5] + struct.pack(">HH", claim[1], claim[0]) + data[sof + 9:]
    return data
