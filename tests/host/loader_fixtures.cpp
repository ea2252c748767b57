/*
 * Writes picture files for loader tests: PNG, GIF, the WebP animation container and the sparse
 * TIFF are put together byte by byte, while libwebp and libtiff encode the rest. Formats built by
 * hand grow from the inside out, pixel data first, then the chunks or blocks that carry its
 * length. PNG goes to the stream as it is compressed; GIF, WebP and the sparse TIFF are gathered
 * in a string for Save. Cut shortens a finished file to make a damaged one.
 */
#include "loader_fixtures.h"

#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace fixtures {

namespace {

using pictures::Rgb;

// PNG stores numbers with the high byte first, so 640 becomes 00 00 02 80. The helpers below serve
// GIF, RIFF and TIFF, which are written low byte first.
void Put32be(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}
void Put16le(std::string& s, int v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put24le(std::string& s, uint32_t v) {
    for (int shift = 0; shift < 24; shift += 8) s += static_cast<char>((v >> shift) & 0xFF);
}
void Put32le(std::string& s, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) s += static_cast<char>((v >> shift) & 0xFF);
}

bool Save(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// The length counts the data alone, while the checksum covers type and data. The empty IEND chunk
// thus has length 0 and a checksum over its four letters.
std::string PngChunk(const char* type, const std::string& data) {
    std::string c;
    Put32be(c, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    c += body;
    Put32be(c, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return c;
}

std::string PngHeader(int w, int h, int colourType, bool interlaced) {
    std::string ihdr;
    Put32be(ihdr, static_cast<uint32_t>(w));
    Put32be(ihdr, static_cast<uint32_t>(h));
    // Eight bits per channel. Colour type 2 is RGB and 6 is RGBA, and the rows passed to WriteIdat
    // must match. The header data comes to 4 + 4 + 1 + 1 + 2 + 1 = 13 bytes.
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
    if (deflateInit(&z, 1) != Z_OK) return false;
    std::string compressed(1 << 20, '\0');
    auto flush = [&](int mode) {
        int r;
        // A full output buffer may mean that deflate holds back more, so it is called again until
        // space is left over. When finishing, the loop also goes on until the stream's end is
        // reported.
        do {
            z.next_out = reinterpret_cast<Bytef*>(&compressed[0]);
            z.avail_out = static_cast<uInt>(compressed.size());
            r = deflate(&z, mode);
            const size_t n = compressed.size() - z.avail_out;
            // Chunk borders need not match rows: a decoder joins the data of all IDAT chunks into
            // one zlib stream.
            if (n) out << PngChunk("IDAT", compressed.substr(0, n));
        } while (z.avail_out == 0 || (mode == Z_FINISH && r != Z_STREAM_END));
    };
    for (int y = 0; y < rows; ++y) {
        // Held by reference, because next_in points into this string until flush has consumed it.
        const std::string& r = row(y);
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
    // With a minimum code size of 7, 0x80 is the clear code and 0x81 ends the data, so `index`
    // must be below 128.
    std::string codes(1, '\x80');
    for (int i = 0, sinceClear = 0; i < pixels; ++i) {
        // A run has at most 99 pixels. They add 98 table entries, 130 to 227, which stays below
        // 256, where codes would widen to 9 bits. For 250 pixels there are clear codes before
        // pixels 0, 99 and 198, and 254 codes in all.
        if (++sinceClear == 100) {
            codes += '\x80';
            sinceClear = 1;
        }
        codes += static_cast<char>(index);
    }
    codes += '\x81';
    std::string s(1, '\x07');
    // A block's size is one byte, so 255 codes is the most it can hold. A block of size 0 ends the
    // data.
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
    c += data;
    // Chunks start at even offsets, and the pad byte is not part of the stored size: 5 bytes of
    // data take 8 + 5 + 1 = 14 bytes and are recorded as 5.
    if (data.size() & 1) c += '\0';
    return c;
}

// The bitstream chunk ("VP8 " or "VP8L") of a simple WebP file.
std::string Bitstream(const uint8_t* webp, size_t size) {
    const std::string file(reinterpret_cast<const char*>(webp), size);
    return file.substr(12);  // after RIFF, its size and WEBP: the one chunk
}

}  // namespace

bool WritePngQuadrants(const std::string& path, int w, int h, bool interlaced) {
    std::ofstream out(path, std::ios::binary);
    out << PngHeader(w, h, 2, interlaced);
    // Adam7: seven passes over the picture, each a smaller picture of its own.
    struct Pass {
        int x0, y0, dx, dy;
    };
    // In the order in which the format stores the passes. Without interlacing, one pass with steps
    // of 1 covers the whole picture.
    const std::vector<Pass> passes = interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                   {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                   {0, 1, 1, 2}}
                                                : std::vector<Pass>{{0, 0, 1, 1}};
    std::vector<std::string> rows;
    for (const Pass& p : passes) {
        // A pass without columns has no rows in the file, not even their filter bytes. A picture 3
        // pixels wide skips the second pass, which starts at x = 4; a pass that starts below the
        // picture drops out in the loop over y.
        if (p.x0 >= w) continue;
        for (int y = p.y0; y < h; y += p.dy) {
            std::string row(1, '\0');  // no filter
            for (int x = p.x0; x < w; x += p.dx) {
                // Coordinates are those of the full picture, so the quadrants appear only if the
                // decoder puts each pass's pixels in their places. In a picture 10 wide, a row of
                // the first pass holds x = 0 and 8, 7 bytes with the filter byte.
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
    std::string row(1, '\0');
    for (int x = 0; x < w; ++x) row += std::string{static_cast<char>(colour.r), static_cast<char>(colour.g),
                                                   static_cast<char>(colour.b), '\xFF'};
    // The same row is handed out each time, so memory use does not grow with the height.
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
    // Frame i is painted with colour index i, so the table takes its colour at entry i and black
    // fills the rest. More than 128 frames would not fit, as index 128 is already the clear code.
    for (int i = 0; i < 128; ++i) {
        const Rgb c = i < static_cast<int>(frames.size()) ? frames[static_cast<size_t>(i)].colour : Rgb{0, 0, 0};
        s += static_cast<char>(c.r);
        s += static_cast<char>(c.g);
        s += static_cast<char>(c.b);
    }
    if (frames.size() > 1) {  // loop for ever
        // The length is given because the text contains zero bytes, which would otherwise end it
        // early.
        s += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        const GifFrame& f = frames[i];
        s += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);  // a tenth of a second each
        s += '\x2C';
        Put16le(s, f.left);
        Put16le(s, f.top);
        Put16le(s, f.w);
        Put16le(s, f.h);
        // No colour table of its own and no interlacing, so the frame uses the global table.
        s += '\0';
        s += OneColourLzw(f.w * f.h, static_cast<int>(i));
    }
    s += '\x3B';
    return Save(path, s);
}

bool WriteWebpLossless(const std::string& path, int w, int h) {
    std::string rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = pictures::Quadrant(x, y, w, h);
            rgb += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
        }
    uint8_t* out = nullptr;
    // Lossless, so a decoder gives back the quadrant colours exactly.
    const size_t n = WebPEncodeLosslessRGB(reinterpret_cast<const uint8_t*>(rgb.data()), w, h, w * 3, &out);
    const bool ok = n > 0 && Save(path, std::string(reinterpret_cast<char*>(out), n));
    // Reached whether or not encoding and saving succeeded; `out` starts as null, which WebPFree
    // accepts.
    WebPFree(out);
    return ok;
}

bool WriteWebpAnimation(const std::string& path, int w, int h, const std::vector<Rgb>& frames) {
    std::string vp8x(1, '\x02');  // animation
    vp8x += std::string(3, '\0');
    // The format stores sizes less one: a width of 400 is written as 399, the bytes 8F 01 00.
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
        // Lossy at quality 90, so decoded colours may differ slightly from the ones asked for.
        const size_t n = WebPEncodeRGB(reinterpret_cast<const uint8_t*>(rgb.data()), w, h, w * 3, 90, &out);
        if (n == 0) return false;
        std::string frame;
        Put24le(frame, 0);  // x / 2
        Put24le(frame, 0);  // y / 2
        Put24le(frame, static_cast<uint32_t>(w - 1));
        Put24le(frame, static_cast<uint32_t>(h - 1));
        Put24le(frame, 100);  // milliseconds
        frame += '\x02';      // no blending, no disposal
        // The 16 bytes of frame header are followed by the whole bitstream chunk, with its own id
        // and size.
        frame += Bitstream(out, n);
        WebPFree(out);
        body += RiffChunk("ANMF", frame);
    }
    // "WEBP" is part of the body, so the outer size counts its four bytes as the format demands.
    return Save(path, RiffChunk("RIFF", body));
}

// A w x h RGB TIFF of one colour, LZW-compressed in strips of 16 rows.
bool WriteTiffFilled(const std::string& path, int w, int h, pictures::Rgb colour) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    // TIFFSetField takes variable arguments and cannot convert them, so the value must already
    // have the type that the tag expects.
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
    // One row buffer serves all scanlines. The loop stops at the first failure, and the file is
    // still closed.
    for (int y = 0; ok && y < h; ++y) ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    TIFFClose(t);
    return ok;
}

bool WriteSparseTiff(const std::string& path, long bytes) {
    const uint32_t side = 1000, strip = side * side;
    // The header and directory take 8 + 2 + 9 * 12 + 4 = 122 bytes. The smallest accepted size,
    // 1000200, puts the strip at offset 200, clear of them.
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
    for (const auto& e : entries) {
        Put16le(s, e.tag);
        Put16le(s, e.type);
        // One value per entry. A 16-bit value can be written as 32 bits because the low bytes come
        // first and the rest is padding.
        Put32le(s, 1);
        Put32le(s, e.value);
    }
    Put32le(s, 0);  // no further directory
    // Extending the file fills it with zeros, which read as black pixels. With 3000000 bytes the
    // strip starts at 2000000 and ends exactly at the end of the file.
    return Save(path, s) && truncate(path.c_str(), bytes) == 0;
}

// A negative `bytes` keeps half the file, 500 of 1001 bytes. A file that cannot be opened gives a
// position of -1 and fails like an empty one. A size beyond the present one would lengthen the
// file with zeros.
bool Cut(const std::string& path, long bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const long size = static_cast<long>(in.tellg());
    if (size <= 0) return false;
    return truncate(path.c_str(), bytes < 0 ? size / 2 : bytes) == 0;
}

}  // namespace fixtures
