// The BMP reader against pictures computed from the format's definition:
// every fixture is written byte by byte (raster_fixtures.h) and must show
// exactly the pixels its header, palette, masks and packets define.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "picture_writers.h"
#include "raster_check.h"
#include "raster_fixtures.h"
#include "reader_harness.h"

namespace {

using host::gui::kBmpReader;
using raster_check::Over;
using raster_check::Picture;
using raster_check::Scaled;
using raster_fixtures::Bmp;
using reader_test::Image;

const std::vector<uint32_t> kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// A palette of n colours that all differ.
std::vector<uint32_t> Palette(int n) {
    std::vector<uint32_t> p;
    for (int i = 0; i < n; ++i) p.push_back(uint32_t(i * 0x3B1F07 + 0x102030) & 0xFFFFFF);
    return p;
}

// A picture of palette indices: pixel i of the picture shows palette[indices[i]] (black past the palette).
Image Indexed(int w, int h, const std::vector<uint32_t>& indices, const std::vector<uint32_t>& palette) {
    std::vector<uint32_t> c;
    for (uint32_t i : indices) c.push_back(i < palette.size() ? palette[i] : 0);
    return Picture(w, h, c);
}

std::vector<uint32_t> Pattern(int w, int h, uint32_t modulo) {
    std::vector<uint32_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.push_back(uint32_t(x * 7 + y * 3 + x * y) % modulo);
    return p;
}

Bmp Paletted(uint32_t headerSize, int bits, int w, int h, int colours) {
    Bmp b;
    b.headerSize = headerSize;
    b.bits = bits;
    b.width = w;
    b.height = h;
    b.palette = Palette(colours);
    b.pixels = Pattern(w, h, uint32_t(colours));
    return b;
}

struct Case {
    std::string what;
    std::string bytes;
    Image want;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const auto add = [&](const std::string& what, const Bmp& b, const Image& want) {
        cases.push_back({what, raster_fixtures::File(b), want});
    };
    const std::vector<uint32_t> six = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203};
    {
        Bmp b;
        b.width = 3, b.height = 2, b.pixels = six;
        add("24 bits, bottom-up, rows padded", b, Picture(3, 2, six));
        b.topDown = true;
        add("24 bits, top-down", b, Picture(3, 2, six));
    }
    {
        Bmp b = Paletted(40, 8, 5, 3, 4);
        b.palette = kFour;
        b.coloursUsed = 4;
        b.gap = 37;
        add("8-bit palette, pixels where bfOffBits says, past a gap", b, Indexed(5, 3, b.pixels, kFour));
    }
    for (uint32_t size : {12u, 16u, 64u, 52u, 108u, 124u}) {
        Bmp b = Paletted(size, 8, 6, 4, 256);
        add("8-bit palette behind a " + std::to_string(size) + "-byte header", b, Indexed(6, 4, b.pixels, b.palette));
    }
    {
        // Three entries of three bytes: the palette ends where bfOffBits
        // says the pixels begin; index 3 lies past it.
        Bmp b = Paletted(12, 8, 4, 2, 3);
        b.pixels = {0, 1, 2, 3, 2, 1, 0, 3};
        add("OS/2 1.x palette of 3-byte entries, shorter than 256", b, Indexed(4, 2, b.pixels, b.palette));
    }
    for (int bits : {1, 2, 4}) {
        for (int w : {1, 7, 11, 33}) {
            Bmp b = Paletted(40, bits, w, 3, 1 << bits);
            add(std::to_string(bits) + "-bit palette, " + std::to_string(w) + " wide", b,
                Indexed(w, 3, b.pixels, b.palette));
        }
    }
    {
        Bmp b = Paletted(12, 4, 5, 3, 16);
        add("OS/2 1.x 4-bit palette", b, Indexed(5, 3, b.pixels, b.palette));
        b = Paletted(16, 1, 9, 2, 2);
        add("OS/2 2.x 1-bit palette", b, Indexed(9, 2, b.pixels, b.palette));
    }
    {
        Bmp b = Paletted(40, 8, 4, 2, 2);
        b.coloursUsed = 2;
        b.pixels = {0, 1, 2, 255, 1, 0, 7, 1};
        add("indices past a palette of 2 are black", b, Indexed(4, 2, b.pixels, b.palette));
    }
    {
        Bmp b;
        b.width = 4, b.height = 2, b.bits = 16, b.compression = 3, b.masks = {0xF800, 0x07E0, 0x001F};
        b.pixels = {0xF800, 0x07E0, 0x001F, 0x8410, 0xFFFF, 0x0000, 0x0821, 0x7BEF};
        const unsigned r16 = Scaled(16, 5), g32 = Scaled(32, 6);
        EXPECT_EQ(r16, 132u);
        add("16 bits, 5-6-5 bit fields after a 40-byte header", b,
            Picture(4, 2,
                    {0xFF0000, 0x00FF00, 0x0000FF, r16 << 16 | g32 << 8 | r16, 0xFFFFFF, 0,
                     Scaled(1, 5) << 16 | Scaled(1, 6) << 8 | Scaled(1, 5),
                     Scaled(15, 5) << 16 | Scaled(31, 6) << 8 | Scaled(15, 5)}));
        b.headerSize = 56;
        add("16 bits, 5-6-5 bit fields in a 56-byte header", b, cases.back().want);
        // Writers may store a palette for a picture of more bits too: the
        // pixels are still where bfOffBits says.
        b.headerSize = 40, b.palette = Palette(256), b.coloursUsed = 256;
        add("16 bits, 5-6-5 bit fields, a palette before the pixels", b, cases.back().want);
    }
    {
        Bmp b;
        b.width = 5, b.height = 1, b.bits = 16;
        b.pixels = {0x7C00, 0x03E0, 0x001F, 0x8000, 0x4210};
        const unsigned g = Scaled(16, 5);
        add("16 bits, 5-5-5 without masks; the top bit is not alpha", b,
            Picture(5, 1, {0xFF0000, 0x00FF00, 0x0000FF, 0, g << 16 | g << 8 | g}));
    }
    {
        Bmp b;
        b.headerSize = 56, b.width = 4, b.height = 2, b.bits = 16, b.compression = 3;
        b.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
        b.pixels = {0xFF00, 0x8F00, 0x0FFF, 0xF0F0, 0x7777, 0xF00F, 0x1FFF, 0xFFFF};
        const unsigned s7 = Scaled(7, 4);
        add("16 bits, 4-4-4-4 with alpha", b,
            Picture(4, 2,
                    {0xFF0000, Over(0xFF0000, Scaled(8, 4)), 0, 0x00FF00, Over(s7 << 16 | s7 << 8 | s7, s7),
                     0x0000FF, Over(0xFFFFFF, Scaled(1, 4)), 0xFFFFFF}));
    }
    {
        // Writers fill a V5 header's masks as for 32 bits whatever the depth.
        Bmp b;
        b.headerSize = 124, b.width = 5, b.height = 1, b.bits = 16;
        b.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        b.pixels = {0x7C00, 0x03E0, 0x001F, 0x8000, 0x4210};
        const unsigned g = Scaled(16, 5);
        add("16 bits, 5-5-5 without masks, a V5 header's 32-bit masks ignored", b,
            Picture(5, 1, {0xFF0000, 0x00FF00, 0x0000FF, 0, g << 16 | g << 8 | g}));
    }
    {
        Bmp b;
        b.headerSize = 108, b.width = 4, b.height = 1, b.bits = 16, b.compression = 3;
        b.masks = {0x7C00, 0x03E0, 0x001F, 0x8000};
        b.pixels = {0xFC00, 0x7C00, 0x83E0, 0x801F};
        add("16 bits, 1-5-5-5 with alpha in a V4 header", b, Picture(4, 1, {0xFF0000, 0, 0x00FF00, 0x0000FF}));
        b.headerSize = 124;
        add("16 bits, 1-5-5-5 with alpha in a V5 header", b, cases.back().want);
    }
    {
        Bmp b;
        b.headerSize = 56, b.width = 3, b.height = 1, b.bits = 16, b.compression = 3;
        b.masks = {0xFF00, 0x00FF, 0};
        b.pixels = {0x8040, 0xFFFF, 0x00FF};
        add("16 bits, 8-8-0 masks: no blue", b, Picture(3, 1, {0x804000, 0xFFFF00, 0x00FF00}));
    }
    {
        Bmp b;
        b.headerSize = 124, b.width = 3, b.height = 1, b.bits = 32, b.compression = 3;
        b.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
        b.pixels = {0xFFF00000 | 512u << 10, 0x400003FF, 0x80000000 | 1000u << 20 | 1000u << 10 | 1000u};
        const unsigned s512 = Scaled(512, 10), s1000 = Scaled(1000, 10);
        add("32 bits, 10-10-10-2 masks wider than a byte", b,
            Picture(3, 1,
                    {0xFF0000 | s512 << 8, Over(0x0000FF, Scaled(1, 2)),
                     Over(s1000 << 16 | s1000 << 8 | s1000, Scaled(2, 2))}));
        b.headerSize = 40;
        b.masks = {0xFFE00000, 0x001FFC00, 0x000003FF};
        b.pixels = {0xFFE00000, 1000u << 21 | 1000u << 10 | 1000u, 0x000003FF};
        const unsigned s11 = Scaled(1000, 11);
        add("32 bits, 11-11-10 masks after a 40-byte header", b,
            Picture(3, 1, {0xFF0000, s11 << 16 | s11 << 8 | s1000, 0x0000FF}));
    }
    {
        Bmp b;
        b.width = 3, b.height = 1, b.bits = 32;
        b.pixels = {0x00FF0000, 0x8000FF00, 0xFF0000FF};
        add("32 bits without masks: the fourth byte is not alpha", b, Picture(3, 1, {0xFF0000, 0x00FF00, 0x0000FF}));
        b.compression = 6;
        b.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        b.pixels = {0xFFFF0000, 0x80FFFFFF, 0x00FFFFFF};
        add("32 bits, alpha bit fields after a 40-byte header", b,
            Picture(3, 1, {0xFF0000, Over(0xFFFFFF, 0x80), 0}));
        b.headerSize = 124;
        b.compression = 0;
        add("32 bits, V5 header with an alpha mask", b, cases.back().want);
        b.pixels = {0x00FF0000, 0x0000FF00, 0x000000FF};
        add("32 bits, V5 header with an alpha mask but no alpha anywhere: opaque", b,
            Picture(3, 1, {0xFF0000, 0x00FF00, 0x0000FF}));
    }
    {
        // Stored bottom row first: run of three 1s, three pixels as they
        // are (padded to a word), end of line; two 4s, then a delta two
        // right and one up, two 3s, end of line; a 2, end of bitmap.
        Bmp b = Paletted(40, 8, 6, 4, 5);
        b.compression = 1;
        b.rle = std::string("\x03\x01\x00\x03\x02\x03\x02\x00\x00\x00", 10) +
                std::string("\x02\x04\x00\x02\x02\x01\x02\x03\x00\x00", 10) + std::string("\x01\x02\x00\x01", 4);
        const uint32_t _ = 99;  // skipped by the delta, or after the end: black
        const std::vector<uint32_t> shown = {2, _, _, _, _, _,  //
                                             _, _, _, _, 3, 3,  //
                                             4, 4, _, _, _, _,  //
                                             1, 1, 1, 2, 3, 2};
        add("RLE8 with a delta, ends of line and the end of the bitmap", b, Indexed(6, 4, shown, b.palette));
        b.topDown = true;
        std::vector<uint32_t> flipped;
        for (int y = 3; y >= 0; --y) flipped.insert(flipped.end(), shown.begin() + y * 6, shown.begin() + y * 6 + 6);
        add("RLE8 top-down", b, Indexed(6, 4, flipped, b.palette));
    }
    {
        // Bottom row: four nibbles alternating 1 and 2, then 1 3 4 as they
        // are; a delta three right on the middle row, then 5 6 5; the top
        // row 7 1 2 as they are, then the end of the bitmap.
        Bmp b = Paletted(40, 4, 7, 3, 16);
        b.compression = 2;
        b.rle = std::string("\x04\x12\x00\x03\x13\x40\x00\x00", 8) + std::string("\x00\x02\x03\x00\x03\x56\x00\x00", 8) +
                std::string("\x00\x03\x71\x20\x00\x01", 6);
        const uint32_t _ = 99;
        add("RLE4 with a delta and runs of odd length", b,
            Indexed(7, 3,
                    {7, 1, 2, _, _, _, _,  //
                     _, _, _, 5, 6, 5, _,  //
                     1, 2, 1, 2, 1, 3, 4},
                    b.palette));
    }
    {
        // OS/2 2.x's RLE24: RLE8's packets with a stored pixel (blue, green,
        // red) for an index. Bottom row: a run of two, three pixels as they
        // are (nine bytes, padded to a word), end of line; middle row: a
        // delta one right, a run of three, end of line; top row: one
        // pixel, then the end of the bitmap.
        const auto bgr = [](uint32_t c) { return std::string{char(c & 0xFF), char(c >> 8 & 0xFF), char(c >> 16)}; };
        const uint32_t c[] = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x0A0B0C};
        Bmp b;
        b.headerSize = 64, b.width = 5, b.height = 3, b.bits = 24, b.compression = 4;
        b.rle = "\x02" + bgr(c[0]) + std::string("\x00\x03", 2) + bgr(c[1]) + bgr(c[2]) + bgr(c[3]) +
                std::string("\x00\x00\x00", 3) +                                           // pad, end of line
                std::string("\x00\x02\x01\x00", 4) + "\x03" + bgr(c[4]) + std::string("\x00\x00", 2) +  //
                "\x01" + bgr(c[5]) + std::string("\x00\x01", 2);
        const std::vector<uint32_t> shown = {c[5], 0, 0, 0, 0,  //
                                             0, c[4], c[4], c[4], 0,  //
                                             c[0], c[0], c[1], c[2], c[3]};
        add("OS/2 2.x RLE24 with a delta, an end of line and the end of the bitmap", b, Picture(5, 3, shown));
    }
    {
        // 3000 bytes a row: the rows come in bands, from the last stored.
        Bmp b;
        b.width = 1000, b.height = 2900;
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x) b.pixels.push_back(uint32_t(x * 0x10203 + y * 0x30107) & 0xFFFFFF);
        add("24 bits bottom-up over several bands", b, Picture(b.width, b.height, b.pixels));
    }
    {
        // 600 KB of packets, read backwards a window at a time.
        Bmp b = Paletted(40, 8, 300, 1500, 256);
        b.compression = 1;
        std::vector<uint32_t> shown(size_t(b.width) * size_t(b.height));
        for (int s = 0; s < b.height; ++s) {
            const int y = b.height - 1 - s;
            uint32_t* row = &shown[size_t(y) * size_t(b.width)];
            b.rle += std::string("\x00\xC8", 2);  // 200 as they are
            for (int x = 0; x < 200; ++x) b.rle += char(row[x] = uint32_t(x * 13 + y * 7) % 256);
            b.rle += char(100);  // and a run of 100
            b.rle += char(row[200] = uint32_t(y % 256));
            for (int x = 201; x < 300; ++x) row[x] = row[200];
            b.rle += std::string("\x00\x00", 2);
        }
        b.rle += std::string("\x00\x01", 2);
        add("RLE8 bottom-up beyond a window of the file", b, Indexed(b.width, b.height, shown, b.palette));
        // Rows of more packets than a window holds.
        b.width = 65535, b.height = 3, b.rle.clear();
        shown.assign(size_t(b.width) * 3, 0);
        for (int s = 0; s < b.height; ++s) {
            uint32_t* row = &shown[size_t(b.height - 1 - s) * size_t(b.width)];
            for (int x = 0; x < b.width; x += 254) {
                const int n = std::min(254, b.width - x);
                b.rle += n >= 3 ? std::string("\0", 1) + char(n) : std::string();
                for (int i = 0; i < n; ++i) {
                    row[x + i] = uint32_t(x / 254 + i + s) % 256;
                    if (n < 3) b.rle += '\x01';
                    b.rle += char(row[x + i]);
                }
                if (n >= 3 && n % 2) b.rle += '\0';
            }
            b.rle += std::string("\0\0", 2);
        }
        add("RLE8 bottom-up, rows longer than a window", b, Indexed(b.width, b.height, shown, b.palette));
    }
    return cases;
}

class BmpReader : public reader_test::ReaderTest {};

TEST_F(BmpReader, ShowsWhatTheDefinitionSays) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(kBmpReader.Sniff(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
        const raster_check::Decoded d = raster_check::Read(kBmpReader, Open(c.bytes));
        ASSERT_TRUE(d.probed);
        EXPECT_EQ(d.width, c.want.width);
        EXPECT_EQ(d.height, c.want.height);
        ASSERT_TRUE(d.decoded);
        EXPECT_EQ(reader_test::MaxDifference(d.image, c.want), 0) << raster_check::FirstDifference(d.image, c.want);
    }
}

// Shrunk as the viewer shows them, the rows a smooth or a nearest stretch
// skips included: the same picture as the stretch of the whole.
TEST_F(BmpReader, StretchedLikeTheWholePicture) {
    for (const Case& c : Cases()) {
        if (c.want.height < 100) continue;
        SCOPED_TRACE(c.what);
        const host::gui::PictureFile& f = Open(c.bytes);
        for (bool smooth : {false, true}) {
            reader_test::CaptureSink sink(160, 125, smooth);
            ASSERT_TRUE(kBmpReader.Decode(f, 160, 125, sink));
            EXPECT_EQ(reader_test::MaxDifference(sink.image, reader_test::Scale(c.want, 160, 125, smooth)), 0);
        }
    }
}

// ImageMagick's convert on the same files, except where it departs from the
// definition: within a step (it rounds through 16 bits).
TEST_F(BmpReader, AgreesWithImageMagickWhereItFollowsTheDefinition) {
    const char* const departs[] = {
        "16-byte header", "OS/2 2.x 1-bit",  // it refuses OS/2 2.x's short header
        "64-byte header",                    // it reads OS/2 2.x palettes as 3-byte entries
        "shorter than 256",                  // it refuses a palette bfOffBits ends early
        "past a palette", "2-bit",           // it refuses both
        "4-4-4-4", "with alpha in a V", "10-10-10-2",  // it scales fields by shifting: 4 bits of 15 to 240, alpha 1 to 128
        "the fourth byte is not alpha",      // it takes it for alpha
        "alpha bit fields",                  // it knows no BI_ALPHABITFIELDS
        "V5 header with an alpha mask",      // it drops the alpha of BI_RGB
        "RLE",                               // it refuses RLE smaller than the pixels unpacked
    };
    int compared = 0;
    for (const Case& c : Cases()) {
        bool skip = false;
        for (const char* d : departs) skip = skip || c.what.find(d) != std::string::npos;
        if (skip) continue;
        SCOPED_TRACE(c.what);
        const std::string path = dir_.Write("m.bmp", c.bytes);
        Image im;
        ASSERT_TRUE(raster_check::MagickReads(path, &im)) << "convert is in the test group of scripts/deps.sh";
        EXPECT_LE(reader_test::MaxDifference(im, c.want), 1) << raster_check::FirstDifference(im, c.want);
        ++compared;
    }
    EXPECT_GE(compared, 20);
}

TEST_F(BmpReader, ReadsWhatGdkPixbufWrites) {
    const std::string path = dir_.Path("q.bmp");
    ASSERT_TRUE(pictures::Write("bmp", path, 37, 21));
    const raster_check::Decoded d = raster_check::Read(kBmpReader, OpenPath(path));
    ASSERT_TRUE(d.decoded);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x) {
            const pictures::Rgb q = pictures::Quadrant(x, y, 37, 21);
            const uint8_t* p = d.image.At(x, y);
            ASSERT_TRUE(p[0] == q.r && p[1] == q.g && p[2] == q.b) << x << ", " << y;
        }
}

// Headers a reader must not believe, and files that end early: refused,
// by the probe where the header alone says so, else by the decode, before
// any row where the file's size already tells.
TEST_F(BmpReader, RefusesBrokenAndLyingFiles) {
    const auto file = [](const std::function<void(Bmp&)>& edit) {
        Bmp b;
        b.width = 20, b.height = 10;
        b.pixels.assign(200, 0x336699);
        edit(b);
        return raster_fixtures::File(b);
    };
    const struct {
        const char* what;
        std::string bytes;
        bool probes;
    } rows[] = {
        {"embedded JPEG", file([](Bmp& b) { b.compression = 4; }), false},
        {"embedded PNG", file([](Bmp& b) { b.compression = 5; }), false},
        {"mask not one run of bits",
         file([](Bmp& b) { b.bits = 16, b.compression = 3, b.masks = {0xF0F0, 0x0F00, 0x000F}; }), false},
        {"mask beyond 16 bits", file([](Bmp& b) { b.bits = 16, b.compression = 3, b.masks = {0x1F0000, 0x7E0, 0x1F}; }),
         false},
        {"bit fields on 24 bits", file([](Bmp& b) { b.compression = 3, b.masks = {0xFF0000, 0xFF00, 0xFF}; }), false},
        {"RLE8 on 24 bits", file([](Bmp& b) { b.compression = 1; }), false},
        {"12 bits a pixel", file([](Bmp& b) { b.bits = 12; }), false},
        {"OS/2 2.x RLE24 on 8 bits", file([](Bmp& b) { b.headerSize = 64, b.bits = 8, b.compression = 4; }), false},
        {"OS/2 2.x Huffman", file([](Bmp& b) { b.headerSize = 64, b.bits = 1, b.compression = 3, b.palette = {0, 1}; }),
         false},
        {"width 0", file([](Bmp& b) { b.width = 0, b.pixels.clear(); }), false},
        {"pixels inside the header",
         [&] {
             std::string s = file([](Bmp&) {});
             s[10] = 20;
             return s;
         }(),
         false},
        {"cut short", file([](Bmp&) {}).substr(0, 54 + 9 * 60 + 30), true},
        {"RLE cut short", file([](Bmp& b) {
             b.bits = 8, b.compression = 1, b.palette = kFour, b.rle = std::string("\x14\x01\x00\x00", 4) + "\x14";
         }),
         true},
        {"RLE without its rows", file([](Bmp& b) { b.bits = 8, b.compression = 1, b.palette = kFour, b.rle = "\x14\x01"; }),
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const raster_check::Decoded d = raster_check::Read(kBmpReader, Open(r.bytes));
        EXPECT_EQ(d.probed, r.probes);
        EXPECT_FALSE(d.decoded);
    }
    // A file that lacks only the last row's padding holds every pixel; one
    // that lacks a pixel's byte does not.
    std::string padded = file([](Bmp& b) { b.width = 21, b.pixels.resize(210); });
    const raster_check::Decoded whole = raster_check::Read(kBmpReader, Open(padded));
    EXPECT_TRUE(whole.decoded);
    const raster_check::Decoded cut = raster_check::Read(kBmpReader, Open(padded.substr(0, padded.size() - 1)));
    EXPECT_TRUE(cut.decoded) << "the last row's padding is no pixel";
    const raster_check::Decoded shorter = raster_check::Read(kBmpReader, Open(padded.substr(0, padded.size() - 4)));
    EXPECT_FALSE(shorter.decoded);
    EXPECT_EQ(shorter.begins, 0);
}

// 65535 x 65535 claimed over 100 bytes: refused without a row begun or a
// picture's worth allocated, whatever way the pixels are stored.
TEST_F(BmpReader, HugeHeaderOverLittleData) {
    for (const auto& kind : std::vector<std::pair<int, uint32_t>>{{24, 0}, {8, 1}, {32, 3}}) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::to_string(kind.first) + " bits, compression " + std::to_string(kind.second) +
                         (topDown ? ", top-down" : ""));
            Bmp b;
            b.width = 65535, b.height = 0, b.bits = kind.first, b.compression = kind.second, b.topDown = topDown;
            if (kind.first == 8) b.palette = kFour;
            if (kind.second == 3) b.masks = {0xFF0000, 0xFF00, 0xFF};
            std::string bytes = raster_fixtures::File(b);
            bytes[22] = bytes[23] = '\xFF';  // the height: 65535, or -65535
            bytes[24] = bytes[25] = topDown ? '\xFF' : '\0';
            if (topDown) bytes[22] = '\x01', bytes[23] = '\0';
            bytes.resize(100, '\x07');
            const host::gui::PictureFile& f = Open(bytes);
            host::gui::PictureInfo info;
            ASSERT_TRUE(kBmpReader.Probe(f, &info));
            EXPECT_EQ(info.width, 65535);
            EXPECT_EQ(info.height, 65535);
            EXPECT_EQ(reader_test::DecodeLimited(kBmpReader, f, rlim_t(16) << 20,
                                                 [&](bool decoded, const reader_test::CaptureSink& sink) {
                                                     // An RLE picture top-down streams: it begins, then ends.
                                                     return !decoded && (sink.begins == 0 || (topDown && kind.second == 1));
                                                 }),
                      0);
        }
    }
}

// An RLE picture of 65535 x 65535 in a few bytes: rows no packet draws
// into come to the sink as the same row again, so that they cost the
// window's width, not the picture's; the row a packet draws into and the
// one after it come whole.
TEST_F(BmpReader, TheBlankRowsOfAnRlePictureComeAsTheSameAgain) {
    const std::string lineEnd("\x00\x00", 2), pictureEnd("\x00\x01", 2);
    struct Row {
        const char* what;
        bool topDown;
        std::string rle;
        int whole;  // rows pushed whole
    };
    // Deltas down to row 30000 (as stored), column 100, and a pixel there.
    std::string deltas;
    for (int i = 0; i < 30000 / 255; ++i) deltas += std::string("\x00\x02\x00\xFF", 4);
    deltas += std::string("\x00\x02\x64", 3) + char(30000 % 255) + std::string("\x01\x03", 2);
    std::string lineEnds;
    for (int i = 0; i < 65535; ++i) lineEnds += lineEnd;
    const Row rows[] = {
        {"the end at once", false, pictureEnd, 1},
        {"the end at once, top-down", true, pictureEnd, 1},
        {"a pixel far in", false, deltas + pictureEnd, 3},
        {"a pixel far in, top-down", true, deltas + pictureEnd, 3},
        {"only line ends", false, lineEnds + pictureEnd, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Bmp b;
        b.width = 65535, b.height = 65535, b.bits = 8, b.compression = 1, b.palette = kFour, b.topDown = r.topDown;
        b.rle = r.rle;
        reader_test::CaptureSink sink(16, 16, true);
        ASSERT_TRUE(kBmpReader.Decode(Open(raster_fixtures::File(b)), 16, 16, sink));
        EXPECT_TRUE(sink.Complete());
        EXPECT_EQ(sink.rows, 65535);
        EXPECT_EQ(sink.rows - sink.sames, r.whole);
        int lit = 0;
        for (uint8_t v : sink.image.rgb) lit += v != 0;
        EXPECT_EQ(lit, 0) << "one pixel in 65535 x 65535 is nothing in 16 x 16";
    }
}

// Red, green, blue and white quadrants of palette indices 0 to 3, w x h,
// bottom-up, written a row at a time: unpacked, far more than the budget.
void WriteQuadrants(const std::string& path, int w, int h, bool rle) {
    Bmp b;
    b.width = w, b.height = 1, b.bits = 8, b.palette = kFour, b.compression = rle ? 1 : 0;
    b.pixels.assign(size_t(w), 0);
    std::string head = raster_fixtures::File(b);
    head.resize(14 + 40 + 16);
    head[22] = char(h & 0xFF), head[23] = char(h >> 8 & 0xFF), head[24] = head[25] = 0;
    std::ofstream out(path, std::ios::binary);
    out << head;
    std::string row;
    for (int y = h - 1; y >= 0; --y) {
        row.clear();
        for (int half = 0; half < 2; ++half) {
            const char index = char((y >= h / 2) * 2 + half);
            const int n = half ? w - w / 2 : w / 2;
            if (!rle) {
                row.append(size_t(n), index);
                continue;
            }
            for (int left = n; left > 0; left -= 255) row += char(left > 255 ? 255 : left), row += index;
        }
        if (rle)
            row += std::string("\0\0", 2);
        else
            row.resize((row.size() + 3) & ~size_t(3), '\0');
        out << row;
    }
}

// 12000 x 9000 (103 MiB of pixels, 309 MiB as RGB) and 20000 x 20000 in
// RLE8 (1.1 GiB as RGB): in a child that may map only 48 MiB more than it
// has.
TEST_F(BmpReader, APictureFarBiggerThanTheBudgetStreams) {
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "RLE8" : "8 bits");
        const std::string path = dir_.Path(rle ? "big-rle.bmp" : "big.bmp");
        WriteQuadrants(path, rle ? 20000 : 12000, rle ? 20000 : 9000, rle);
        EXPECT_EQ(reader_test::DecodeLimited(kBmpReader, OpenPath(path), rlim_t(48) << 20,
                                             [&](bool decoded, const reader_test::CaptureSink& sink) {
                                                 return decoded && reader_test::QuadrantsAre(sink.image, colours, 0);
                                             }),
                  0)
            << "1: not decoded or wrong pixels, 2: no limit, 3: out of memory";
    }
}

TEST_F(BmpReader, StopsWhenCancelled) {
    for (const Case& c : Cases()) {
        if (c.want.height < 100) continue;
        SCOPED_TRACE(c.what);
        const host::gui::PictureFile& f = Open(c.bytes);
        for (int after : {0, 10}) {
            reader_test::CaptureSink sink(50, 40, true, after);
            EXPECT_FALSE(kBmpReader.Decode(f, 50, 40, sink));
            EXPECT_EQ(sink.rows, after);
        }
    }
}

}  // namespace
