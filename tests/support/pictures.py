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


def _tiff_directory(at, entries):
    """A little-endian TIFF directory at file offset `at`: entries are
    (tag, type, count, value bytes); values longer than 4 bytes follow it."""
    entries = sorted(entries)
    values = b""
    after = at + 2 + 12 * len(entries) + 4
    out = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if len(value) <= 4:
            out += struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")
        else:
            out += struct.pack("<HHII", tag, kind, count, after + len(values))
            values += value + (b"\0" if len(value) % 2 else b"")
    return out + struct.pack("<I", 0) + values


def dng(w, h, preview=None, orientation=1, sensor=None):
    """A camera's DNG: a w x h sensor (even sides) with an RGGB mosaic of the
    quadrants, 12-bit samples in 16 bits; with `preview` ((w, h, JPEG bytes))
    in the first directory and the sensor in a sub-directory, or the sensor
    alone. `sensor`: the sensor's samples as given (w * h * 2 bytes)."""
    short = lambda tag, *v: (tag, 3, len(v), struct.pack("<%dH" % len(v), *v))
    long_ = lambda tag, v: (tag, 4, 1, struct.pack("<I", v))
    ascii_ = lambda tag, s: (tag, 2, len(s) + 1, s + b"\0")
    colour = lambda x, y: (0, 1, 1, 2)[(y & 1) * 2 + (x & 1)]
    if sensor is None:
        sensor = b"".join(struct.pack("<H", quadrant(x, y, w, h)[colour(x, y)] * 4095 // 255)
                          for y in range(h) for x in range(w))
    pw, ph, jpeg_bytes = preview or (0, 0, b"")
    preview = jpeg_bytes + (b"\0" if len(jpeg_bytes) % 2 else b"")
    sensor_at = 8 + len(preview)
    first_at = sensor_at + len(sensor)
    raw = [long_(254, 0), long_(256, w), long_(257, h), short(258, 16), short(259, 1), short(262, 32803),
           long_(273, sensor_at), short(277, 1), long_(278, h), long_(279, len(sensor)), short(33421, 2, 2),
           (33422, 1, 4, bytes([0, 1, 1, 2])), short(50717, 4095)]
    camera = [ascii_(271, b"Korvane"), ascii_(272, b"Test Camera"), short(274, orientation),
              (50706, 1, 4, bytes([1, 4, 0, 0])), ascii_(50708, b"Korvane Test Camera"),
              (50728, 5, 3, struct.pack("<6I", 1, 1, 1, 1, 1, 1))]
    head = b"II*\0" + struct.pack("<I", first_at) + preview + sensor
    if not preview:
        return head + _tiff_directory(first_at, camera + raw)
    first = camera + [long_(254, 1), long_(256, pw), long_(257, ph), short(258, 8, 8, 8), short(259, 7),
                      short(262, 6), long_(273, 8), short(277, 3), long_(278, ph), long_(279, len(jpeg_bytes))]
    sub_at = first_at + len(_tiff_directory(first_at, first + [long_(330, 0)]))
    return head + _tiff_directory(first_at, first + [long_(330, sub_at)]) + _tiff_directory(sub_at, raw)
