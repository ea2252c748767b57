/*
 * Produces picture files of known content in many formats, some through the libraries for them and
 * others byte by byte where a test needs exact control of the layout. The usual picture is four
 * quadrants, red and green above blue and white, and the pixel loops take its colours from one
 * rule, so the same pixel can be expected in file after file. The byte-level writers append to a
 * string from the inside out, because a chunk or box can state its size only when its content is
 * complete. A HEIF grid goes a longer way: each tile is encoded as a file of its own, its parts
 * are cut out, and a new file is assembled around them. The functions that cut or patch a file
 * work on one that has already been written, and success is reported as a bool.
 */
#include "picture_writers.h"

#include <avif/avif.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_dir.h"

namespace pictures {

namespace {

// The order is relied on elsewhere: bit 0 of the index means the right half and bit 1 the lower
// half, and the letters in Xpm and the colour maps of Gif and IlbmFile follow it.
const Rgb kColours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Odd sizes give the extra column or row to the right or lower half. With w = 5 and h = 4 the
// columns 0 and 1 are left and 2 to 4 right, so pixel (4, 3) gives 2 + 1 = 3, white.
int Index(int x, int y, int w, int h) { return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0); }

void Put16le(std::string& s, int v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// Negative values come out in two's complement: LineMap's first line of -3 is written as FF FD.
void Put16be(std::string& s, int v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
void Put32be(std::string& s, uint32_t v) {
    Put16be(s, static_cast<int>(v >> 16));
    Put16be(s, static_cast<int>(v & 0xFFFF));
}

// Through gdk-pixbuf's own savers.
bool WritePixbuf(const char* type, const std::string& path, int w, int h) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    if (!p) return false;
    guchar* px = gdk_pixbuf_get_pixels(p);
    // Rows may be padded, so each one is found through the stride and not through w * 3.
    const int stride = gdk_pixbuf_get_rowstride(p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = Quadrant(x, y, w, h);
            guchar* q = px + y * stride + x * 3;
            q[0] = c.r;
            q[1] = c.g;
            q[2] = c.b;
        }
    GError* error = nullptr;
    // The type is the name gdk-pixbuf gives the format, and the last null ends its list of save
    // options. If the library has no saver for the type, the call fails and so does this function.
    const bool ok = gdk_pixbuf_save(p, path.c_str(), type, &error, nullptr);
    g_clear_error(&error);
    g_object_unref(p);
    return ok;
}

// Three bytes a pixel follow the text header without any padding: a 2 x 2 picture has 11 bytes of
// header and 12 of pixels.
std::string Pnm(int w, int h) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = Quadrant(x, y, w, h);
            s += static_cast<char>(c.r);
            s += static_cast<char>(c.g);
            s += static_cast<char>(c.b);
        }
    return s;
}

std::string Tga(int w, int h) {
    // These zeros say that there is no ID text and no colour map. The nine further down fill the
    // colour map's description and the origin, which brings the header to its 18 bytes.
    std::string s(2, '\0');
    s += '\x02';  // uncompressed true colour
    s += std::string(9, '\0');
    Put16le(s, w);
    Put16le(s, h);
    s += '\x18';  // 24 bits
    s += '\x20';  // first row at the top
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = Quadrant(x, y, w, h);
            // TGA stores blue first. In the order of the other writers, red and blue would be
            // swapped.
            s += static_cast<char>(c.b);
            s += static_cast<char>(c.g);
            s += static_cast<char>(c.r);
        }
    return s;
}

std::string Xpm(int w, int h) {
    std::string s = "/* XPM */\nstatic char *q[] = {\n\"" + std::to_string(w) + " " + std::to_string(h) +
                    " 4 1\",\n\"r c #FF0000\",\n\"g c #00FF00\",\n\"b c #0000FF\",\n\"w c #FFFFFF\",\n";
    for (int y = 0; y < h; ++y) {
        s += '"';
        for (int x = 0; x < w; ++x) s += "rgbw"[Index(x, y, w, h)];
        // The last row has no comma after it, since it ends the C array that an XPM file is.
        s += y + 1 < h ? "\",\n" : "\"\n";
    }
    return s + "};\n";
}

// LZW with 8-bit codes only: a minimum code size of 7 and a clear code
// before the table could grow to 256 entries, so every code is one byte.
std::string Gif(int w, int h) {
    std::string s = "GIF89a";
    Put16le(s, w);
    Put16le(s, h);
    s += '\xF6';  // global colour table of 128 entries
    s += std::string(2, '\0');
    for (int i = 0; i < 128; ++i) {
        // The table needs 128 entries to go with the code size of 7. Pixels use only 0 to 3;
        // repeating the four colours fills the rest.
        const Rgb c = kColours[i & 3];
        s += static_cast<char>(c.r);
        s += static_cast<char>(c.g);
        s += static_cast<char>(c.b);
    }
    s += '\x2C';
    Put16le(s, 0);
    Put16le(s, 0);
    Put16le(s, w);
    Put16le(s, h);
    s += '\0';
    // The minimum code size. With 7, colours are the codes 0 to 127, 128 (0x80) is clear and 129
    // (0x81) ends the data, and codes start out 8 bits wide.
    s += '\x07';
    std::string codes;
    int sinceClear = 0;
    codes += '\x80';  // clear
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // At most 99 pixels follow a clear. From the second one on, a decoder adds an entry
            // for each, starting at 130, so it gets no further than 227 and stays clear of the
            // point where codes become 9 bits wide.
            if (++sinceClear == 100) {
                codes += '\x80';
                sinceClear = 1;
            }
            codes += static_cast<char>(Index(x, y, w, h));
        }
    codes += '\x81';  // end of information
    // Image data comes in blocks of at most 255 bytes, each after a byte with its length; the zero
    // written after the loop is the empty block that ends them.
    for (size_t i = 0; i < codes.size(); i += 255) {
        const std::string block = codes.substr(i, 255);
        s += static_cast<char>(block.size());
        s += block;
    }
    s += '\0';
    s += '\x3B';
    return s;
}

// ByteRun1: runs of two or more equal bytes as a repeat, the rest as literals.
std::string Pack(const std::string& row) {
    std::string out;
    size_t i = 0;
    while (i < row.size()) {
        // Runs stop at 128 bytes, the longest that one control byte can express.
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            // A run of n is written as 1 - n: 2 gives -1 (FF) and 128 gives -127 (81). The value
            // -128, which readers take for no operation, cannot come up.
            out += static_cast<char>(1 - static_cast<int>(run));
            out += row[i];
            i += run;
            continue;
        }
        // A literal ends just before two equal bytes, so that the next round can pack them.
        // "AABCC" becomes FF A, 00 B, FF C.
        size_t n = 1;
        while (i + n < row.size() && n < 128 && !(i + n + 1 < row.size() && row[i + n] == row[i + n + 1])) ++n;
        out += static_cast<char>(n - 1);
        out += row.substr(i, n);
        i += n;
    }
    return out;
}

// The id has to be four characters. The size leaves out the pad byte that keeps the next chunk at
// an even place: 5 bytes of data are announced as 5 and take up 8 + 6 = 14 with the header.
void Chunk(std::string& form, const char* id, const std::string& data) {
    form += id;
    Put32be(form, static_cast<uint32_t>(data.size()));
    form += data;
    if (data.size() & 1) form += '\0';
}

// The bits of pixel (x, y) across the planes, plane 0 the lowest bit.
uint32_t IlbmValue(const Ilbm& k, int x, int y, int w, int h) {
    const int q = Index(x, y, w, h);
    const Rgb c = kColours[q];
    switch (k.kind) {
        case Ilbm::Planes:
        case Ilbm::Chunky:
            // With a single plane only the low bit of the index is left, so the picture shows left
            // and right but no difference between top and bottom.
            if (k.planes < 3) return static_cast<uint32_t>(q & ((1 << k.planes) - 1));
            // The planes above the first two carry stripes three pixels wide that do not show,
            // because the colour map repeats every four entries. With 5 planes, x = 10 and q = 1
            // the value is 1 | 3 << 2 = 13, and 13 & 3 is 1 again.
            return static_cast<uint32_t>(q | ((x / 3) % (1 << (k.planes - 2))) << 2);
        // The stripes run through all 32 registers. Adding 32 sets the sixth plane, so the white
        // quadrant appears at half brightness.
        case Ilbm::HalfBrite: return static_cast<uint32_t>(q + 4 * ((x / 3) % 8) + (q == 3 ? 32 : 0));
        case Ilbm::Ham6:
        case Ilbm::Ham8: {
            // Two control bits sit above the data bits, 4 of them in HAM6 and 6 in HAM8. The
            // largest gun value is therefore 15 or 63.
            const int bits = k.kind == Ilbm::Ham6 ? 4 : 6, top = (1 << bits) - 1;
            enum { Set = 0, Blue = 1, Red = 2, Green = 3 };
            auto code = [bits](int op, int v) { return static_cast<uint32_t>(op << bits | v); };
            // The upper half picks registers 1 and 2, which IlbmFile makes red and green. The
            // lower half never names a register and builds its colours from the black a line
            // starts with, so the column at w / 2 is magenta and white begins one pixel further
            // right.
            if (y < h / 2) return code(Set, x < w / 2 ? 1 : 2);
            if (x < w / 2) return code(Blue, top);  // from black to blue
            if (x == w / 2) return code(Red, top);  // from blue to magenta
            if (x == w / 2 + 1) return code(Green, top);  // to white
            return code(Blue, top);
        }
        // Plane 0 is the lowest bit, so red fills planes 0 to 7, green 8 to 15 and blue 16 to 23.
        case Ilbm::Deep24: return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16;
        case Ilbm::Deep32:
            // The last eight planes are alpha: 128 in the lower right quadrant and 255 elsewhere.
            return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(q == 3 ? 128 : 255) << 24;
        // Five bits of red at the bottom, six of green, five of blue at the top: green becomes
        // 0x07E0, blue 0xF800 and white 0xFFFF.
        case Ilbm::DirectColour: return uint32_t(c.r >> 3) | uint32_t(c.g >> 2) << 5 | uint32_t(c.b >> 3) << 11;
        case Ilbm::Sham:
        case Ilbm::Ctbl:
        case Ilbm::PchgSmall:
        case Ilbm::PchgBig: {
            // Pixels of these kinds say only left or right. Top and bottom come from the colour
            // map, which LineColour changes at the middle line.
            const uint32_t right = x >= w / 2 ? 1 : 0;
            // Six planes without half-brite are HAM. The second pixel of the right half sets blue
            // to the value it already has, 0 in green and 15 in white, so a modify code is used
            // without changing the colour. The pixels after it name register 1 again.
            if (k.planes == 6 && !k.halfBrite) return x == w / 2 + 1 ? 1u << 4 | (y < h / 2 ? 0 : 15) : right;
            // SHAM and CTBL set registers 0 to 15 only; the sixth plane of
            // extra half-brite says half-bright.
            const int bits = k.kind == Ilbm::Sham || k.kind == Ilbm::Ctbl ? std::min(k.planes, 4)
                             : k.halfBrite                                ? 5
                                                                          : k.planes;
            const uint32_t halfBright = k.halfBrite && x >= w / 2 && y >= h / 2 ? 32 : 0;
            // Bit 0 is the side and the bits above are stripes over the other registers.
            // LineColour looks at r & 1 alone, so the stripes stay invisible: x = 10 of w = 16
            // with 4 bits gives 1 | 3 << 1 = 7, an odd register like 1.
            return right | static_cast<uint32_t>((x / 3) % (1 << (bits - 1))) << 1 | halfBright;
        }
    }
    return 0;
}

bool HasLineMap(const Ilbm& k) {
    return k.kind == Ilbm::Sham || k.kind == Ilbm::Ctbl || k.kind == Ilbm::PchgSmall || k.kind == Ilbm::PchgBig;
}

// The colour of register r in line y of a picture whose colour map
// changes from line to line.
Rgb LineColour(int r, int y, int h) { return kColours[(y < h / 2 ? 0 : 2) + (r & 1)]; }

// Four bits a gun with red on top: red is 0xF00, green 0x0F0 and white 0xFFF.
uint16_t Colour12(Rgb c) { return static_cast<uint16_t>((c.r >> 4) << 8 | (c.g >> 4) << 4 | c.b >> 4); }

// The SHAM, CTBL or PCHG chunk's data.
std::string LineMap(const Ilbm& k, int h) {
    std::string s;
    if (k.kind == Ilbm::Sham || k.kind == Ilbm::Ctbl) {
        if (k.kind == Ilbm::Sham) Put16be(s, 0);  // version
        // An interlaced SHAM picture has one set of 16 registers for two lines: 200 lines take 100
        // sets, which is 3200 bytes after the version word. CTBL has a set for each line.
        const int step = k.kind == Ilbm::Sham && k.laced ? 2 : 1;
        for (int y = 0; y < h; y += step)
            for (int r = 0; r < 16; ++r) Put16be(s, Colour12(LineColour(r, y, h)));
        return s;
    }
    // From the line above the middle to the last, the middle line changing
    // every register; or from 3 lines above the picture, the first of them
    // setting the top colours too.
    const bool big = k.kind == Ilbm::PchgBig;
    // With h = 8 this gives first = 3 and 5 lines, or first = -3 and 11 lines when the changes
    // start above the picture.
    const int first = k.pchgAbove ? -3 : h / 2 - 1, lines = h - first;
    // HAM with six planes has 16 registers to set and half-brite 32. Otherwise the number of
    // planes decides, up to the 32 registers a small change can address or the 256 of a big one.
    const int registers = k.planes == 6 ? (k.halfBrite ? 32 : 16) : std::min(1 << k.planes, big ? 256 : 32);
    std::vector<int> changed = {h / 2};
    // The mask and the records below must go down the picture in the same order, so the line above
    // it goes in front.
    if (k.pchgAbove) changed.insert(changed.begin(), first);
    Put16be(s, k.pchgCompression);
    Put16be(s, big ? 2 : 1);
    Put16be(s, first);
    Put16be(s, lines);
    Put16be(s, static_cast<int>(changed.size()));
    Put16be(s, 0);              // lowest register
    Put16be(s, registers - 1);  // highest
    Put16be(s, registers);      // most changes in a line
    Put32be(s, static_cast<uint32_t>(registers * static_cast<int>(changed.size())));
    std::vector<uint32_t> mask(size_t(lines + 31) / 32);
    for (int y : changed) mask[size_t(y - first) / 32] |= 0x80000000u >> ((y - first) % 32);
    for (uint32_t m : mask) Put32be(s, m);
    for (int y : changed) {
        const int line = std::max(y, 0);
        if (big) {
            Put16be(s, registers);
            for (int r = 0; r < registers; ++r) {
                const Rgb c = LineColour(r, line, h);
                Put16be(s, r);
                // A big change has eight bits a gun, stored as alpha, red, blue, green, with blue
                // before green.
                for (unsigned char v : {static_cast<unsigned char>(0), c.r, c.b, c.g}) s += static_cast<char>(v);
            }
        } else {
            // Two counts come first, for registers 0 to 15 and for 16 to 31, because a small
            // change has only four bits for the register.
            s += static_cast<char>(std::min(registers, 16));
            s += static_cast<char>(registers - std::min(registers, 16));
            // Register 17 is written with the number 1 and belongs to the upper group by its place
            // after the first 16. Green in it gives 0x10F0.
            for (int r = 0; r < registers; ++r) Put16be(s, (r & 15) << 12 | Colour12(LineColour(r, line, h)));
        }
    }
    return s;
}

int IlbmPlanes(const Ilbm& k) {
    switch (k.kind) {
        case Ilbm::Planes:
        case Ilbm::Chunky: return k.planes;
        case Ilbm::HalfBrite:
        case Ilbm::Ham6: return 6;
        case Ilbm::Ham8: return 8;
        case Ilbm::Deep24: return 24;
        case Ilbm::Deep32: return 32;
        case Ilbm::DirectColour: return 16;
        case Ilbm::Sham:
        case Ilbm::Ctbl:
        case Ilbm::PchgSmall:
        case Ilbm::PchgBig: return k.planes;
    }
    return 0;
}

// One row of the BODY, packed as writers do: each plane row by itself.
std::string IlbmRow(const Ilbm& k, int y, int w, int h) {
    const int planes = IlbmPlanes(k);
    // Plane rows are padded to whole 16-bit words: 17 pixels take 4 bytes.
    const size_t planeBytes = size_t(w + 15) / 16 * 2;
    std::vector<std::string> rows;
    // One byte a pixel in place of planes, padded to an even length.
    if (k.kind == Ilbm::Chunky) {
        std::string row(size_t(w + (w & 1)), '\0');
        for (int x = 0; x < w; ++x) row[size_t(x)] = static_cast<char>(IlbmValue(k, x, y, w, h));
        rows.push_back(row);
    } else {
        rows.assign(size_t(planes), std::string(planeBytes, '\0'));
        for (int x = 0; x < w; ++x) {
            // The value's bits are spread over the plane rows, bit p into row p. The leftmost of
            // eight pixels is the byte's highest bit.
            const uint32_t v = IlbmValue(k, x, y, w, h);
            for (int p = 0; p < planes; ++p)
                if (v >> p & 1) rows[size_t(p)][size_t(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        }
    }
    // The mask is one more plane row after those of the colours. Its bits are set from w / 2 on,
    // so the left half is masked out.
    if (k.masking == 1) {
        std::string mask(planeBytes, '\0');
        for (int x = w / 2; x < w; ++x) mask[size_t(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        rows.push_back(mask);
    }
    std::string out;
    // Each row is packed alone, so no run reaches from one plane into the next.
    for (const std::string& r : rows) out += k.packed ? Pack(r) : r;
    return out;
}

// Two bit planes, uncompressed: the plain kind every reader knows.
std::string PlainIlbm(int w, int h) { return IlbmFile(pictures::Ilbm{}, w, h); }

void Put24le(std::string& s, uint32_t v) {
    for (int shift = 0; shift < 24; shift += 8) s += static_cast<char>((v >> shift) & 0xFF);
}
void Put32le(std::string& s, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) s += static_cast<char>((v >> shift) & 0xFF);
}

std::string PngChunk(const char* type, const std::string& data) {
    std::string c;
    Put32be(c, static_cast<uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, hence the two are joined
    // first.
    const std::string body = type + data;
    c += body;
    Put32be(c, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return c;
}

std::string PngHeader(int w, int h, int colourType, bool interlaced) {
    std::string ihdr;
    Put32be(ihdr, static_cast<uint32_t>(w));
    Put32be(ihdr, static_cast<uint32_t>(h));
    ihdr += '\x08';
    ihdr += static_cast<char>(colourType);
    ihdr += std::string(2, '\0');  // deflate, adaptive filtering
    ihdr += interlaced ? '\x01' : '\x00';
    return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr);
}

// Compresses what `row` gives, row after row, into IDAT chunks on `out`.
template <class Row>
bool WriteIdat(std::ofstream& out, int rows, Row row) {
    z_stream z{};
    // Level 1, the fastest, is enough for rows that repeat as these do.
    if (deflateInit(&z, 1) != Z_OK) return false;
    std::string compressed(1 << 20, '\0');
    // Calls deflate until it leaves room in the output buffer, which means that it has taken all
    // the input; when finishing, until it reports the end of the stream. The row given to it may
    // change or go away only after that.
    auto flush = [&](int mode) {
        int r;
        do {
            z.next_out = reinterpret_cast<Bytef*>(&compressed[0]);
            z.avail_out = static_cast<uInt>(compressed.size());
            r = deflate(&z, mode);
            const size_t n = compressed.size() - z.avail_out;
            // The IDAT chunks of a file form one zlib stream, so it can be cut wherever the buffer
            // is full. An empty piece gets no chunk.
            if (n) out << PngChunk("IDAT", compressed.substr(0, n));
        } while (z.avail_out == 0 || (mode == Z_FINISH && r != Z_STREAM_END));
    };
    for (int y = 0; y < rows; ++y) {
        const std::string& r = row(y);
        // next_in is not const in zlib's interface, but deflate only reads from it.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(r.data()));
        z.avail_in = static_cast<uInt>(r.size());
        flush(Z_NO_FLUSH);
    }
    flush(Z_FINISH);
    deflateEnd(&z);
    return static_cast<bool>(out);
}

// Builds a GIF's image data for a frame of one colour index: 8-bit codes
// only (a minimum code size of 7 and a clear code before the table could
// grow), so every code is one byte.
std::string OneColourLzw(int pixels, int index) {
    std::string codes(1, '\x80');
    for (int i = 0, sinceClear = 0; i < pixels; ++i) {
        // Restarts the table as Gif does. For 300 pixels there are clears at the start and before
        // the pixels 100, 199 and 298, so with the end code the data is 305 bytes, in blocks of
        // 255 and 50.
        if (++sinceClear == 100) {
            codes += '\x80';
            sinceClear = 1;
        }
        codes += static_cast<char>(index);
    }
    codes += '\x81';
    std::string s(1, '\x07');
    for (size_t i = 0; i < codes.size(); i += 255) {
        const std::string block = codes.substr(i, 255);
        s += static_cast<char>(block.size());
        s += block;
    }
    return s + '\0';
}

std::string RiffChunk(const char* id, const std::string& data) {
    std::string c = id;
    Put32le(c, static_cast<uint32_t>(data.size()));
    // The stored size is that of the data alone, without the header and the pad byte after odd
    // data.
    c += data;
    if (data.size() & 1) c += '\0';
    return c;
}

// The bitstream chunk ("VP8 " or "VP8L") of a simple WebP file.
std::string Bitstream(const uint8_t* webp, size_t size) {
    const std::string file(reinterpret_cast<const char*>(webp), size);
    return file.substr(12);  // after RIFF, its size and WEBP: the one chunk
}

}  // namespace

Rgb Quadrant(int x, int y, int w, int h) { return kColours[Index(x, y, w, h)]; }

// The chunks are gathered behind the form type and the FORM header is put in front at the end,
// when the size is known. The colour map, the mode flags and the line map come before the BODY,
// since a reader needs them to make sense of its pixels.
std::string IlbmFile(const pictures::Ilbm& k, int w, int h) {
    const int planes = IlbmPlanes(k);
    std::string bmhd;
    Put16be(bmhd, w);
    Put16be(bmhd, h);
    Put16be(bmhd, 0);
    Put16be(bmhd, 0);
    bmhd += static_cast<char>(planes);
    bmhd += static_cast<char>(k.masking);
    bmhd += static_cast<char>(k.packed ? 1 : 0);
    bmhd += static_cast<char>(k.fourBitCmap ? 0 : 0x80);  // flags: the CMAP has 8 good bits a gun
    // Masking 2 means a transparent colour, here index 3, the white quadrant. Other kinds leave
    // the field at 0.
    Put16be(bmhd, k.masking == 2 ? 3 : 0);
    bmhd += '\x01';
    bmhd += '\x01';
    Put16be(bmhd, w);
    Put16be(bmhd, h);

    std::string form = k.kind == pictures::Ilbm::Chunky ? "PBM " : "ILBM";
    Chunk(form, "BMHD", bmhd);
    // Pictures with more than 8 planes hold their colours in the pixels and get no colour map.
    if (planes <= 8) {
        int entries = 1 << planes;
        // Pixel values go up to 63, but the upper 32 are the lower ones at half brightness and are
        // not stored.
        if (k.kind == pictures::Ilbm::HalfBrite) entries = 32;
        std::string cmap;
        for (int i = 0; i < entries; ++i) {
            Rgb c = kColours[i & 3];
            // Registers 1 and 2 are what the upper half of a HAM picture names in IlbmValue. The
            // others are black, register 0 among them, from which the lower half starts.
            if (k.kind == pictures::Ilbm::Ham6 || k.kind == pictures::Ilbm::Ham8)
                c = i == 1 ? kColours[0] : i == 2 ? kColours[1] : Rgb{0, 0, 0};
            // With a black map the quadrants can only come from the line map; a reader that passes
            // over it shows black.
            if (k.kind == pictures::Ilbm::Sham || k.kind == pictures::Ilbm::Ctbl) c = Rgb{0, 0, 0};
            // The map has the colours of the top half and the change at the middle line brings the
            // rest. With pchgAbove it is black, and the change above the picture has to bring the
            // top colours too.
            if (k.kind == pictures::Ilbm::PchgSmall || k.kind == pictures::Ilbm::PchgBig)
                c = k.pchgAbove ? Rgb{0, 0, 0} : LineColour(i, 0, h);
            // Four good bits a gun leave the low half of each byte zero, so 255 is stored as F0.
            for (unsigned char v : {c.r, c.g, c.b}) cmap += static_cast<char>(k.fourBitCmap ? v & 0xF0 : v);
        }
        // This can shorten the map or lengthen it with zeros; a negative number leaves it whole.
        if (k.cmapBytes >= 0) cmap.resize(size_t(k.cmapBytes));
        Chunk(form, "CMAP", cmap);
    }
    // The strings with zeros in them are given with their length, since a plain literal would end
    // at the first zero.
    if (k.kind == pictures::Ilbm::HalfBrite) Chunk(form, "CAMG", std::string("\0\0\0\x80", 4));
    if (k.kind == pictures::Ilbm::Ham6 || k.kind == pictures::Ilbm::Ham8)
        Chunk(form, "CAMG", std::string("\0\0\x08\0", 4));
    if (k.kind == pictures::Ilbm::DirectColour) Chunk(form, "DCOL", std::string("\x05\x06\x05\0", 4));
    if (HasLineMap(k)) {
        // Six planes can mean HAM or half-brite, and only this flag tells a reader which.
        // Interlace is a bit of its own, and with no bit set the chunk is left out.
        const uint32_t camg = (k.planes == 6 ? (k.halfBrite ? 0x80u : 0x800u) : 0) | (k.laced ? 0x4u : 0);
        if (camg) {
            std::string c;
            Put32be(c, camg);
            Chunk(form, "CAMG", c);
        }
        std::string map = LineMap(k, h);
        // Unlike cmapBytes, this can only shorten: a number above the map's size changes nothing.
        if (k.lineMapBytes >= 0) map.resize(std::min(map.size(), size_t(k.lineMapBytes)));
        Chunk(form, k.kind == pictures::Ilbm::Sham ? "SHAM" : k.kind == pictures::Ilbm::Ctbl ? "CTBL" : "PCHG", map);
    }

    // Every row of a quadrant picture is one of two, so a big one is quick to write.
    const std::string top = IlbmRow(k, 0, w, h), bottom = IlbmRow(k, h - 1, w, h);
    std::string body;
    body.reserve((top.size() + bottom.size()) * size_t(h) / 2 + top.size());
    for (int y = 0; y < h; ++y) body += y < h / 2 ? top : bottom;
    // The chunk's size agrees with the shortened data, so the file's structure holds and only
    // pixels are lacking. The ANNO chunk behind it means that the end of BODY is not the end of
    // the file.
    if (k.bodyShortBy > 0) {
        body.resize(body.size() - std::min(body.size(), size_t(k.bodyShortBy)));
        Chunk(form, "BODY", body);
        Chunk(form, "ANNO", "written short");
    } else {
        Chunk(form, "BODY", body);
    }
    std::string s = "FORM";
    // The size counts the form type and all chunks, but not the 8 bytes of FORM and the size
    // itself.
    Put32be(s, static_cast<uint32_t>(form.size()));
    return s + form;
}

bool Write(const std::string& format, const std::string& path, int w, int h) {
    if (format == "jpeg" || format == "png" || format == "bmp" || format == "tiff" || format == "ico" ||
        format == "webp")
        return WritePixbuf(format.c_str(), path, w, h);
    if (format == "pnm") return test_dir::WriteFile(path, Pnm(w, h));
    if (format == "tga") return test_dir::WriteFile(path, Tga(w, h));
    if (format == "xpm") return test_dir::WriteFile(path, Xpm(w, h));
    if (format == "gif") return test_dir::WriteFile(path, Gif(w, h));
    if (format == "ilbm") return test_dir::WriteFile(path, PlainIlbm(w, h));
    // A name that is not in the list above, compared with its case, writes nothing.
    return false;
}

bool WritePngQuadrants(const std::string& path, int w, int h, bool interlaced) {
    std::ofstream out(path, std::ios::binary);
    out << PngHeader(w, h, 2, interlaced);
    // Adam7: seven passes over the picture, each a smaller picture of its own.
    struct Pass {
        int x0, y0, dx, dy;
    };
    const std::vector<Pass> passes = interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                   {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                   {0, 1, 1, 2}}
                                                : std::vector<Pass>{{0, 0, 1, 1}};
    std::vector<std::string> rows;
    for (const Pass& p : passes) {
        // A pass without columns has no rows in the stream, not even their filter bytes. A picture
        // 4 pixels wide has no second pass, which would start at column 4.
        if (p.x0 >= w) continue;
        // All passes go into one list, as they follow each other in one stream: an 8 x 8
        // interlaced picture has 1 + 1 + 1 + 2 + 2 + 4 + 4 = 15 rows.
        for (int y = p.y0; y < h; y += p.dy) {
            std::string row(1, '\0');  // no filter
            for (int x = p.x0; x < w; x += p.dx) {
                const Rgb c = pictures::Quadrant(x, y, w, h);
                row += static_cast<char>(c.r);
                row += static_cast<char>(c.g);
                row += static_cast<char>(c.b);
            }
            rows.push_back(row);
        }
    }
    if (!WriteIdat(out, static_cast<int>(rows.size()), [&](int y) -> const std::string& { return rows[static_cast<size_t>(y)]; }))
        return false;
    out << PngChunk("IEND", "");
    return static_cast<bool>(out);
}

bool WritePngFilled(const std::string& path, int w, int h, Rgb colour) {
    std::ofstream out(path, std::ios::binary);
    out << PngHeader(w, h, 6, false);
    // The filter byte, then opaque RGBA pixels. The one row is given to WriteIdat h times, so even
    // a very tall picture needs little memory.
    std::string row(1, '\0');
    for (int x = 0; x < w; ++x) row += std::string{static_cast<char>(colour.r), static_cast<char>(colour.g),
                                                   static_cast<char>(colour.b), '\xFF'};
    if (!WriteIdat(out, h, [&](int) -> const std::string& { return row; })) return false;
    out << PngChunk("IEND", "");
    return static_cast<bool>(out);
}

bool WriteGif(const std::string& path, int screenW, int screenH, const std::vector<GifFrame>& frames) {
    std::string s = "GIF89a";
    Put16le(s, screenW);
    Put16le(s, screenH);
    s += '\xF6';  // a global colour table of 128 entries
    s += std::string(2, '\0');
    for (int i = 0; i < 128; ++i) {
        // Frame i is painted with entry i of the table, which therefore has to hold it: 128 frames
        // at most. Entries without a frame are black.
        const Rgb c = i < static_cast<int>(frames.size()) ? frames[static_cast<size_t>(i)].colour : Rgb{0, 0, 0};
        s += static_cast<char>(c.r);
        s += static_cast<char>(c.g);
        s += static_cast<char>(c.b);
    }
    if (frames.size() > 1) {  // loop for ever
        // 3 + 11 + 5 bytes; the length is given because the last ones are zeros.
        s += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        const GifFrame& f = frames[i];
        s += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);  // a tenth of a second each
        s += '\x2C';
        // A frame has its own place and size and may cover only a part of the screen.
        Put16le(s, f.left);
        Put16le(s, f.top);
        Put16le(s, f.w);
        Put16le(s, f.h);
        s += '\0';
        s += OneColourLzw(f.w * f.h, static_cast<int>(i));
    }
    s += '\x3B';
    return test_dir::WriteFile(path, s);
}

bool WriteWebpLossless(const std::string& path, int w, int h) {
    std::string rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = pictures::Quadrant(x, y, w, h);
            rgb += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
        }
    uint8_t* out = nullptr;
    // The rows lie close together, so the stride is w * 3. The encoder allocates the output and
    // returns its size, 0 for failure; WebPFree gives the memory back and accepts null.
    const size_t n = WebPEncodeLosslessRGB(reinterpret_cast<const uint8_t*>(rgb.data()), w, h, w * 3, &out);
    const bool ok = n > 0 && test_dir::WriteFile(path, std::string(reinterpret_cast<char*>(out), n));
    WebPFree(out);
    return ok;
}

bool WriteWebpAnimation(const std::string& path, int w, int h, const std::vector<Rgb>& frames) {
    std::string vp8x(1, '\x02');  // animation
    vp8x += std::string(3, '\0');
    // The format stores the canvas size less one in 24 bits, and the frames' sizes below likewise.
    Put24le(vp8x, static_cast<uint32_t>(w - 1));
    Put24le(vp8x, static_cast<uint32_t>(h - 1));
    std::string anim;
    Put32le(anim, 0xFF000000);  // background: opaque black
    Put16le(anim, 0);           // loop for ever
    std::string body = "WEBP" + RiffChunk("VP8X", vp8x) + RiffChunk("ANIM", anim);
    for (const Rgb& c : frames) {
        const std::string rgb = [&] {
            std::string s;
            for (int i = 0; i < w * h; ++i) s += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
            return s;
        }();
        uint8_t* out = nullptr;
        // Lossy at quality 90, so a reader gets colours near the given ones and not exactly them.
        const size_t n = WebPEncodeRGB(reinterpret_cast<const uint8_t*>(rgb.data()), w, h, w * 3, 90, &out);
        if (n == 0) return false;
        std::string frame;
        Put24le(frame, 0);  // x / 2
        Put24le(frame, 0);  // y / 2
        Put24le(frame, static_cast<uint32_t>(w - 1));
        Put24le(frame, static_cast<uint32_t>(h - 1));
        Put24le(frame, 100);  // milliseconds
        frame += '\x02';      // no blending, no disposal
        // The piece is already a complete chunk with header and padding, so it goes into the frame
        // as it is.
        frame += Bitstream(out, n);
        WebPFree(out);
        body += RiffChunk("ANMF", frame);
    }
    // The file itself has the form of a chunk whose data begins with WEBP, so the same helper
    // writes the outermost header.
    return test_dir::WriteFile(path, RiffChunk("RIFF", body));
}

// A w x h RGB TIFF of one colour, LZW-compressed in strips of 16 rows.
bool WriteTiffFilled(const std::string& path, int w, int h, Rgb colour) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<unsigned char> row(size_t(w) * 3);
    for (int x = 0; x < w; ++x) {
        row[size_t(x) * 3] = colour.r;
        row[size_t(x) * 3 + 1] = colour.g;
        row[size_t(x) * 3 + 2] = colour.b;
    }
    bool ok = true;
    // The same row is written each time. The first failure ends the loop, and the file is closed
    // in either case.
    for (int y = 0; ok && y < h; ++y) ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    TIFFClose(t);
    return ok;
}

bool WriteSparseTiff(const std::string& path, long bytes) {
    const uint32_t side = 1000, strip = side * side;
    // The strip of 1000 x 1000 bytes sits at the very end. The header and the directory take 8 + 2
    // + 9 * 12 + 4 = 122 bytes, so the 200 keep the two apart.
    if (bytes < static_cast<long>(strip) + 200) return false;
    std::string s = "II*";
    s += '\0';
    Put32le(s, 8);  // the directory follows the header
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {
        {256, 4, side}, {257, 4, side}, {258, 3, 8}, {259, 3, 1},  // 8-bit, uncompressed
        {262, 3, 1},                                               // black is zero
        {273, 4, static_cast<uint32_t>(bytes) - strip},            // the strip's place...
        {277, 3, 1}, {278, 4, side}, {279, 4, strip},              // ...and size
    };
    Put16le(s, static_cast<int>(sizeof entries / sizeof entries[0]));
    // TIFF wants the entries in ascending order of their tags, as the table has them.
    for (const auto& e : entries) {
        Put16le(s, e.tag);
        Put16le(s, e.type);
        Put32le(s, 1);
        // Short values also go out as 32 bits: in little-endian order the value lands in the first
        // two bytes of the field, where a reader looks for it.
        Put32le(s, e.value);
    }
    Put32le(s, 0);  // no further directory
    // Only the directory is really written. Lengthening the file leaves a gap that reads as zeros,
    // so the strip is black and a huge file can take hardly any disk space.
    return test_dir::WriteFile(path, s) && truncate(path.c_str(), bytes) == 0;
}

bool Cut(const std::string& path, long bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opened at its end, the file tells its size; one that cannot be opened gives -1 and is
    // refused like an empty one.
    const long size = static_cast<long>(in.tellg());
    if (size <= 0) return false;
    // A negative number cuts the file in half. A number above the size makes the file longer, as
    // truncate does.
    return truncate(path.c_str(), bytes < 0 ? size / 2 : bytes) == 0;
}

}  // namespace pictures

namespace pictures {

namespace {

// The picture's pixel, and its alpha: the quadrants, or noise.
void PhonePixel(int x, int y, int w, int h, const PhonePicture& p, uint8_t* out) {
    if (p.noise) {
        // The noise is worked out from the coordinates alone, so a pixel has the same value in
        // every run and whichever tile of a grid it is drawn for.
        uint32_t v = uint32_t(y) * 2654435761u ^ uint32_t(x) * 40503u;
        v ^= v >> 15;
        v *= 2246822519u;
        v ^= v >> 13;
        out[0] = uint8_t(v), out[1] = uint8_t(v >> 8), out[2] = uint8_t(v >> 16);
    } else {
        const Rgb c = Quadrant(x, y, w, h);
        out[0] = c.r, out[1] = c.g, out[2] = c.b;
    }
    // The fourth byte is written only with alpha, so callers without it give three bytes of room a
    // pixel.
    if (p.alpha) out[3] = Index(x, y, w, h) == 3 ? 128 : 255;
}

}  // namespace

namespace {

// libheif hands the file over in pieces, and out is the string that was given to
// heif_context_write. Any code but Ok would break off the writing.
heif_error Append(heif_context*, const void* data, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A HEIF file of w x h pixels: the part at (left, top) of the picture of
// fullW x fullH.
bool EncodeHeif(int w, int h, int left, int top, int fullW, int fullH, const PhonePicture& picture,
                std::string* bytes) {
    // Every pointer is null until its object exists, and after the first failure ok skips the
    // steps that follow. The releases at the end can therefore run from any point.
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    bool ok = ctx && options && heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    ok = ok && heif_encoder_set_lossy_quality(encoder, picture.noise ? 100 : 95).code == heif_error_Ok;
    const heif_chroma chroma = picture.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    ok = ok && heif_image_create(w, h, heif_colorspace_RGB, chroma, &image).code == heif_error_Ok &&
         heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const int channels = picture.alpha ? 4 : 3;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                PhonePixel(left + x, top + y, fullW, fullH, picture,
                           pixels + size_t(y) * size_t(stride) + size_t(x) * size_t(channels));
        // The enum's values are the orientation numbers of EXIF.
        options->image_orientation = static_cast<heif_orientation>(picture.orientation);
        heif_image_handle* handle = nullptr;
        ok = heif_context_encode_image(ctx, image, encoder, options, &handle).code == heif_error_Ok;
        // Independent of the orientation in the options above, so the EXIF data can contradict the
        // picture's own properties. Zero writes no EXIF data.
        if (ok && picture.exifOrientation) {
            // A big-endian TIFF structure whose one directory holds only
            // the orientation.
            std::string tiff("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19);
            // The value is a big-endian short whose high byte ends the string above. After its low
            // byte come two bytes of filling and four that say there is no further directory, 26
            // bytes in all.
            tiff += static_cast<char>(picture.exifOrientation);
            tiff += std::string("\0\0\0\0\0\0", 6);
            ok = heif_context_add_exif_metadata(ctx, handle, tiff.data(), int(tiff.size())).code == heif_error_Ok;
        }
        if (handle) heif_image_handle_release(handle);
        heif_writer writer{1, Append};
        ok = ok && heif_context_write(ctx, &writer, bytes).code == heif_error_Ok;
    }
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    if (options) heif_encoding_options_free(options);
    if (ctx) heif_context_free(ctx);
    return ok;
}

uint32_t Be32At(const std::string& s, size_t at) {
    // Going through uint8_t keeps a byte such as FF from being extended with its sign and
    // overwriting the higher ones. The caller makes sure that four bytes are there.
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

std::string IsoBox(const char* type, const std::string& payload) {
    std::string box;
    // The size includes the 8 bytes of the box's own header; the type has to be four characters.
    Put32be(box, uint32_t(payload.size() + 8));
    return box + type + payload;
}
std::string FullIsoBox(const char* type, int version, const std::string& payload, uint32_t flags = 0) {
    std::string head;
    // The version is the top byte, and the flags take the 24 bits below.
    Put32be(head, uint32_t(version) << 24 | flags);
    return IsoBox(type, head + payload);
}

// What a grid needs of a one-picture file that libheif wrote: its hvcC
// property box and its coded picture (the payload of its one 'mdat').
bool TileOf(const std::string& file, std::string* hvcC, std::string* coded) {
    // The type stands behind the box's size, so the box begins four bytes before the text that is
    // found.
    const size_t at = file.find("hvcC");
    if (at == std::string::npos || at < 4) return false;
    *hvcC = file.substr(at - 4, Be32At(file, at - 4));
    for (size_t box = 0; box + 8 <= file.size();) {
        const uint32_t size = Be32At(file, box);
        // A size below 8 cannot cover the header and would let the walk stand still or go on
        // inside a box; one past the end would read outside the file.
        if (size < 8 || box + size > file.size()) return false;
        if (file.compare(box + 4, 4, "mdat") == 0) {
            *coded = file.substr(box + 8, size - 8);
            return true;
        }
        box += size;
    }
    return false;
}

// A grid of cols x rows tiles, each its own coded picture as libheif codes
// it, put together by hand the way phones write theirs (libheif writes no
// grids but of one tile): the grid item shown, the tiles hidden behind it.
bool EncodeHeifGrid(int w, int h, const PhonePicture& picture, std::string* bytes) {
    const int tw = w / picture.cols, th = h / picture.rows, tiles = picture.cols * picture.rows;
    // The tiles must fill the picture exactly. The limit of 100 keeps the highest property number,
    // tiles + 2, within the seven bits that an ipma entry has for it.
    if (tw * picture.cols != w || th * picture.rows != h || tiles > 100) return false;
    std::vector<std::string> hvcC(static_cast<size_t>(tiles)), coded(static_cast<size_t>(tiles));
    for (int i = 0; i < tiles; ++i) {
        std::string file;
        // Tile i shows its own part of the whole picture: with 3 columns, tile 4 is column 1 of
        // row 1. The quadrants thus run across the grid and do not start again in each tile.
        if (!EncodeHeif(tw, th, i % picture.cols * tw, i / picture.cols * th, w, h, picture, &file) ||
            !TileOf(file, &hvcC[size_t(i)], &coded[size_t(i)]))
            return false;
    }
    // Item 1 is the grid, items 2 on the tiles, row by row. Properties:
    // each tile's hvcC (1 on), then the tiles' ispe and the grid's.
    std::string infe, dimg, ipco, ipma, iloc, items;
    Put16be(infe, tiles + 1);
    infe += FullIsoBox("infe", 2, std::string("\0\x01\0\0grid\0", 9));
    // The reference from the grid to its tiles: from item 1, the count, then the items in the
    // order in which they fill the grid.
    Put16be(dimg, 1);
    Put16be(dimg, tiles);
    for (int i = 0; i < tiles; ++i) {
        std::string e;
        Put16be(e, i + 2);
        infe += FullIsoBox("infe", 2, e + std::string("\0\0hvc1\0", 7), 1);  // hidden
        Put16be(dimg, i + 2);
        ipco += hvcC[size_t(i)];
    }
    std::string ispe;
    Put32be(ispe, uint32_t(tw));
    Put32be(ispe, uint32_t(th));
    ipco += FullIsoBox("ispe", 0, ispe);
    ispe.clear();
    Put32be(ispe, uint32_t(w));
    Put32be(ispe, uint32_t(h));
    ipco += FullIsoBox("ispe", 0, ispe);
    Put32be(ipma, uint32_t(tiles + 1));
    Put16be(ipma, 1);
    // The grid has one property, its own ispe. In a 2 x 2 grid the numbers 1 to 4 are the hvcC
    // boxes, 5 is the tiles' ispe and 6 the grid's.
    ipma += std::string(1, '\x01') + char(tiles + 2);
    for (int i = 0; i < tiles; ++i) {
        Put16be(ipma, i + 2);
        // Two properties for each tile: its hvcC, with the top bit marking it as essential for
        // decoding, and the size that the tiles share.
        ipma += std::string(1, '\x02') + char(0x80 | (i + 1)) + char(tiles + 1);
    }
    // The grid's data in idat: version 0, 16-bit sizes, rows and columns
    // less one, the size.
    std::string grid(2, '\0');
    grid += char(picture.rows - 1);
    grid += char(picture.cols - 1);
    Put16be(grid, w);
    Put16be(grid, h);

    const std::string ftyp = IsoBox("ftyp", std::string("heic\0\0\0\0mif1heic", 16));
    // iloc, version 1: 4-byte offsets and lengths, no base offset; the
    // grid built in the idat (method 1), the tiles in the mdat (method 0).
    auto meta = [&](uint32_t mdatAt) {
        std::string loc(2, '\0');
        loc[0] = '\x44';
        Put16be(loc, tiles + 1);
        Put16be(loc, 1);
        Put16be(loc, 1);  // construction method 1
        Put16be(loc, 0);
        Put16be(loc, 1);
        Put32be(loc, 0);
        Put32be(loc, uint32_t(grid.size()));
        // The tiles lie in the mdat one behind the other, so each place is the one before plus
        // that tile's length.
        uint32_t at = mdatAt;
        for (int i = 0; i < tiles; ++i) {
            Put16be(loc, i + 2);
            Put16be(loc, 0);
            Put16be(loc, 0);
            Put16be(loc, 1);
            Put32be(loc, at);
            Put32be(loc, uint32_t(coded[size_t(i)].size()));
            at += uint32_t(coded[size_t(i)].size());
        }
        std::string pitm;
        Put16be(pitm, 1);
        return FullIsoBox("meta", 0,
                          FullIsoBox("hdlr", 0, std::string(4, '\0') + "pict" + std::string(13, '\0')) +
                              FullIsoBox("pitm", 0, pitm) + FullIsoBox("iinf", 0, infe) +
                              FullIsoBox("iref", 0, IsoBox("dimg", dimg)) +
                              IsoBox("iprp", IsoBox("ipco", ipco) + FullIsoBox("ipma", 0, ipma)) +
                              IsoBox("idat", grid) + FullIsoBox("iloc", 1, loc));
    };
    // A first meta box with a place of 0 is built only to be measured. Places always take four
    // bytes, so the real one has the same size; the 8 is the header of the mdat.
    const uint32_t mdatAt = uint32_t(ftyp.size() + meta(0).size() + 8);
    std::string mdat;
    for (const std::string& c : coded) mdat += c;
    *bytes = ftyp + meta(mdatAt) + IsoBox("mdat", mdat);
    return true;
}

}  // namespace

bool WriteHeif(const std::string& path, int w, int h, const PhonePicture& picture) {
    std::string bytes;
    const bool grid = picture.cols > 1 || picture.rows > 1;
    if (!(grid ? EncodeHeifGrid(w, h, picture, &bytes) : EncodeHeif(w, h, 0, 0, w, h, picture, &bytes))) return false;
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file);
}

bool WriteAvif(const std::string& path, int w, int h, const PhonePicture& picture) {
    const int cw = w / picture.cols, ch = h / picture.rows;
    std::vector<avifImage*> cells;
    // Cells of one size have to fill the picture exactly, otherwise nothing is encoded or written.
    bool ok = cw * picture.cols == w && ch * picture.rows == h;
    for (int r = 0; ok && r < picture.rows; ++r)
        for (int c = 0; ok && c < picture.cols; ++c) {
            // Colour is kept at full resolution, so the edges between the quadrants do not bleed.
            avifImage* cell = avifImageCreate(uint32_t(cw), uint32_t(ch), 8, AVIF_PIXEL_FORMAT_YUV444);
            if (!cell) {
                ok = false;
                break;
            }
            // Stored before the next step can fail, so that the loop at the end frees the cell
            // whatever happens.
            cells.push_back(cell);
            avifRGBImage rgb;
            avifRGBImageSetDefaults(&rgb, cell);
            rgb.format = picture.alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
            const int channels = picture.alpha ? 4 : 3;
            std::vector<uint8_t> pixels(size_t(cw) * size_t(ch) * size_t(channels));
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    PhonePixel(c * cw + x, r * ch + y, w, h, picture,
                               &pixels[(size_t(y) * size_t(cw) + size_t(x)) * size_t(channels)]);
            rgb.pixels = pixels.data();
            rgb.rowBytes = uint32_t(cw * channels);
            ok = avifImageRGBToYUV(cell, &rgb) == AVIF_RESULT_OK;
            // The transforms are the picture's: libavif writes them as
            // properties of the first cell's image, or of the grid.
            if (picture.irot >= 0) {
                cell->transformFlags |= AVIF_TRANSFORM_IROT;
                cell->irot.angle = uint8_t(picture.irot);
            }
            if (picture.imir >= 0) {
                cell->transformFlags |= AVIF_TRANSFORM_IMIR;
                cell->imir.mode = uint8_t(picture.imir);
            }
        }
    avifEncoder* encoder = ok ? avifEncoderCreate() : nullptr;
    avifRWData out = AVIF_DATA_EMPTY;
    if (encoder) {
        encoder->speed = AVIF_SPEED_FASTEST;
        // Quantizer 0 is the finest, for the noise, where every pixel differs; the flat quadrants
        // need less.
        encoder->minQuantizer = encoder->maxQuantizer = picture.noise ? 0 : 4;
        encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = 4;
        const avifResult added =
            cells.size() == 1
                ? avifEncoderAddImage(encoder, cells[0], 1, AVIF_ADD_IMAGE_FLAG_SINGLE)
                : avifEncoderAddImageGrid(encoder, uint32_t(picture.cols), uint32_t(picture.rows), cells.data(),
                                          AVIF_ADD_IMAGE_FLAG_SINGLE);
        ok = added == AVIF_RESULT_OK && avifEncoderFinish(encoder, &out) == AVIF_RESULT_OK;
        if (ok) {
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char*>(out.data), std::streamsize(out.size));
            ok = bool(file);
        }
        avifRWDataFree(&out);
        avifEncoderDestroy(encoder);
    }
    for (avifImage* cell : cells) avifImageDestroy(cell);
    return ok;
}

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be read gives an empty string, in which the callers' searches find
    // nothing.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Changes the size in both places that state it, so that they still agree. The new bytes replace
// as many old ones, which leaves the box sizes and offsets in the file valid.
bool SetHeifGridSize(const std::string& path, int fromW, int fromH, uint16_t w, uint16_t h) {
    std::string bytes = FileBytes(path);
    // The grid's data: version 0, flags 0 (16-bit sizes), one row and one
    // column less one, then the output size; and the grid item's ispe.
    std::string grid(4, '\0'), size, ispe("ispe"), to, toIspe;
    Put16be(size, fromW);
    Put16be(size, fromH);
    Put32be(ispe, 0);
    Put32be(ispe, uint32_t(fromW));
    Put32be(ispe, uint32_t(fromH));
    Put16be(to, w);
    Put16be(to, h);
    Put32be(toIspe, w);
    Put32be(toIspe, h);
    const size_t at = bytes.find(grid + size), box = bytes.find(ispe);
    // Both must be found before anything is changed; otherwise the file stays as it was. The
    // search pattern has zeros for rows and columns less one, so only a grid of a single tile
    // matches.
    if (at == std::string::npos || box == std::string::npos) return false;
    bytes.replace(at + 4, 4, to);
    // Skips the type and the version and flags, 4 bytes each.
    bytes.replace(box + 8, 8, toIspe);
    std::ofstream(path, std::ios::binary) << bytes;
    return true;
}

bool SetIspe(const std::string& path, uint32_t w, uint32_t h) {
    std::string bytes = FileBytes(path);
    // The box: size, "ispe", version and flags, then width and height.
    bool found = false;
    // Goes through all ispe boxes, a tile's as well as a grid's, and gives them the same size.
    // From the type on, 4 + 4 + 8 = 16 bytes must be there, so a box cut off by the file's end is
    // left alone.
    for (size_t at = bytes.find("ispe"); at != std::string::npos && at + 16 <= bytes.size();
         at = bytes.find("ispe", at + 4)) {
        std::string size;
        Put32be(size, w);
        Put32be(size, h);
        bytes.replace(at + 8, 8, size);
        found = true;
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return found;
}

}  // namespace pictures
