// The TGA reader against pictures computed from the format's definition:
// every fixture is written byte by byte (raster_fixtures.h) and must show
// exactly the pixels its colour map, depth, origin and packets define; and
// since TGA has no signature, files of every other format must not be taken
// for it.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "picture_writers.h"
#include "raster_check.h"
#include "raster_fixtures.h"
#include "reader_harness.h"

namespace {

using host::gui::kTgaReader;
using raster_check::Over;
using raster_check::Picture;
using raster_check::Scaled;
using raster_fixtures::Tga;
using reader_test::Image;

// A 5-5-5 colour (red in the high bits) as 0xRRGGBB.
uint32_t Rgb555(uint32_t v) { return Scaled(v >> 10 & 31, 5) << 16 | Scaled(v >> 5 & 31, 5) << 8 | Scaled(v & 31, 5); }

// Where pixel (x, y) lies in the order the pixels are stored.
int StoredIndex(const Tga& t, int x, int y) {
    return (t.topDown ? y : t.height - 1 - y) * t.width + (t.rightToLeft ? t.width - 1 - x : x);
}

// Pixels that repeat in runs of three in the order they are stored, so that
// runs run on from one row into the next: values[(stored index / 3) % n].
std::vector<uint32_t> Runs(const Tga& t, const std::vector<uint32_t>& values) {
    std::vector<uint32_t> p;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) p.push_back(values[size_t(StoredIndex(t, x, y) / 3) % values.size()]);
    return p;
}

struct Case {
    std::string what;
    std::string bytes;
    Image want;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const auto add = [&](const std::string& what, const Tga& t, const Image& want) {
        cases.push_back({what, raster_fixtures::File(t), want});
    };
    const std::vector<uint32_t> six = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203};
    for (int rle : {0, 8}) {
        const std::string kind = rle ? "RLE " : "";
        for (int origin = 0; origin < 4; ++origin) {
            Tga t;
            t.type = 2 | rle, t.width = 3, t.height = 2, t.pixels = six;
            t.topDown = origin & 1;
            t.rightToLeft = origin & 2;
            add(kind + "24 bits, " + (t.topDown ? "top" : "bottom") + (t.rightToLeft ? " right" : " left"), t,
                Picture(3, 2, six));
        }
        Tga t;
        t.type = 2 | rle, t.width = 4, t.height = 1, t.depth = 32, t.alphaBits = 8;
        t.pixels = {0xFFFF0000, 0x80FFFFFF, 0x0000FF00, 0xFF0000FF};
        add(kind + "32 bits, eight alpha bits", t, Picture(4, 1, {0xFF0000, Over(0xFFFFFF, 0x80), 0, 0x0000FF}));
        t.alphaBits = 0;
        add(kind + "32 bits, no alpha bits: opaque", t, Picture(4, 1, {0xFF0000, 0xFFFFFF, 0x00FF00, 0x0000FF}));

        t = Tga();
        t.type = 2 | rle, t.width = 5, t.height = 1, t.depth = 16, t.alphaBits = 1;
        t.pixels = {0xFC00, 0x7C00, 0x83E0, 0x801F, 0xC210};
        add(kind + "16 bits, one alpha bit", t, Picture(5, 1, {0xFF0000, 0, 0x00FF00, 0x0000FF, Rgb555(0x4210)}));
        t.alphaBits = 0;
        add(kind + "16 bits, no alpha bit", t,
            Picture(5, 1, {0xFF0000, 0xFF0000, 0x00FF00, 0x0000FF, Rgb555(0x4210)}));
        t.depth = 15;
        add(kind + "15 bits", t, cases.back().want);

        t = Tga();
        t.type = 1 | rle, t.width = 4, t.height = 2, t.depth = 8, t.mapBits = 16;
        t.map = {0x7C00, 0x03E0, 0x001F, 0x4210};
        t.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
        const std::vector<uint32_t> rgbw = {0xFF0000, 0x00FF00, 0x0000FF, Rgb555(0x4210)};
        const auto mapped = [](const std::vector<uint32_t>& px, const std::vector<uint32_t>& map, int first) {
            std::vector<uint32_t> c;
            for (uint32_t i : px)
                c.push_back(i >= uint32_t(first) && i - uint32_t(first) < map.size() ? map[i - uint32_t(first)] : 0);
            return c;
        };
        add(kind + "colour map of 16-bit entries, red in the high bits", t, Picture(4, 2, mapped(t.pixels, rgbw, 0)));
        t.mapBits = 15;
        add(kind + "colour map of 15-bit entries", t, cases.back().want);
        t.mapBits = 24;
        t.map = {0xFF0000, 0x00FF00, 0x0000FF, 0x848484};
        add(kind + "colour map of 24-bit entries", t, Picture(4, 2, mapped(t.pixels, t.map, 0)));
        t.mapBits = 32, t.alphaBits = 8;
        t.map = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFF848484};
        add(kind + "colour map of 32-bit entries with alpha", t,
            Picture(4, 2, mapped(t.pixels, {0xFF0000, Over(0x00FF00, 0x80), 0, 0x848484}, 0)));
        // The map's first entry is number 5: the pixels' values are numbers
        // in the whole map; 4 and 8 lie outside what is stored.
        t = Tga();
        t.type = 1 | rle, t.width = 5, t.height = 2, t.depth = 8, t.mapBits = 24, t.mapFirst = 5;
        t.map = {0xFF0000, 0x00FF00, 0x0000FF};
        t.pixels = {5, 6, 7, 4, 8, 7, 7, 6, 5, 255};
        add(kind + "colour map whose first entry is 5", t, Picture(5, 2, mapped(t.pixels, t.map, 5)));
        t.depth = 16, t.mapFirst = 300;
        t.pixels = {300, 301, 302, 299, 303, 302, 302, 301, 300, 44};
        add(kind + "16-bit indices into a map from entry 300 on", t, Picture(5, 2, mapped(t.pixels, t.map, 300)));

        t = Tga();
        t.type = 3 | rle, t.width = 4, t.height = 1, t.depth = 8;
        t.pixels = {0, 0x80, 0xFF, 0x12};
        add(kind + "grey", t, Picture(4, 1, {0, 0x808080, 0xFFFFFF, 0x121212}));
        t.depth = 16, t.alphaBits = 8;
        t.pixels = {0xFF00, 0x80FF, 0x00FF, 0xFF12};
        add(kind + "grey with alpha", t, Picture(4, 1, {0, Over(0xFFFFFF, 0x80), 0, 0x121212}));

        t = Tga();
        t.type = 2 | rle, t.width = 3, t.height = 2, t.pixels = six, t.id = "written by hand, 1 2 3";
        t.footer = true;
        add(kind + "an image ID before the pixels, the 2.0 footer after them", t, Picture(3, 2, six));
        // A 2.0 extension area tells what the attribute bits hold: alpha
        // only for type 3; premultiplied colours (4) show as stored.
        t = Tga();
        t.type = 2 | rle, t.width = 4, t.height = 1, t.depth = 32, t.alphaBits = 8, t.footer = true;
        t.pixels = {0xFFFF0000, 0x80808080, 0x0000FF00, 0x000000FF};
        const Image alpha = Picture(4, 1, {0xFF0000, Over(0x808080, 0x80), 0, 0});
        const Image stored = Picture(4, 1, {0xFF0000, 0x808080, 0x00FF00, 0x0000FF});
        for (int type : {0, 1, 2, 3, 4}) {
            t.attributes = type;
            add(kind + "32 bits, eight attribute bits the extension area says " + (type == 3 ? "" : "no ") +
                    "alpha (type " + std::to_string(type) + ")",
                t, type == 3 ? alpha : stored);
        }
        t.depth = 16, t.alphaBits = 1, t.attributes = 2;
        t.pixels = {0xFC00, 0x7C00, 0x03E0, 0x801F};
        add(kind + "16 bits, one attribute bit the extension area says no alpha (type 2)", t,
            Picture(4, 1, {0xFF0000, 0xFF0000, 0x00FF00, 0x0000FF}));
        t.attributes = -1;
        add(kind + "16 bits, one attribute bit, the 2.0 footer without an extension area", t,
            Picture(4, 1, {0xFF0000, 0, 0, 0x0000FF}));

        t = Tga();
        t.type = 2 | rle, t.width = 3, t.height = 2, t.pixels = six;
        t.mapType = 1, t.mapBits = 24, t.map = {0x123456, 0x654321};
        add(kind + "true colour with a colour map it does not use", t, Picture(3, 2, six));
    }
    for (int origin = 0; origin < 4; ++origin) {
        // Runs of three over rows of five: runs across the rows' ends.
        Tga t;
        t.type = 10, t.width = 5, t.height = 4, t.topDown = origin & 1, t.rightToLeft = origin & 2;
        t.pixels = Runs(t, {0x102030, 0x405060, 0x708090, 0xA0B0C0});
        add(std::string("RLE runs across rows, ") + (t.topDown ? "top" : "bottom") + (t.rightToLeft ? " right" : " left"),
            t, Picture(5, 4, t.pixels));
        // Every pixel its own: one raw packet over every row.
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                t.pixels[size_t(y) * 5 + size_t(x)] = uint32_t(StoredIndex(t, x, y)) * 0x010305u + 0x203040u;
        add(std::string("RLE raw packet across rows, ") + (t.topDown ? "top" : "bottom") +
                (t.rightToLeft ? " right" : " left"),
            t, Picture(5, 4, t.pixels));
    }
    {
        Tga t;
        t.width = 1500, t.height = 1200;
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x) t.pixels.push_back(uint32_t(x * 0x10203 + y * 0x30107) & 0xFFFFFF);
        add("24 bits bottom-up over several bands", t, Picture(t.width, t.height, t.pixels));
        // Runs and raw stretches that end anywhere: more than a window of
        // packets, read backwards.
        t.type = 10, t.width = 301, t.height = 900;
        t.pixels.clear();
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                t.pixels.push_back((x / 7 + y) % 3 ? uint32_t(x * 0x10203 + y * 0x30107) & 0xFFFFFF
                                                   : uint32_t(((x / 7 + y) % 5) * 0x334455) & 0xFFFFFF);
        add("RLE bottom-up beyond a window of the file", t, Picture(t.width, t.height, t.pixels));
        // Rows of more packets than a window holds.
        t.width = 30000, t.height = 3;
        t.pixels.clear();
        for (int i = 0; i < t.width * t.height; ++i) t.pixels.push_back(uint32_t(i) * 0x10305u & 0xFFFFFF);
        add("RLE bottom-up, rows longer than a window", t, Picture(t.width, t.height, t.pixels));
    }
    return cases;
}

class TgaReader : public reader_test::ReaderTest {};

TEST_F(TgaReader, ShowsWhatTheDefinitionSays) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(kTgaReader.Sniff(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
        const raster_check::Decoded d = raster_check::Read(kTgaReader, Open(c.bytes));
        ASSERT_TRUE(d.probed);
        EXPECT_EQ(d.width, c.want.width);
        EXPECT_EQ(d.height, c.want.height);
        ASSERT_TRUE(d.decoded);
        EXPECT_EQ(reader_test::MaxDifference(d.image, c.want), 0) << raster_check::FirstDifference(d.image, c.want);
    }
}

TEST_F(TgaReader, StretchedLikeTheWholePicture) {
    for (const Case& c : Cases()) {
        if (c.want.height < 100) continue;
        SCOPED_TRACE(c.what);
        const host::gui::PictureFile& f = Open(c.bytes);
        for (bool smooth : {false, true}) {
            reader_test::CaptureSink sink(160, 125, smooth);
            ASSERT_TRUE(kTgaReader.Decode(f, 160, 125, sink));
            EXPECT_EQ(reader_test::MaxDifference(sink.image, reader_test::Scale(c.want, 160, 125, smooth)), 0);
        }
    }
}

TEST_F(TgaReader, StopsWhenCancelled) {
    for (const Case& c : Cases()) {
        if (c.want.height < 100) continue;
        SCOPED_TRACE(c.what);
        const host::gui::PictureFile& f = Open(c.bytes);
        for (int after : {0, 10}) {
            reader_test::CaptureSink sink(50, 40, true, after);
            EXPECT_FALSE(kTgaReader.Decode(f, 50, 40, sink));
            EXPECT_EQ(sink.rows, after);
        }
    }
}

// ImageMagick's convert on the same files, except where it departs from the
// definition: within a step (it rounds 5-bit colours through 16 bits).
TEST_F(TgaReader, AgreesWithImageMagickWhereItFollowsTheDefinition) {
    const char* const departs[] = {
        "no alpha bits: opaque",  // it takes the fourth byte for alpha all the same
        "grey with alpha",        // it drops grey's alpha
        "first entry is 5",       // it refuses a map that does not begin at entry 0
        "16-bit indices",         // it refuses them
        "does not use",           // it reads the map's bytes as pixels
        "longer than a window",   // its policy refuses pictures wider than 16384
        "says no alpha",          // it reads no extension area
    };
    int compared = 0;
    for (const Case& c : Cases()) {
        bool skip = false;
        for (const char* d : departs) skip = skip || c.what.find(d) != std::string::npos;
        if (skip) continue;
        SCOPED_TRACE(c.what);
        const std::string path = dir_.Write("m.tga", c.bytes);
        Image im;
        ASSERT_TRUE(raster_check::MagickReads(path, &im)) << "convert is in the test group of scripts/deps.sh";
        EXPECT_LE(reader_test::MaxDifference(im, c.want), 1) << raster_check::FirstDifference(im, c.want);
        ++compared;
    }
    EXPECT_GE(compared, 30);
}

// Headers no writer gives are not TGA; files that end early are not whole.
TEST_F(TgaReader, RefusesBrokenAndLyingFiles) {
    Tga base;
    base.width = 20, base.height = 10;
    base.pixels.assign(200, 0x336699);
    const std::string whole = raster_fixtures::File(base);
    const auto edit = [&](size_t at, uint8_t value) {
        std::string s = whole;
        s[at] = char(value);
        return s;
    };
    const struct {
        const char* what;
        std::string bytes;
    } notTga[] = {
        {"image type 0, no picture", edit(2, 0)},
        {"image type 32, Huffman", edit(2, 32)},
        {"image type 4", edit(2, 4)},
        {"colour map type 2", edit(1, 2)},
        {"a map's length without a map", edit(5, 4)},
        {"a map's first entry without a map", edit(3, 1)},
        {"a map entry of 12 bits", edit(7, 12)},
        {"12 bits a pixel", edit(16, 12)},
        {"interleaved rows", edit(17, 0x40)},
        {"nine alpha bits", edit(17, 9)},
        {"width 0", edit(12, 0)},
        {"colour-mapped without a map", edit(2, 1)},
    };
    for (const auto& r : notTga) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(kTgaReader.Sniff(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size()));
        host::gui::PictureInfo info;
        EXPECT_FALSE(kTgaReader.Probe(Open(r.bytes), &info));
    }
    Tga rle = base;
    rle.type = 10;
    const std::string packets = raster_fixtures::File(rle);
    Tga map;
    map.type = 1, map.depth = 8, map.mapBits = 24, map.map = {1, 2, 3, 4}, map.pixels = {0};
    const struct {
        const char* what;
        std::string bytes;
    } cut[] = {
        {"pixels cut short", whole.substr(0, whole.size() - 1)},
        {"packets cut short", packets.substr(0, packets.size() - 2)},
        {"colour map cut short", raster_fixtures::File(map).substr(0, 18 + 7)},
    };
    for (const auto& r : cut) {
        SCOPED_TRACE(r.what);
        const raster_check::Decoded d = raster_check::Read(kTgaReader, Open(r.bytes));
        EXPECT_TRUE(d.probed);
        EXPECT_FALSE(d.decoded);
    }
}

TEST_F(TgaReader, HugeHeaderOverLittleData) {
    for (int type : {2, 10, 1, 9}) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE("type " + std::to_string(type) + (topDown ? ", top-down" : ""));
            Tga t;
            t.type = type, t.width = 65535, t.height = 65535, t.topDown = topDown;
            if (type & 1) t.depth = 8, t.mapBits = 24, t.map = {0xFF0000, 0x00FF00};
            Tga small = t;
            small.width = small.height = 1;
            small.pixels = {0};
            std::string bytes = raster_fixtures::File(small);
            bytes[12] = bytes[13] = bytes[14] = bytes[15] = '\xFF';
            bytes.resize(100, '\x05');
            const host::gui::PictureFile& f = Open(bytes);
            host::gui::PictureInfo info;
            ASSERT_TRUE(kTgaReader.Probe(f, &info));
            EXPECT_EQ(info.width, 65535);
            EXPECT_EQ(info.height, 65535);
            EXPECT_EQ(reader_test::DecodeLimited(kTgaReader, f, rlim_t(16) << 20,
                                                 [&](bool decoded, const reader_test::CaptureSink& sink) {
                                                     // Packets top-down stream: they begin, then end.
                                                     return !decoded && (sink.begins == 0 || (topDown && type > 8));
                                                 }),
                      0);
        }
    }
}

// Red, green, blue and white quadrants of map entries 0 to 3, w x h,
// bottom-up, written a row at a time: unpacked, far more than the budget.
void WriteQuadrants(const std::string& path, int w, int h, bool rle) {
    Tga t;
    t.type = rle ? 9 : 1, t.width = w, t.height = 1, t.depth = 8, t.mapBits = 24;
    t.map = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    t.pixels.assign(size_t(w), 0);
    std::string head = raster_fixtures::File(t).substr(0, 18 + 12);
    head[14] = char(h & 0xFF), head[15] = char(h >> 8 & 0xFF);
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
            for (int left = n; left > 0; left -= 128) row += char(0x80 | ((left > 128 ? 128 : left) - 1)), row += index;
        }
        out << row;
    }
}

// 12000 x 9000 (103 MiB of pixels, 309 MiB as RGB) and 20000 x 20000 in
// RLE (1.1 GiB as RGB): in a child that may map only 48 MiB more than it
// has.
TEST_F(TgaReader, APictureFarBiggerThanTheBudgetStreams) {
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "RLE" : "uncompressed");
        const std::string path = dir_.Path(rle ? "big-rle.tga" : "big.tga");
        WriteQuadrants(path, rle ? 20000 : 12000, rle ? 20000 : 9000, rle);
        EXPECT_EQ(reader_test::DecodeLimited(kTgaReader, OpenPath(path), rlim_t(48) << 20,
                                             [&](bool decoded, const reader_test::CaptureSink& sink) {
                                                 return decoded && reader_test::QuadrantsAre(sink.image, colours, 0);
                                             }),
                  0)
            << "1: not decoded or wrong pixels, 2: no limit, 3: out of memory";
    }
}

// What the other readers and gdk-pixbuf read is never taken for TGA (nor
// for BMP unless it is one), and neither are random bytes.
TEST_F(TgaReader, OtherFormatsAreNotTakenForIt) {
    for (const char* format : {"jpeg", "png", "gif", "bmp", "tiff", "pnm", "ico", "xpm", "webp", "ilbm"}) {
        SCOPED_TRACE(format);
        const std::string path = dir_.Path(std::string("q.") + format);
        ASSERT_TRUE(pictures::Write(format, path, 48, 30));
        const host::gui::PictureFile& f = OpenPath(path);
        uint8_t head[64] = {};
        const long n = f.ReadAt(0, head, sizeof head);
        ASSERT_GT(n, 18);
        EXPECT_FALSE(kTgaReader.Sniff(head, size_t(n)));
        EXPECT_EQ(host::gui::kBmpReader.Sniff(head, size_t(n)), std::string(format) == "bmp");
        const host::gui::PictureReader* r = host::gui::FindReader(f);
        EXPECT_TRUE(!r || r->name != std::string("tga"));
    }
    // TGA's own: through the table.
    const std::string path = dir_.Path("q.tga");
    ASSERT_TRUE(pictures::Write("tga", path, 48, 30));
    const host::gui::PictureReader* r = host::gui::FindReader(OpenPath(path));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, std::string("tga"));

    std::mt19937 random(22);
    int taken = 0;
    for (int i = 0; i < 200000; ++i) {
        uint8_t head[32];
        for (uint8_t& b : head) b = uint8_t(random());
        taken += kTgaReader.Sniff(head, sizeof head);
    }
    EXPECT_EQ(taken, 0);
}

}  // namespace
