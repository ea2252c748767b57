// The jpeg reader against its library's own whole decode: every fixture is
// written here with libjpeg's compressor, read by the reader through a
// CaptureSink and compared with libjpeg decoding the same file whole at the
// scale the reader should have chosen, stretched the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "exif.h"
#include "reader_harness.h"

namespace {

using host::gui::kJpegReader;
using host::gui::PictureFile;
using host::gui::PictureInfo;
using reader_test::CaptureSink;
using reader_test::Image;

enum class Kind { Colour, Grey, CmykAdobe, Ycck, CmykPlain };

struct Fixture {
    int width, height;
    Kind kind = Kind::Colour;
    bool progressive = false;
    int restartRows = 0;  // restart interval in rows of blocks; 0: none
    int orientation = 0;  // EXIF orientation written; 0: no EXIF block
    int quality = 90;
};

// A picture with gradients both ways and a coloured checkerboard, so that a
// row or a column out of place, a swapped channel or a wrong scale shows.
void Pattern(int w, int h, int x, int y, uint8_t* rgb) {
    const bool check = ((x * 16 / w) + (y * 12 / h)) % 2 != 0;
    rgb[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
    rgb[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
    rgb[2] = check ? 220 : 30;
}

// The ink of a CMYK pixel (0: none): the pattern's colours under a black
// that grows downwards.
void Inks(int w, int h, int x, int y, uint8_t* cmyk) {
    uint8_t rgb[3];
    Pattern(w, h, x, y, rgb);
    cmyk[0] = uint8_t(255 - rgb[0]);
    cmyk[1] = uint8_t(255 - rgb[1]);
    cmyk[2] = uint8_t(255 - rgb[2]);
    cmyk[3] = uint8_t(30 + y * 120 / h);
}

bool Inverted(Kind k) { return k == Kind::CmykAdobe || k == Kind::Ycck; }
bool FourInks(Kind k) { return k == Kind::CmykAdobe || k == Kind::Ycck || k == Kind::CmykPlain; }

// An APP1 payload with a TIFF structure whose IFD0 holds only the
// orientation.
std::vector<uint8_t> ExifBlock(int orientation) {
    const uint8_t tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8,                               // header, IFD0 at 8
                            0, 1,                                                      // one entry
                            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, uint8_t(orientation), 0, 0,  // SHORT
                            0, 0, 0, 0};                                               // no next IFD
    std::vector<uint8_t> block{'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), tiff, tiff + sizeof tiff);
    return block;
}

// Rows of the fixture's picture as the compressor takes them.
void Compress(const Fixture& f, jpeg_compress_struct& c) {
    c.image_width = JDIMENSION(f.width);
    c.image_height = JDIMENSION(f.height);
    const bool grey = f.kind == Kind::Grey, inks = FourInks(f.kind);
    c.input_components = grey ? 1 : inks ? 4 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : inks ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    if (f.kind == Kind::Ycck) jpeg_set_colorspace(&c, JCS_YCCK);
    // Without the Adobe segment a CMYK file's values are the inks as they are.
    if (f.kind == Kind::CmykPlain) c.write_Adobe_marker = FALSE;
    jpeg_set_quality(&c, f.quality, TRUE);
    if (f.progressive) jpeg_simple_progression(&c);
    c.restart_in_rows = f.restartRows;
    jpeg_start_compress(&c, TRUE);
    if (f.orientation) {
        const std::vector<uint8_t> exif = ExifBlock(f.orientation);
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    }
    std::vector<JSAMPLE> row(size_t(f.width) * size_t(c.input_components));
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            JSAMPLE* p = &row[size_t(x) * size_t(c.input_components)];
            uint8_t rgb[3], ink[4];
            Pattern(f.width, f.height, x, y, rgb);
            if (grey) {
                p[0] = JSAMPLE((rgb[0] * 3 + rgb[1] * 4 + rgb[2]) / 8);
            } else if (inks) {
                Inks(f.width, f.height, x, y, ink);
                for (int i = 0; i < 4; ++i) p[i] = Inverted(f.kind) ? JSAMPLE(255 - ink[i]) : ink[i];
            } else {
                std::memcpy(p, rgb, 3);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
}

std::vector<uint8_t> JpegBytes(const Fixture& f) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    Compress(f, c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return bytes;
}

// libjpeg's own decode of the whole file at scale_num/8, as RGB.
Image WholeDecode(const std::vector<uint8_t>& bytes, unsigned scaleNum, bool inverted) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), bytes.size());
    jpeg_read_header(&c, TRUE);
    const bool inks = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    c.out_color_space = inks ? JCS_CMYK : JCS_RGB;
    c.scale_num = scaleNum;
    c.scale_denom = 8;
    jpeg_start_decompress(&c);
    Image img = reader_test::Blank(int(c.output_width), int(c.output_height));
    std::vector<JSAMPLE> row(size_t(img.width) * size_t(c.output_components));
    for (int y = 0; y < img.height; ++y) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&c, &r, 1);
        for (int x = 0; x < img.width; ++x) {
            uint8_t* out = img.At(x, y);
            if (!inks) {
                std::memcpy(out, &row[size_t(x) * 3], 3);
                continue;
            }
            // What is left of white under each ink and under the black.
            const JSAMPLE* p = &row[size_t(x) * 4];
            const int k = inverted ? p[3] : 255 - p[3];
            for (int i = 0; i < 3; ++i) out[i] = uint8_t(((inverted ? p[i] : 255 - p[i]) * k + 127) / 255);
        }
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return img;
}

// Where the first segment whose marker lies in [first, last] starts (its
// 0xFF), walking the segments as the decoder does; 0 when there is none.
// Also its length field, in *length.
size_t FindSegment(const std::vector<uint8_t>& bytes, int first, int last, long* length) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    if (exif::read_marker(in) != 0xD8) return 0;
    for (;;) {
        const std::streamoff at = in.tellg();
        const int marker = exif::read_marker(in);
        *length = exif::read_segment_length(in);
        if (marker < 0 || *length < 2) return 0;
        if (marker >= first && marker <= last) return size_t(at);
        in.seekg(*length - 2, std::ios::cur);
    }
}

// Sets the size in the frame header (SOF0 to SOF2) of a JPEG file.
void SetFrameSize(std::vector<uint8_t>& bytes, int width, int height) {
    long length = 0;
    const size_t at = FindSegment(bytes, 0xC0, 0xC2, &length);
    ASSERT_TRUE(at > 0 && length >= 7 && at + 9 <= bytes.size()) << "no frame header";
    bytes[at + 5] = uint8_t(height >> 8), bytes[at + 6] = uint8_t(height);
    bytes[at + 7] = uint8_t(width >> 8), bytes[at + 8] = uint8_t(width);
}

// Where the entropy-coded data of the first scan begins.
size_t ScanData(const std::vector<uint8_t>& bytes) {
    long length = 0;
    const size_t at = FindSegment(bytes, 0xDA, 0xDA, &length);
    return at ? at + 2 + size_t(length) : 0;
}

// A child may map only 96 MiB beyond what it has: far too little for a big
// picture, enough for its rows.
const rlim_t kLittleMemory = rlim_t(96) << 20;

class JpegReader : public reader_test::ReaderTest {};

TEST_F(JpegReader, DecodesEveryKindAsTheLibraryDoesWhole) {
    struct Row {
        const char* what;
        Fixture f;
        int wantW, wantH;
        bool smooth;
        unsigned scale;  // the scale_num/8 the reader must choose
    };
    const Row rows[] = {
        {"colour at 1/8", {1280, 1000}, 160, 125, true, 1},
        {"1/8 rounds the size up", {1273, 993}, 160, 125, true, 1},
        {"just too small for 1/8", {1272, 1000}, 160, 125, true, 2},
        {"colour at 3/8", {600, 450}, 160, 125, true, 3},
        {"3/8, nearest neighbour", {600, 450}, 160, 125, false, 3},
        {"too small for 7/8: full size", {170, 130}, 160, 125, true, 8},
        {"smaller than the window", {100, 80}, 160, 125, true, 8},
        {"smaller than the window, nearest", {100, 80}, 160, 125, false, 8},
        {"wider than wanted, not as high", {2000, 100}, 160, 125, true, 8},
        {"grey", {640, 500, Kind::Grey}, 160, 125, true, 2},
        {"CMYK, inverted, with Adobe's segment", {400, 300, Kind::CmykAdobe}, 160, 125, true, 4},
        {"YCCK", {400, 300, Kind::Ycck}, 160, 125, true, 4},
        {"CMYK without Adobe's segment", {400, 300, Kind::CmykPlain}, 160, 125, true, 4},
        {"progressive", {1000, 800, Kind::Colour, true}, 160, 125, true, 2},
        {"progressive grey, nearest", {1000, 800, Kind::Grey, true}, 160, 125, false, 2},
        {"progressive CMYK", {400, 300, Kind::CmykAdobe, true}, 160, 125, true, 4},
        {"restart markers", {800, 600, Kind::Colour, false, 1}, 160, 125, true, 2},
        {"restart markers, progressive", {800, 600, Kind::Colour, true, 2}, 160, 125, true, 2},
        {"low quality", {1280, 1000, Kind::Colour, false, 0, 0, 20}, 160, 125, true, 1},
        {"orientation 1", {64, 48, Kind::Colour, false, 0, 1}, 160, 125, true, 8},
        {"orientation 2", {64, 48, Kind::Colour, false, 0, 2}, 160, 125, true, 8},
        {"orientation 3", {64, 48, Kind::Colour, false, 0, 3}, 160, 125, true, 8},
        {"orientation 4", {64, 48, Kind::Colour, false, 0, 4}, 160, 125, true, 8},
        {"orientation 5", {64, 48, Kind::Colour, false, 0, 5}, 160, 125, true, 8},
        {"orientation 6", {1280, 1000, Kind::Colour, false, 0, 6}, 160, 125, true, 1},
        {"orientation 7", {64, 48, Kind::Colour, false, 0, 7}, 160, 125, true, 8},
        {"orientation 8", {64, 48, Kind::Colour, false, 0, 8}, 160, 125, true, 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<uint8_t> bytes = JpegBytes(r.f);
        const PictureFile& file = Open(bytes);
        EXPECT_EQ(host::gui::FindReader(file), &kJpegReader);

        PictureInfo info;
        ASSERT_TRUE(kJpegReader.Probe(file, &info));
        EXPECT_EQ(info.width, r.f.width);
        EXPECT_EQ(info.height, r.f.height);
        EXPECT_EQ(info.orientation, r.f.orientation ? r.f.orientation : 1);

        CaptureSink sink(r.wantW, r.wantH, r.smooth);
        ASSERT_TRUE(kJpegReader.Decode(file, r.wantW, r.wantH, sink));
        EXPECT_TRUE(sink.Complete());
        EXPECT_EQ(sink.begins, 1);
        const Image whole = WholeDecode(bytes, r.scale, Inverted(r.f.kind));
        ASSERT_EQ(sink.decodedW, whole.width);
        ASSERT_EQ(sink.decodedH, whole.height);
        EXPECT_EQ(sink.rows, whole.height);
        double mean = 0;
        EXPECT_LE(MaxDifference(sink.image, reader_test::Scale(whole, r.wantW, r.wantH, r.smooth), &mean), 2);
        EXPECT_LE(mean, 0.5);
    }
}

TEST_F(JpegReader, RefusesWhatIsNotAWholePicture) {
    const std::vector<uint8_t> baseline = JpegBytes({640, 480});
    const std::vector<uint8_t> progressive = JpegBytes({640, 480, Kind::Colour, true});
    const std::vector<uint8_t> restarts = JpegBytes({640, 480, Kind::Colour, false, 1});

    std::vector<uint8_t> garbage = baseline;
    uint32_t seed = 12345;
    for (size_t i = ScanData(garbage); i + 2 < garbage.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        garbage[i] = uint8_t(seed >> 16);
    }
    // Damage inside the first restart interval: the library would pick up
    // again at the next marker and leave a band of garbage.
    std::vector<uint8_t> damagedInterval = restarts;
    for (size_t i = ScanData(damagedInterval); i + 1 < damagedInterval.size(); ++i) {
        if (damagedInterval[i] == 0xFF && damagedInterval[i + 1] == 0xD0) {
            for (size_t k = i - 80; k < i - 40; ++k) damagedInterval[k] = uint8_t(0x5A ^ k);
            break;
        }
    }
    std::vector<uint8_t> lying = JpegBytes({64, 64});
    SetFrameSize(lying, 65500, 65500);
    // 2500 x 2500 blocks of luminance and two quarter-size chromas: 1.2 GB
    // of coefficients.
    std::vector<uint8_t> overBudget = JpegBytes({64, 64, Kind::Colour, true});
    SetFrameSize(overBudget, 20000, 20000);

    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool probes;  // the header is whole
        bool begins;  // the reader may get as far as rows
    };
    const Row rows[] = {
        {"baseline cut in the middle", {baseline.begin(), baseline.begin() + long(baseline.size() / 2)}, true, true},
        {"baseline without its end marker", {baseline.begin(), baseline.end() - 2}, true, true},
        {"progressive cut in the middle",
         {progressive.begin(), progressive.begin() + long(progressive.size() * 2 / 3)},
         true,
         false},
        {"cut in the header", {baseline.begin(), baseline.begin() + 100}, false, false},
        {"garbage after a valid header", garbage, true, true},
        {"damage inside a restart interval", damagedInterval, true, true},
        {"65500 x 65500 over a few bytes", lying, true, true},
        {"progressive, coefficients over the budget", overBudget, true, false},
        {"not a JPEG file", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const PictureFile& file = Open(r.bytes);
        PictureInfo info;
        EXPECT_EQ(kJpegReader.Probe(file, &info), r.probes);
        // In little memory: a reader that allocated for the size in the
        // header would fail to, or be killed, rather than refuse.
        const int code = reader_test::DecodeLimited(kJpegReader, file, kLittleMemory,
                                                    [&](bool decoded, const CaptureSink& sink) {
                                                        return !decoded && (r.begins || sink.begins == 0);
                                                    });
        EXPECT_EQ(code, 0) << "1: decoded, or got to rows; 2: no limit; 3: out of memory; -1: killed";
    }
}

TEST_F(JpegReader, StopsWhenCancelled) {
    struct Row {
        const char* what;
        Fixture f;
        int cancelAfter;
        int begins;  // progressive: all scans are read before the first row
    };
    const Row rows[] = {
        {"baseline, after ten rows", {1280, 1000}, 10, 1},
        {"progressive, while it reads the scans", {1280, 1000, Kind::Colour, true}, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const PictureFile& file = Open(JpegBytes(r.f));
        CaptureSink sink(160, 125, true, r.cancelAfter);
        EXPECT_FALSE(kJpegReader.Decode(file, 160, 125, sink));
        EXPECT_EQ(sink.begins, r.begins);
        EXPECT_EQ(sink.rows, r.cancelAfter);
    }
}

TEST_F(JpegReader, DecodesABigPictureInLittleMemory) {
    // 8000 x 8000 is 192 MB as RGB; written a row at a time, a few MB on disk.
    const Fixture big{8000, 8000, Kind::Colour, false, 0, 0, 75};
    const std::string path = dir_.Path("big.jpg");
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    Compress(big, c);
    jpeg_destroy_compress(&c);
    ASSERT_EQ(fclose(out), 0);

    const PictureFile& file = OpenPath(path);
    const int code = reader_test::RunLimited(kLittleMemory, [&] {
        PictureInfo info;
        CaptureSink sink(160, 125, true);
        return kJpegReader.Probe(file, &info) && kJpegReader.Decode(file, 160, 125, sink) && sink.Complete() &&
               sink.decodedW == 1000 && sink.decodedH == 1000;
    });
    EXPECT_EQ(code, 0) << "1: not decoded; 2: no limit; 3: out of memory; -1: killed";
}

}  // namespace
