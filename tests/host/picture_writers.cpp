/*
 * Builds one test picture, four solid quadrants, in the format asked for. Write picks the route:
 * six formats go through gdk-pixbuf's savers, while the other five are put together byte by byte
 * in a string, which Save then writes to disk. Both routes take their pixels from the same
 * quadrant rule, so Quadrant gives the expected colour whatever the format. Callers pass a
 * positive w and h, which must also fit the 16-bit size fields of the TGA, GIF and ILBM headers.
 */
#include "picture_writers.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace pictures {

namespace {

const Rgb kColours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Bit 0 is set in the right half and bit 1 in the lower half. The middle column or row of an odd
// size falls to the right or lower side: with w = 5, columns 0 and 1 are left, 2 to 4 right.
int Index(int x, int y, int w, int h) { return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0); }

void Put16le(std::string& s, int v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put16be(std::string& s, int v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
void Put32be(std::string& s, uint32_t v) {
    Put16be(s, static_cast<int>(v >> 16));
    Put16be(s, static_cast<int>(v & 0xFFFF));
}

bool Save(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// Through gdk-pixbuf's own savers.
bool WritePixbuf(const char* type, const std::string& path, int w, int h) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    if (!p) return false;
    guchar* px = gdk_pixbuf_get_pixels(p);
    const int stride = gdk_pixbuf_get_rowstride(p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = Quadrant(x, y, w, h);
            // Pixbuf rows may be padded, so a row starts at a multiple of the stride, not of w *
            // 3.
            guchar* q = px + y * stride + x * 3;
            q[0] = c.r;
            q[1] = c.g;
            q[2] = c.b;
        }
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_save(p, path.c_str(), type, &error, nullptr);
    // Frees the error of a failed save; does nothing when error is still null.
    g_clear_error(&error);
    g_object_unref(p);
    return ok;
}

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
        // Repeats the four colours through the table; the pixels use entries 0 to 3.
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
    s += '\x07';
    std::string codes;
    int sinceClear = 0;
    codes += '\x80';  // clear
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The 100th pixel since a clear sends a new clear first and then counts as pixel 1, so
            // at most 99 pixel codes follow one another. The first adds no table entry and the
            // other 98 take codes 130 to 227, which keeps the decoder below 256 and its codes 8
            // bits wide.
            if (++sinceClear == 100) {
                codes += '\x80';
                sinceClear = 1;
            }
            codes += static_cast<char>(Index(x, y, w, h));
        }
    codes += '\x81';  // end of information
    // A block's length is a single byte, so the codes are cut at 255: 300 codes become blocks of
    // 255 and 45. The zero byte after the loop ends the chain.
    for (size_t i = 0; i < codes.size(); i += 255) {
        const std::string block = codes.substr(i, 255);
        s += static_cast<char>(block.size());
        s += block;
    }
    s += '\0';
    s += '\x3B';
    return s;
}

// IFF ILBM: two bit planes, uncompressed, the palette in CMAP.
std::string Ilbm(int w, int h) {
    std::string bmhd;
    Put16be(bmhd, w);
    Put16be(bmhd, h);
    Put16be(bmhd, 0);
    Put16be(bmhd, 0);
    bmhd += '\x02';  // planes
    bmhd += '\0';    // no mask
    bmhd += '\0';    // no compression
    bmhd += '\0';
    Put16be(bmhd, 0);
    bmhd += '\x01';
    bmhd += '\x01';
    Put16be(bmhd, w);
    Put16be(bmhd, h);
    std::string cmap;
    for (const Rgb& c : kColours) {
        cmap += static_cast<char>(c.r);
        cmap += static_cast<char>(c.g);
        cmap += static_cast<char>(c.b);
    }
    // Each plane's row is padded to whole 16-bit words: w = 16 gives 2 bytes, w = 17 gives 4.
    const int rowBytes = (w + 15) / 16 * 2;
    std::string body;
    for (int y = 0; y < h; ++y)
        for (int plane = 0; plane < 2; ++plane) {
            std::string row(rowBytes, '\0');
            // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1.
            for (int x = 0; x < w; ++x)
                if (Index(x, y, w, h) & (1 << plane)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            body += row;
        }
    std::string form = "ILBM";
    for (auto [id, data] : {std::pair<const char*, std::string*>{"BMHD", &bmhd}, {"CMAP", &cmap}, {"BODY", &body}}) {
        form += id;
        Put32be(form, static_cast<uint32_t>(data->size()));
        form += *data;
        // An odd chunk gets a pad byte to keep the next one on an even offset. The chunk's own
        // length, already written, leaves the pad out, but the FORM length below includes it.
        if (data->size() & 1) form += '\0';
    }
    std::string s = "FORM";
    Put32be(s, static_cast<uint32_t>(form.size()));
    return s + form;
}

}  // namespace

Rgb Quadrant(int x, int y, int w, int h) { return kColours[Index(x, y, w, h)]; }

// Names are matched exactly, in lower case; an unknown one returns false before any file is
// created.
bool Write(const std::string& format, const std::string& path, int w, int h) {
    if (format == "jpeg" || format == "png" || format == "bmp" || format == "tiff" || format == "ico" ||
        format == "webp")
        return WritePixbuf(format.c_str(), path, w, h);
    if (format == "pnm") return Save(path, Pnm(w, h));
    if (format == "tga") return Save(path, Tga(w, h));
    if (format == "xpm") return Save(path, Xpm(w, h));
    if (format == "gif") return Save(path, Gif(w, h));
    if (format == "ilbm") return Save(path, Ilbm(w, h));
    return false;
}

}  // namespace pictures
