// BMP and TGA files written byte by byte from the formats' definitions, for
// the tests of the readers of our own and the fuzz seeds: every header
// size, palette, bit mask, colour map and RLE packet as a writer lays it
// out, so that a test says exactly which bytes a reader gets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace raster_fixtures {

inline void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8 & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A BMP. Pixels are given as shown, rows top to bottom: palette indices, or
// the stored value of a pixel of 16 or 32 bits, or 0xRRGGBB for 24 bits.
struct Bmp {
    uint32_t headerSize = 40;  // 12 (OS/2 1.x), 16 and 64 (OS/2 2.x), 40, 52, 56, 108, 124
    int width = 1, height = 1;
    bool topDown = false;  // a negative height
    int bits = 24;
    uint32_t compression = 0;      // 0 RGB, 1 RLE8, 2 RLE4, 3 bit fields, 4 JPEG, 5 PNG, 6 alpha bit fields
    std::vector<uint32_t> masks;   // red, green, blue (, alpha): in the header from 52 bytes on, else after it
    std::vector<uint32_t> palette; // 0xRRGGBB: 3 bytes an entry behind a 12-byte header, else 4
    uint32_t coloursUsed = 0;
    size_t gap = 0;                // bytes of 0xA5 between the palette and the pixels
    std::vector<uint32_t> pixels;
    std::string rle;               // RLE: the packets as stored, instead of pixels
};

inline std::string Pack(const Bmp& b) {
    std::string rows;
    const size_t stride = (size_t(b.width) * size_t(b.bits) + 31) / 32 * 4;
    for (int i = 0; i < b.height; ++i) {
        const int y = b.topDown ? i : b.height - 1 - i;
        std::string row;
        uint32_t acc = 0;
        int filled = 0;
        for (int x = 0; x < b.width; ++x) {
            const uint32_t v = b.pixels[size_t(y) * size_t(b.width) + size_t(x)];
            if (b.bits <= 8) {
                acc = acc << b.bits | (v & ((1u << b.bits) - 1));
                filled += b.bits;
                if (filled == 8) row += char(acc), acc = 0, filled = 0;
            } else if (b.bits == 16) {
                Put16(row, v);
            } else if (b.bits == 24) {
                row += char(v & 0xFF), row += char(v >> 8 & 0xFF), row += char(v >> 16 & 0xFF);
            } else {
                Put32(row, v);
            }
        }
        if (filled) row += char(acc << (8 - filled));
        row.resize(stride, '\0');
        rows += row;
    }
    return rows;
}

inline std::string File(const Bmp& b) {
    std::string info;
    Put32(info, b.headerSize);
    if (b.headerSize == 12) {
        Put16(info, uint32_t(b.width));
        Put16(info, uint32_t(b.height));
        Put16(info, 1);
        Put16(info, uint32_t(b.bits));
    } else {
        Put32(info, uint32_t(b.width));
        Put32(info, uint32_t(b.topDown ? -b.height : b.height));
        Put16(info, 1);
        Put16(info, uint32_t(b.bits));
        const std::string data = b.rle.empty() ? Pack(b) : b.rle;
        const uint32_t rest[] = {b.compression, uint32_t(data.size()), 2835, 2835, b.coloursUsed, 0};
        for (uint32_t v : rest) Put32(info, v);
        if (b.headerSize >= 52)
            for (size_t i = 0; i < 4; ++i) Put32(info, i < b.masks.size() ? b.masks[i] : 0);
        if (b.headerSize >= 108) info.replace(56, 4, "BGRs");  // LCS_sRGB, as writers store it
    }
    info.resize(b.headerSize, '\0');
    if (b.headerSize == 40)
        for (uint32_t m : b.masks) Put32(info, m);
    for (uint32_t c : b.palette) {
        info += char(c & 0xFF), info += char(c >> 8 & 0xFF), info += char(c >> 16 & 0xFF);
        if (b.headerSize != 12) info += '\0';
    }
    info += std::string(b.gap, '\xA5');
    const std::string data = b.rle.empty() ? Pack(b) : b.rle;
    std::string s = "BM";
    Put32(s, uint32_t(14 + info.size() + data.size()));
    Put32(s, 0);
    Put32(s, uint32_t(14 + info.size()));
    return s + info + data;
}

// A TGA. Pixels as shown, rows top to bottom, left to right: map indices,
// grey values (grey with alpha: grey | alpha << 8), or stored colours
// (15/16 bits: the 16-bit value; 24: 0xRRGGBB; 32: 0xAARRGGBB). Map entries
// the same way.
struct Tga {
    int type = 2;  // 1, 2, 3; 9, 10, 11 their RLE forms
    int width = 1, height = 1;
    int depth = 24;
    int alphaBits = 0;
    bool topDown = false, rightToLeft = false;
    std::string id;
    int mapType = -1;  // -1: 1 when there is a map, else 0
    int mapFirst = 0, mapBits = 0;
    std::vector<uint32_t> map;
    std::vector<uint32_t> pixels;
    bool footer = false;  // the TGA 2.0 footer after the pixels
    int attributes = -1;  // with the footer: an extension area of this attributes type (-1: none)
};

inline void PutColour(std::string& s, uint32_t v, int bits) {
    if (bits == 8) {
        s += char(v);
    } else if (bits <= 16) {
        Put16(s, v);
    } else {
        s += char(v & 0xFF), s += char(v >> 8 & 0xFF), s += char(v >> 16 & 0xFF);
        if (bits == 32) s += char(v >> 24);
    }
}

// The pixels in the order they are stored, each as its bytes.
inline std::vector<std::string> StoredPixels(const Tga& t) {
    std::vector<std::string> out;
    for (int i = 0; i < t.height; ++i) {
        const int y = t.topDown ? i : t.height - 1 - i;
        for (int j = 0; j < t.width; ++j) {
            const int x = t.rightToLeft ? t.width - 1 - j : j;
            std::string p;
            PutColour(p, t.pixels[size_t(y) * size_t(t.width) + size_t(x)], t.depth);
            out.push_back(p);
        }
    }
    return out;
}

// RLE packets over the stored pixels as one sequence, so that a packet runs
// on from one row into the next: a run of two or more equal pixels is a run
// packet, the rest raw packets, each of at most 128 pixels.
inline std::string Rle(const std::vector<std::string>& px) {
    std::string s;
    for (size_t i = 0; i < px.size();) {
        size_t run = 1;
        while (i + run < px.size() && run < 128 && px[i + run] == px[i]) ++run;
        if (run >= 2) {
            s += char(0x80 | (run - 1));
            s += px[i];
            i += run;
            continue;
        }
        size_t raw = 1;
        while (i + raw < px.size() && raw < 128 && !(i + raw + 1 < px.size() && px[i + raw] == px[i + raw + 1])) ++raw;
        s += char(raw - 1);
        for (size_t k = 0; k < raw; ++k) s += px[i + k];
        i += raw;
    }
    return s;
}

inline std::string File(const Tga& t) {
    std::string s;
    s += char(t.id.size());
    const int mapType = t.mapType >= 0 ? t.mapType : !t.map.empty();
    s += char(mapType);
    s += char(t.type);
    Put16(s, uint32_t(t.mapFirst));
    Put16(s, uint32_t(t.map.size()));
    s += char(t.mapBits);
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, uint32_t(t.width));
    Put16(s, uint32_t(t.height));
    s += char(t.depth);
    s += char(t.alphaBits | (t.rightToLeft ? 0x10 : 0) | (t.topDown ? 0x20 : 0));
    s += t.id;
    for (uint32_t c : t.map) PutColour(s, c, t.mapBits);
    const std::vector<std::string> px = StoredPixels(t);
    if (t.type & 8) {
        s += Rle(px);
    } else {
        for (const std::string& p : px) s += p;
    }
    if (t.footer) {
        std::string footer;
        if (t.attributes >= 0) {
            // The extension area: its size first, the attributes type last.
            Put32(footer, uint32_t(s.size()));
            std::string ext;
            Put16(ext, 495);
            ext.resize(494, '\0');
            ext += char(t.attributes);
            s += ext;
        } else {
            Put32(footer, 0);
        }
        s += footer + std::string(4, '\0') + "TRUEVISION-XFILE." + '\0';
    }
    return s;
}

}  // namespace raster_fixtures
