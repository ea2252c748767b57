// The TIFF reader on several threads: a picture of many strips or tiles
// comes whole and in order, as on one; a strip that cannot be decoded
// stops it, and so does a break, and no thread of the reader is left behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "band_pool.h"
#include "reader_harness.h"
#include "thread_count.h"

namespace {

using host::gui::kTiffReader;

constexpr uint32_t kSide = 1024;

// Each pixel says where it is, so that a row out of place shows.
uint8_t Value(uint32_t x, uint32_t y, uint32_t c) { return uint8_t((x * 7 + y * 13 + c * 50 + (x ^ (y * 3))) & 255); }

struct Layout {
    const char* name;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_LZW;
    uint32_t rowsPerStrip = 4;
    uint32_t tile = 0;  // the edge of a square tile; 0: strips
};

bool Write(const std::string& path, const Layout& l) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    const uint32_t spp = separate ? 1 : 3, planes = separate ? 3 : 1;
    bool ok = true;
    if (l.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
        std::vector<uint8_t> tile(size_t(l.tile) * l.tile * spp);
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < kSide; ty += l.tile)
                for (uint32_t tx = 0; tx < kSide && ok; tx += l.tile) {
                    for (uint32_t y = 0; y < l.tile; ++y)
                        for (uint32_t x = 0; x < l.tile; ++x)
                            for (uint32_t c = 0; c < spp; ++c)
                                tile[(size_t(y) * l.tile + x) * spp + c] = Value(tx + x, ty + y, separate ? p : c);
                    ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(p)) >= 0;
                }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
        std::vector<uint8_t> line(size_t(kSide) * spp);
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < kSide && ok; ++y) {
                for (uint32_t x = 0; x < kSide; ++x)
                    for (uint32_t c = 0; c < spp; ++c) line[size_t(x) * spp + c] = Value(x, y, separate ? p : c);
                ok = TIFFWriteScanline(tif, line.data(), y, uint16_t(p)) >= 0;
            }
    }
    TIFFClose(tif);
    return ok;
}

// Keeps the rows as they come (and which of them are right), and how many
// threads the process had while they came; a break after `cancelAfter`
// rows (-1: never).
class KeepSink : public host::gui::RowSink {
public:
    explicit KeepSink(int cancelAfter = -1) : cancelAfter_(cancelAfter) {}
    bool Begin(int w, int h) override { return w == int(kSide) && h == int(kSide); }
    bool Wants() const override { return true; }
    void Push(const uint8_t* rgb) override {
        const uint32_t y = uint32_t(rows++);
        for (uint32_t x = 0; x < kSide && wrongRow < 0; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                if (rgb[x * 3 + c] != Value(x, y, c)) wrongRow = int(y);
    }
    void Skip() override { ++rows; }
    bool Cancelled() const override { return cancelAfter_ >= 0 && rows >= cancelAfter_; }

    int rows = 0, wrongRow = -1;

private:
    int cancelAfter_;
};

class TiffInParallel : public reader_test::ReaderTest {
protected:
    void SetUp() override {
        ReaderTest::SetUp();
        if (host::gui::UsableCpus() < 2) GTEST_SKIP() << "one CPU here";
        ASSERT_EQ(test_threads::Count(), 1);
    }
};

// Decoded by the pool's workers, each on a handle of its own, the rows come
// whole and in order, and no thread outlives the decode. (That the workers
// do run side by side is the pool's own test: how many are alive when a
// row is handed on depends on how the machine schedules them.)
TEST_F(TiffInParallel, ManyStripsOrTilesComeWholeAndInOrder) {
    const Layout layouts[] = {
        {"strips of 4 rows"},
        {"strips of a row, deflated", PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 1},
        {"strips, planes apart", PLANARCONFIG_SEPARATE, COMPRESSION_LZW, 8},
        {"tiles of 64", PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 64},
        {"tiles of 32, planes apart", PLANARCONFIG_SEPARATE, COMPRESSION_LZW, 0, 32},
    };
    for (const Layout& l : layouts) {
        const std::string path = dir_.Path("p.tif");
        ASSERT_TRUE(Write(path, l)) << l.name;
        const reader_test::OpenFile f(path);
        KeepSink sink;
        EXPECT_TRUE(kTiffReader.Decode(f.File(), 160, 125, sink)) << l.name;
        EXPECT_EQ(sink.rows, int(kSide)) << l.name;
        EXPECT_EQ(sink.wrongRow, -1) << l.name << ": the first row that is not as written";
        EXPECT_TRUE(test_threads::BackTo(1)) << l.name;
        std::filesystem::remove(path);
    }
}

TEST_F(TiffInParallel, AStripThatCannotBeDecodedOrABreakStopsIt) {
    const struct {
        const char* what;
        Layout layout;
        bool spoilt;      // the strip or tile halfway is garbage
        int cancelAfter;  // -1: no break
    } rows[] = {
        {"a strip of garbage", {"strips"}, true, -1},
        {"a tile of garbage", {"tiles", PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 64}, true, -1},
        {"a break in strips", {"strips"}, false, 300},
        {"a break in tiles", {"tiles", PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 64}, false, 300},
    };
    for (const auto& r : rows) {
        const std::string path = dir_.Path("p.tif");
        ASSERT_TRUE(Write(path, r.layout)) << r.what;
        if (r.spoilt) {
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            const uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
            const uint64_t at = TIFFGetStrileOffset(tif, n / 2), bytes = TIFFGetStrileByteCount(tif, n / 2);
            TIFFClose(tif);
            std::FILE* file = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            const std::vector<uint8_t> garbage(size_t(bytes), 0xFF);
            std::fseek(file, long(at), SEEK_SET);
            std::fwrite(garbage.data(), 1, garbage.size(), file);
            std::fclose(file);
        }
        const reader_test::OpenFile f(path);
        KeepSink sink(r.cancelAfter);
        EXPECT_FALSE(kTiffReader.Decode(f.File(), 160, 125, sink)) << r.what;
        EXPECT_LT(sink.rows, int(kSide)) << r.what;
        if (r.cancelAfter >= 0) {
            EXPECT_EQ(sink.rows, r.cancelAfter) << r.what;
        }
        EXPECT_EQ(sink.wrongRow, -1) << r.what << ": a row before the stop is not as written";
        EXPECT_TRUE(test_threads::BackTo(1)) << r.what;
        std::filesystem::remove(path);
    }
}

}  // namespace
