// The png reader against its library's own whole decode: every fixture is
// written here with libpng's writer, read by the reader through the row
// scaler, and compared with libpng's simplified whole-picture reading of the
// same bytes, laid over black and stretched the same way.
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "reader_harness.h"

namespace {

using host::gui::kPngReader;
using host::gui::PictureFile;
using host::gui::PictureInfo;
using reader_test::CaptureSink;
using reader_test::Image;

// A picture to write: its kind, and what is in its chunks.
struct Picture {
    int width = 61, height = 43;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    bool trns = false;         // palette: alpha for the first entries; grey and RGB: one transparent value
    std::string exif;          // an eXIf chunk's body, written before the pixels
    std::string exifAfter;     // and after them
};

int Channels(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
    }
}

// Sample c of pixel (x, y), 0 to max: a pattern that changes from pixel to
// pixel and from channel to channel, alpha included, so that every value a
// depth allows turns up.
unsigned Sample(int x, int y, int c, unsigned max) {
    return (unsigned(x) * 37u + unsigned(y) * 11u + unsigned(c) * 91u + unsigned(x * y) * 5u) % (max + 1);
}

void Append(png_structp png, png_bytep data, size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void NoFlush(png_structp) {}

std::string Write(const Picture& p) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png), end = png_create_info_struct(png);
    const int channels = Channels(p.colorType);
    const int bytes = p.bitDepth == 16 ? 2 : 1;
    const unsigned max = (1u << p.bitDepth) - 1;  // a palette's last index, or a sample's largest value
    std::vector<std::vector<png_byte>> rows(size_t(p.height),
                                            std::vector<png_byte>(size_t(p.width) * size_t(channels) * size_t(bytes)));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const unsigned v = Sample(x, y, c, max);
                png_byte* at = &rows[size_t(y)][(size_t(x) * size_t(channels) + size_t(c)) * size_t(bytes)];
                if (bytes == 2) {
                    at[0] = png_byte(v >> 8);
                    at[1] = png_byte(v);
                } else {
                    at[0] = png_byte(v);
                }
            }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());

    if (setjmp(png_jmpbuf(png))) {
        png_destroy_info_struct(png, &end);
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), p.bitDepth, p.colorType,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;
    if (p.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (unsigned i = 0; i <= max; ++i)
            palette.push_back({png_byte(i * 73 % 256), png_byte((i * 151 + 40) % 256), png_byte(255 - i * 29 % 256)});
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (p.trns) {
            // Fewer entries than colours: the rest are opaque.
            for (unsigned i = 0; i < (max + 2) / 2; ++i) alpha.push_back(png_byte(i == 0 ? 0 : i * 97 % 256));
            png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
        }
    } else if (p.trns) {
        const png_uint_16 v = png_uint_16(Sample(3, 2, 0, max));
        png_color_16 key{0, v, v, v, v};
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (!p.exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(p.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(p.exif.data())));
    png_write_info(png, info);
    if (p.bitDepth < 8) png_set_packing(png);
    png_write_image(png, pointers.data());
    if (!p.exifAfter.empty())
        png_set_eXIf_1(png, end, png_uint_32(p.exifAfter.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(p.exifAfter.data())));
    png_write_end(png, end);
    png_destroy_info_struct(png, &end);
    png_destroy_write_struct(&png, &info);
    return out;
}

// c * a / 255, rounded: what laying over black gives.
uint8_t OverBlack(unsigned c, unsigned a) { return uint8_t((c * a + 127) / 255); }

// libpng's own reading of the whole picture, as RGBA, laid over black.
Image LibraryDecode(const std::string& bytes) {
    Image out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
    image.format = PNG_FORMAT_RGBA;
    // Without a gAMA chunk, 16-bit samples are sRGB like 8-bit ones.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return out;
    out = reader_test::Blank(int(image.width), int(image.height));
    for (size_t i = 0, n = size_t(out.width) * size_t(out.height); i < n; ++i)
        for (size_t c = 0; c < 3; ++c) out.rgb[i * 3 + c] = OverBlack(rgba[i * 4 + c], rgba[i * 4 + 3]);
    return out;
}

// A bare TIFF structure with one IFD that holds the orientation.
std::string ExifBlock(int orientation, bool bigEndian = true) {
    auto u16 = [&](unsigned v) {
        return bigEndian ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
    };
    auto u32 = [&](unsigned v) {
        return bigEndian ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16);
    };
    return std::string(bigEndian ? "MM" : "II") + u16(42) + u32(8) + u16(1) + u16(0x0112) + u16(3) + u32(1) +
           u16(unsigned(orientation)) + u16(0) + u32(0);
}

// The IHDR's fields and its CRC set anew.
std::string WithHeader(std::string bytes, uint32_t width, uint32_t height, bool interlaced) {
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(v >> (24 - 8 * i));
    };
    put32(16, width);
    put32(20, height);
    bytes[28] = interlaced ? 1 : 0;
    put32(29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(&bytes[12]), 17)));
    return bytes;
}

// A child may map only 96 MiB beyond what it has.
const rlim_t kSmallChild = rlim_t(96) << 20;

class PngReader : public reader_test::ReaderTest {};

struct Row {
    const char* name;
    Picture picture;
    int wantW, wantH;
    bool smooth;
};

Picture Kind(int colorType, int bitDepth, bool trns = false, bool interlaced = false) {
    Picture p;
    p.colorType = colorType;
    p.bitDepth = bitDepth;
    p.trns = trns;
    p.interlaced = interlaced;
    return p;
}

TEST_F(PngReader, DecodesLikeTheLibrary) {
    Picture small = Kind(PNG_COLOR_TYPE_RGB, 8);
    small.width = 13;
    small.height = 9;
    Picture tiny = Kind(PNG_COLOR_TYPE_PALETTE, 2, true, true);
    tiny.width = 3;
    tiny.height = 2;
    const Row rows[] = {
        {"grey 1", Kind(PNG_COLOR_TYPE_GRAY, 1), 20, 14, true},
        {"grey 2", Kind(PNG_COLOR_TYPE_GRAY, 2), 20, 14, true},
        {"grey 4", Kind(PNG_COLOR_TYPE_GRAY, 4), 20, 14, true},
        {"grey 8", Kind(PNG_COLOR_TYPE_GRAY, 8), 20, 14, true},
        {"grey 16", Kind(PNG_COLOR_TYPE_GRAY, 16), 20, 14, true},
        {"grey 8 tRNS", Kind(PNG_COLOR_TYPE_GRAY, 8, true), 20, 14, true},
        {"palette 1", Kind(PNG_COLOR_TYPE_PALETTE, 1), 20, 14, true},
        {"palette 2", Kind(PNG_COLOR_TYPE_PALETTE, 2), 20, 14, true},
        {"palette 4", Kind(PNG_COLOR_TYPE_PALETTE, 4), 20, 14, true},
        {"palette 8", Kind(PNG_COLOR_TYPE_PALETTE, 8), 20, 14, true},
        {"palette 1 tRNS", Kind(PNG_COLOR_TYPE_PALETTE, 1, true), 20, 14, true},
        {"palette 2 tRNS", Kind(PNG_COLOR_TYPE_PALETTE, 2, true), 20, 14, true},
        {"palette 4 tRNS", Kind(PNG_COLOR_TYPE_PALETTE, 4, true), 20, 14, true},
        {"palette 8 tRNS", Kind(PNG_COLOR_TYPE_PALETTE, 8, true), 20, 14, true},
        {"RGB 8", Kind(PNG_COLOR_TYPE_RGB, 8), 20, 14, true},
        {"RGB 16", Kind(PNG_COLOR_TYPE_RGB, 16), 20, 14, true},
        {"RGB 8 tRNS", Kind(PNG_COLOR_TYPE_RGB, 8, true), 20, 14, true},
        {"grey+alpha 8", Kind(PNG_COLOR_TYPE_GRAY_ALPHA, 8), 20, 14, true},
        {"grey+alpha 16", Kind(PNG_COLOR_TYPE_GRAY_ALPHA, 16), 20, 14, true},
        {"RGBA 8", Kind(PNG_COLOR_TYPE_RGBA, 8), 20, 14, true},
        {"RGBA 16", Kind(PNG_COLOR_TYPE_RGBA, 16), 20, 14, true},
        {"RGBA 8 nearest", Kind(PNG_COLOR_TYPE_RGBA, 8), 20, 14, false},
        {"interlaced RGB 8", Kind(PNG_COLOR_TYPE_RGB, 8, false, true), 20, 14, true},
        {"interlaced palette 4 tRNS", Kind(PNG_COLOR_TYPE_PALETTE, 4, true, true), 20, 14, true},
        {"interlaced RGBA 16 nearest", Kind(PNG_COLOR_TYPE_RGBA, 16, false, true), 20, 14, false},
        {"interlaced 3 x 2, passes without pixels", tiny, 7, 5, true},
        {"target bigger than the picture", small, 40, 31, true},
        {"target bigger, nearest", small, 40, 31, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string bytes = Write(row.picture);
        ASSERT_FALSE(bytes.empty());
        const PictureFile& file = Open(bytes);
        ASSERT_EQ(host::gui::FindReader(file), &kPngReader);

        PictureInfo info;
        ASSERT_TRUE(kPngReader.Probe(file, &info));
        EXPECT_EQ(info.width, row.picture.width);
        EXPECT_EQ(info.height, row.picture.height);
        EXPECT_EQ(info.orientation, 1);

        CaptureSink sink(row.wantW, row.wantH, row.smooth);
        ASSERT_TRUE(kPngReader.Decode(file, row.wantW, row.wantH, sink));
        EXPECT_EQ(sink.begins, 1);
        EXPECT_EQ(sink.decodedW, row.picture.width);
        EXPECT_EQ(sink.decodedH, row.picture.height);
        EXPECT_EQ(sink.rows, row.picture.height);
        EXPECT_TRUE(sink.Complete());

        const Image whole = LibraryDecode(bytes);
        ASSERT_EQ(whole.width, row.picture.width);
        const Image expected = reader_test::Scale(whole, row.wantW, row.wantH, row.smooth);
        double mean = 0;
        EXPECT_LE(reader_test::MaxDifference(sink.image, expected, &mean), 1);
        EXPECT_LT(mean, 0.1);
    }
}

TEST_F(PngReader, OrientationFromAnExifChunkBeforeThePixels) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        Picture p;
        p.exif = ExifBlock(orientation, orientation % 2 == 0);
        PictureInfo info;
        ASSERT_TRUE(kPngReader.Probe(Open(Write(p)), &info));
        EXPECT_EQ(info.orientation, orientation);
        EXPECT_EQ(info.width, p.width);
    }
    // Read only up to the pixels: one after them is not seen, and a value
    // outside 1 to 8 means as stored.
    Picture after;
    after.exifAfter = ExifBlock(6);
    Picture outside;
    outside.exif = ExifBlock(9);
    // A bad CRC on an ancillary chunk loses only that chunk.
    Picture damaged;
    damaged.exif = ExifBlock(6);
    std::string badCrc = Write(damaged);
    const size_t exif = badCrc.find("eXIf");
    ASSERT_NE(exif, std::string::npos);
    badCrc[exif + 4 + damaged.exif.size()] ^= 0x20;
    for (const std::string& bytes : {Write(after), Write(outside), badCrc}) {
        ASSERT_NE(bytes.find("eXIf"), std::string::npos);
        PictureInfo info;
        ASSERT_TRUE(kPngReader.Probe(Open(bytes), &info));
        EXPECT_EQ(info.orientation, 1);
        CaptureSink sink(20, 14, true);
        EXPECT_TRUE(kPngReader.Decode(Open(bytes), 20, 14, sink));
    }
}

// An eXIf chunk of megabytes before the pixels: libpng reads its body a
// byte at a time, which must come out of the cursor's window, not from a
// read of the file each. Up to the chunk limit it is held and its
// orientation read; beyond it the chunk is passed over without being held.
TEST_F(PngReader, HugeExifChunkIsReadInBlocksAndBounded) {
    struct Case {
        const char* name;
        size_t exifBytes;
        int orientation;
    } cases[] = {
        {"7.3 MB, within the limit", 7300000, 6},
        {"9 MiB, beyond the limit", size_t(9) << 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p;
        p.width = 64;
        p.height = 48;
        p.exif = ExifBlock(6);
        p.exif.resize(c.exifBytes, '\0');
        const std::string bytes = Write(p);
        ASSERT_GT(bytes.size(), c.exifBytes);
        const PictureFile& file = Open(bytes);

        // A 64 KiB window over the file: about a hundred reads for 7.3 MB.
        const uint64_t most = 3 * bytes.size() / host::gui::FileCursor::kWindow + 20;
        uint64_t before = file.Reads();
        PictureInfo info;
        ASSERT_TRUE(kPngReader.Probe(file, &info));
        EXPECT_EQ(info.orientation, c.orientation);
        EXPECT_LE(file.Reads() - before, most);

        before = file.Reads();
        CaptureSink sink(20, 14, true);
        ASSERT_TRUE(kPngReader.Decode(file, 20, 14, sink));
        EXPECT_TRUE(sink.Complete());
        EXPECT_LE(file.Reads() - before, most);
        const Image expected = reader_test::Scale(LibraryDecode(bytes), 20, 14, true);
        EXPECT_LE(reader_test::MaxDifference(sink.image, expected), 1);
    }

    // What the probe holds of a chunk beyond the limit: not the chunk.
    Picture p;
    p.exif = ExifBlock(6);
    p.exif.resize(size_t(9) << 20, '\0');
    const PictureFile& file = Open(Write(p));
    p.exif.clear();
    p.exif.shrink_to_fit();
    EXPECT_EQ(reader_test::RunLimited(rlim_t(1) << 30,
                                      [&] {
                                          reader_test::ResetPeakResident();
                                          const uint64_t before = reader_test::PeakResident();
                                          PictureInfo info;
                                          return kPngReader.Probe(file, &info) && info.orientation == 1 &&
                                                 reader_test::PeakResident() < before + (uint64_t(4) << 20);
                                      }),
              0);
}

TEST_F(PngReader, BrokenFilesFail) {
    Picture base;
    base.width = 64;
    base.height = 48;
    const std::string good = Write(base);
    ASSERT_GT(good.size(), 100u);
    std::string badCrc = good;
    badCrc[30] = char(badCrc[30] ^ 0x55);
    std::string badIdatCrc = good;
    badIdatCrc[good.size() - 12 - 2] = char(badIdatCrc[good.size() - 12 - 2] ^ 0x01);  // the last IDAT's CRC
    struct Case {
        const char* name;
        std::string bytes;
        bool probes;
    } cases[] = {
        {"ends before IEND", good.substr(0, good.size() - 12), true},
        {"ends inside IEND", good.substr(0, good.size() - 3), true},
        {"ends mid-IDAT", good.substr(0, good.size() / 2), true},
        {"ends after the header", good.substr(0, 33), false},
        {"garbage after the header", good.substr(0, 33) + std::string(300, '\x5A'), false},
        {"bad CRC in IHDR", badCrc, false},
        {"bad CRC in IDAT", badIdatCrc, true},
        {"width 0", WithHeader(good, 0, 48, false), false},
        {"height 0", WithHeader(good, 64, 0, false), false},
        {"width 65536", WithHeader(good, 65536, 48, false), false},
        {"height 65536", WithHeader(good, 64, 65536, false), false},
        {"too little data for the size", WithHeader(good, 64, 4800, false), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureFile& file = Open(c.bytes);
        PictureInfo info;
        EXPECT_EQ(kPngReader.Probe(file, &info), c.probes);
        CaptureSink sink(20, 14, true);
        EXPECT_FALSE(kPngReader.Decode(file, 20, 14, sink));
    }
    uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F'};
    EXPECT_FALSE(kPngReader.Sniff(jpeg, sizeof jpeg));
    EXPECT_FALSE(kPngReader.Sniff(reinterpret_cast<const uint8_t*>(good.data()), 7));
    EXPECT_TRUE(kPngReader.Sniff(reinterpret_cast<const uint8_t*>(good.data()), 8));
}

// The largest size over a few rows of data: the non-interlaced one fails at
// the end of its data, the interlaced one (which would have to be held
// whole) before anything is allocated for it; both in a small address space.
TEST_F(PngReader, HugeHeaderOverLittleData) {
    Picture base;
    base.width = 64;
    base.height = 48;
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "non-interlaced");
        base.interlaced = interlaced;
        const PictureFile& file = Open(WithHeader(Write(base), 65535, 65535, interlaced));
        PictureInfo info;
        ASSERT_TRUE(kPngReader.Probe(file, &info));
        EXPECT_EQ(info.width, 65535);
        EXPECT_EQ(info.height, 65535);
        EXPECT_EQ(reader_test::DecodeLimited(kPngReader, file, kSmallChild,
                                             [&](bool decoded, const CaptureSink& sink) {
                                                 return !decoded && (!interlaced || sink.begins == 0);
                                             }),
                  0);
    }
    // Just over what a whole picture may cost, as 8-bit RGB: refused before
    // the sink hears of it, even where the memory could be had.
    base.interlaced = true;
    const uint32_t height = uint32_t(host::gui::kWholeBudget / (uint64_t(65535) * 3) + 1);
    CaptureSink sink(160, 125, true);
    EXPECT_FALSE(kPngReader.Decode(Open(WithHeader(Write(base), 65535, height, true)), 160, 125, sink));
    EXPECT_EQ(sink.begins, 0);
}

// A break that comes after the reader has asked `after` times.
class CancelAfterAsking : public CaptureSink {
public:
    CancelAfterAsking(int after) : CaptureSink(20, 14, true), left_(after) {}
    bool Cancelled() const override { return left_-- <= 0; }

private:
    mutable int left_;
};

TEST_F(PngReader, CancelStopsTheDecode) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "non-interlaced");
        Picture p = Kind(PNG_COLOR_TYPE_RGB, 8, false, interlaced);
        p.height = 300;
        const PictureFile& file = Open(Write(p));
        CaptureSink sink(20, 14, true, 10);
        EXPECT_FALSE(kPngReader.Decode(file, 20, 14, sink));
        EXPECT_EQ(sink.rows, 10);
        // An interlaced picture is asked while its passes are read, before
        // any row goes out.
        CancelAfterAsking early(p.height / 2);
        EXPECT_FALSE(kPngReader.Decode(file, 20, 14, early));
        EXPECT_EQ(early.rows, interlaced ? 0 : p.height / 2);
    }
}

// Written a row at a time: red along x, green in eight bands down, blue the
// opposite of red, so that the rows of a band are alike and compress to
// almost nothing.
void BigRow(int width, int height, int y, std::vector<uint8_t>& row) {
    for (int x = 0; x < width; ++x) {
        const uint8_t r = uint8_t(int64_t(x) * 255 / (width - 1));
        row[size_t(x) * 3] = r;
        row[size_t(x) * 3 + 1] = uint8_t(int64_t(y) * 8 / height * 32);
        row[size_t(x) * 3 + 2] = uint8_t(255 - r);
    }
}

bool WriteBig(const std::string& path, int width, int height) {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row(size_t(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        BigRow(width, height, y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(out) == 0;
}

TEST_F(PngReader, BigPictureStreamsInLittleMemory) {
    constexpr int kSide = 20000;
    const std::string path = dir_.Path("big.png");
    ASSERT_TRUE(WriteBig(path, kSide, kSide));
    const PictureFile& file = OpenPath(path);

    // The same rows stretched the same way, one at a time.
    Image expected = reader_test::Blank(160, 125);
    host::gui::RowScaler scaler(kSide, kSide, 160, 125, true, reader_test::RowsInto(expected));
    std::vector<uint8_t> row(size_t(kSide) * 3);
    for (int y = 0; y < kSide; ++y) {
        BigRow(kSide, kSide, y, row);
        scaler.Push(row.data());
    }

    EXPECT_EQ(reader_test::DecodeLimited(kPngReader, file, kSmallChild,
                                         [&](bool decoded, const CaptureSink& sink) {
                                             return decoded && sink.Complete() &&
                                                    reader_test::MaxDifference(sink.image, expected) == 0;
                                         }),
              0);
}

}  // namespace
