// The row scaler on pictures made here: what every quality keeps (a flat
// colour, every row once and in order, sizes down to one pixel), what the
// finest adds (linear light, edges in place), and the finest against
// ImageMagick's Lanczos.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reader_harness.h"
#include "row_scaler.h"
#include "run_program.h"
#include "test_dir.h"

namespace {

using reader_test::Blank;
using reader_test::Image;

void Set(Image& im, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = im.At(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

double Linear(uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

struct Result {
    Image image;
    std::vector<int> rows;  // the destination rows in the order they came
    bool done = false;
};

Result Stretch(const Image& src, int w, int h, uint32_t quality) {
    Result r;
    r.image = Blank(w, h);
    host::gui::RowScaler s(src.width, src.height, w, h, quality, [&](int y, const uint8_t* row) {
        r.rows.push_back(y);
        if (y >= 0 && y < h) std::copy(row, row + size_t(w) * 3, &r.image.rgb[size_t(y) * size_t(w) * 3]);
    });
    for (int y = 0; y < src.height; ++y) s.Wants() ? s.Push(src.At(0, y)) : s.Skip();
    r.done = s.Done();
    return r;
}

struct Sizes {
    const char* name;
    int srcW, srcH, destW, destH;
    bool across = false;  // an edge's way: dark above, light below (else dark left, light right)
};

void PrintTo(const Sizes& s, std::ostream* os) { *os << s.srcW << "x" << s.srcH << " to " << s.destW << "x" << s.destH; }

std::string CaseName(const testing::TestParamInfo<Sizes>& i) { return i.param.name; }

class EveryQuality : public testing::TestWithParam<Sizes> {};

// A flat colour stays exactly that colour (the weights of a pixel add up to
// one, and the way back from linear light rounds), and every destination
// row comes once, in order, by the end of the source.
TEST_P(EveryQuality, KeepsAFlatColourAndEmitsEveryRowOnceInOrder) {
    const Sizes& c = GetParam();
    Image src = Blank(c.srcW, c.srcH);
    for (int y = 0; y < c.srcH; ++y)
        for (int x = 0; x < c.srcW; ++x) Set(src, x, y, 12, 200, 77);
    std::vector<int> order(size_t(c.destH));
    for (int y = 0; y < c.destH; ++y) order[size_t(y)] = y;
    for (uint32_t quality : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        const Result r = Stretch(src, c.destW, c.destH, quality);
        EXPECT_TRUE(r.done);
        EXPECT_EQ(r.rows, order);
        int wrong = 0;
        for (int y = 0; y < c.destH; ++y)
            for (int x = 0; x < c.destW; ++x) {
                const uint8_t* p = r.image.At(x, y);
                wrong += p[0] != 12 || p[1] != 200 || p[2] != 77;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Rows that repeat the row before them, pushed as the same again, give the
// picture that pushing each of them gives, to the last bit: whether the
// row before was pushed or skipped, shrinking or enlarging.
TEST_P(EveryQuality, TakesARowPushedAsTheSameAgainAsThatRow) {
    const Sizes& c = GetParam();
    Image src = Blank(c.srcW, c.srcH);
    for (int y = 0; y < c.srcH; ++y) {
        // Runs of 1 to 7 equal rows; each run its own pattern.
        const int run = y - y % (1 + (y / 7) % 7);
        for (int x = 0; x < c.srcW; ++x)
            Set(src, x, y, uint8_t(x * 7 + run * 13), uint8_t((x ^ run) * 5), uint8_t(run * 31 + x / 3));
    }
    for (uint32_t quality : {0u, 1u, 2u}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        const Result each = Stretch(src, c.destW, c.destH, quality);
        Result same;
        same.image = Blank(c.destW, c.destH);
        host::gui::RowScaler s(c.srcW, c.srcH, c.destW, c.destH, quality, [&](int y, const uint8_t* row) {
            same.rows.push_back(y);
            std::copy(row, row + size_t(c.destW) * 3, same.image.At(0, y));
        });
        for (int y = 0; y < c.srcH; ++y) {
            const bool repeats = y > 0 && std::equal(src.At(0, y), src.At(0, y) + size_t(c.srcW) * 3, src.At(0, y - 1));
            if (!s.Wants())
                s.Skip();
            else if (repeats)
                s.PushSame(src.At(0, y));
            else
                s.Push(src.At(0, y));
        }
        EXPECT_TRUE(s.Done());
        EXPECT_EQ(same.rows, each.rows);
        EXPECT_EQ(same.image.rgb, each.image.rgb);
    }
}

INSTANTIATE_TEST_SUITE_P(RowScaler, EveryQuality,
                         testing::Values(Sizes{"OneToOne", 1, 1, 1, 1}, Sizes{"OnePixelToWindow", 1, 1, 160, 125},
                                         Sizes{"OneWide", 1, 40, 160, 125}, Sizes{"OneHigh", 40, 1, 160, 125},
                                         Sizes{"Enlarging", 40, 30, 160, 125}, Sizes{"SameSize", 160, 125, 160, 125},
                                         Sizes{"Shrinking", 3000, 2000, 160, 125},
                                         Sizes{"ShrinkOneWayEnlargeOther", 7, 300, 160, 3},
                                         Sizes{"WidestToOnePixel", 65535, 2, 1, 1},
                                         Sizes{"HighestToOnePixel", 2, 65535, 1, 1}),
                         CaseName);

class FinestChecker : public testing::TestWithParam<Sizes> {};

// Black and white pixels in turn are half the light: in sRGB bytes that is
// 188, not their plain mean 128. The pixels within the filter's reach of
// the picture's edges are left out: beyond them the edge pixels repeat.
TEST_P(FinestChecker, ShrinksAFineCheckerboardToItsMeanInLinearLight) {
    const Sizes& c = GetParam();
    Image src = Blank(c.srcW, c.srcH);
    for (int y = 0; y < c.srcH; ++y)
        for (int x = 0; x < c.srcW; ++x)
            if ((x + y) & 1) Set(src, x, y, 255, 255, 255);
    const Result r = Stretch(src, c.destW, c.destH, 2);
    const int half = static_cast<int>(std::lround(255 * (1.055 * std::pow(0.5, 1 / 2.4) - 0.055)));
    ASSERT_EQ(half, 188);
    int worst = 0;
    for (int y = 3; y < c.destH - 3; ++y)
        for (int x = 3; x < c.destW - 3; ++x)
            for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(r.image.At(x, y)[i] - half));
    EXPECT_LE(worst, 1);
    EXPECT_EQ(reader_test::MaxDifference(r.image, Stretch(src, c.destW, c.destH, 7).image), 0) << "quality 7 is 2";
}

INSTANTIATE_TEST_SUITE_P(RowScaler, FinestChecker,
                         testing::Values(Sizes{"ByThree", 480, 375, 160, 125}, Sizes{"ByNonWholeFactors", 1000, 700, 160, 125},
                                         Sizes{"ByMuch", 6000, 4000, 160, 125}),
                         CaseName);

class FinestEdge : public testing::TestWithParam<Sizes> {};

// An edge through the middle of the source stays in the middle: every
// pixel on the dark side is darker than half the light, and the two sides
// mirror each other in linear light (within the rounding to bytes), so the
// half-way point is where the edge was. The filter's lobes may ring, but
// never across the half.
TEST_P(FinestEdge, KeepsASharpEdgeWhereItWas) {
    const Sizes& c = GetParam();
    Image src = Blank(c.srcW, c.srcH);
    for (int y = 0; y < c.srcH; ++y)
        for (int x = 0; x < c.srcW; ++x)
            if (c.across ? 2 * y >= c.srcH : 2 * x >= c.srcW) Set(src, x, y, 255, 255, 255);
    const Result r = Stretch(src, c.destW, c.destH, 2);
    const int n = c.across ? c.destH : c.destW;
    for (int y = 0; y < c.destH; ++y)
        for (int x = 0; x < c.destW; ++x) {
            const int d = c.across ? y : x;
            const double here = Linear(r.image.At(x, y)[1]);
            const double mirror = Linear(c.across ? r.image.At(x, c.destH - 1 - y)[1] : r.image.At(c.destW - 1 - x, y)[1]);
            ASSERT_NEAR(here + mirror, 1.0, 0.01) << "at " << x << "," << y;
            if (2 * d + 1 < n) {
                ASSERT_LT(here, 0.5) << "at " << x << "," << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(RowScaler, FinestEdge,
                         testing::Values(Sizes{"UprightShrinking", 800, 600, 160, 125, false},
                                         Sizes{"AcrossShrinking", 800, 600, 160, 125, true},
                                         Sizes{"UprightEnlarging", 40, 30, 160, 125, false},
                                         Sizes{"AcrossEnlarging", 40, 30, 160, 125, true}),
                         CaseName);

bool WritePpm(const std::string& path, const Image& im) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << im.width << " " << im.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(im.rgb.data()), std::streamsize(im.rgb.size()));
    return bool(out);
}

bool ReadPpm(const std::string& path, Image* im) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> im->width >> im->height >> maxval) || magic != "P6" || maxval != 255) return false;
    in.get();
    im->rgb.assign(size_t(im->width) * size_t(im->height) * 3, 0);
    return bool(in.read(reinterpret_cast<char*>(im->rgb.data()), std::streamsize(im->rgb.size())));
}

// A picture with what tells filters apart: smooth colour, sharp edges and
// corners, stripes and pixels that alias under a box. The border is flat:
// there the two differ on purpose (ImageMagick weighs only the pixels
// inside, the scaler repeats the edge pixels). No colour comes near black or
// white: ImageMagick (16 bits a channel, no floats) cuts off what its first
// pass rings beyond them, which the second pass then spreads at corners; the
// scaler keeps it.
Image Fixture() {
    Image im = Blank(480, 300);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            uint8_t r = 150, g = 150, b = 150;
            if (x >= 30 && x < 450 && y >= 30 && y < 270) {
                r = uint8_t(168 + 60 * std::sin(x / 23.0) * std::cos(y / 31.0));
                g = uint8_t(168 + 60 * std::sin((x + y) / 41.0));
                b = uint8_t(110 + y / 3);
                if (x >= 60 && x < 150 && y >= 60 && y < 150) r = 235, g = 225, b = 100;
                if (x >= 200 && x < 290 && y >= 60 && y < 240) r = g = b = (x % 3 == 0) ? 235 : 100;
                if (x >= 320 && x < 410 && y >= 150 && y < 240) r = g = b = ((x + y) & 1) ? 230 : 105;
            }
            Set(im, x, y, r, g, b);
        }
    return im;
}

// Quality 2 against `convert -colorspace RGB -filter Lanczos -resize ...
// -colorspace sRGB`: Lanczos-3 in linear light too, the same weights, so
// the two differ only by ImageMagick's rounding to 16 bits between its
// steps: a step in a byte at most.
TEST(RowScaler, FinestShrinkAgreesWithImageMagicksLanczosInLinearLight) {
    const std::string dir = test_dir::Make("row-scaler");
    ASSERT_FALSE(dir.empty());
    struct Cleanup {
        std::string dir;
        ~Cleanup() { test_dir::Remove(dir); }
    } cleanup{dir};
    const Image src = Fixture();
    ASSERT_TRUE(WritePpm(dir + "/in.ppm", src));
    const e2e::Result im = e2e::Run("convert", {dir + "/in.ppm", "-colorspace", "RGB", "-filter", "Lanczos", "-resize",
                                                "160x125!", "-colorspace", "sRGB", dir + "/out.ppm"});
    ASSERT_EQ(im.code, 0) << "ImageMagick's convert did not run: it is in the test group of scripts/deps.sh";
    Image expected;
    ASSERT_TRUE(ReadPpm(dir + "/out.ppm", &expected));
    double mean = 0;
    const int worst = reader_test::MaxDifference(Stretch(src, 160, 125, 2).image, expected, &mean);
    EXPECT_LE(worst, 1);
    EXPECT_LE(mean, 0.05);
}

}  // namespace
