// The jpeg reader against its library's own whole decode: every fixture is
// written here with libjpeg's compressor, read by the reader through a
// CaptureSink and compared with libjpeg decoding the same file whole at the
// scale the reader should have chosen, stretched the same way.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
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

// Where the first marker `code` after the first scan's header starts (its
// 0xFF); 0 when there is none.
size_t MarkerAfterScan(const std::vector<uint8_t>& bytes, int code) {
    for (size_t i = ScanData(bytes); i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == code) return i;
    return 0;
}

// Where the coded data of the scan whose data begins at `from` ends: at the
// next marker that is neither a stuffed byte nor a restart marker.
size_t ScanEnd(const std::vector<uint8_t>& bytes, size_t from) {
    for (size_t i = from; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] != 0 && (bytes[i + 1] < 0xD0 || bytes[i + 1] > 0xD7)) return i;
    return bytes.size();
}

// The warnings libjpeg gives as it decodes the file whole: their codes.
std::set<int> LibraryWarnings(const std::vector<uint8_t>& bytes) {
    struct Errors : jpeg_error_mgr {
        std::set<int> codes;
        std::jmp_buf jump;
    } err{};
    jpeg_decompress_struct c{};
    c.err = jpeg_std_error(&err);
    err.emit_message = [](j_common_ptr d, int level) {
        if (level < 0) static_cast<Errors*>(d->err)->codes.insert(d->err->msg_code);
    };
    err.error_exit = [](j_common_ptr d) { std::longjmp(static_cast<Errors*>(d->err)->jump, 1); };
    jpeg_create_decompress(&c);
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&c, bytes.data(), bytes.size());
        jpeg_read_header(&c, TRUE);
        jpeg_start_decompress(&c);
        std::vector<JSAMPLE> row(size_t(c.output_width) * size_t(c.output_components));
        JSAMPROW r = row.data();
        while (c.output_scanline < c.output_height) jpeg_read_scanlines(&c, &r, 1);
        jpeg_finish_decompress(&c);
    }
    jpeg_destroy_decompress(&c);
    return err.codes;
}

// A grey progressive picture of exactly `scans` scans: its DC in one, then
// each AC coefficient in a band of its own, first with its low bits held
// back, then refined a bit a scan (the encoder holds back up to 10 bits: up
// to 694 scans).
std::vector<uint8_t> ManyScans(int scans) {
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    const int refinements = scans - 64;
    for (int k = 1; k <= 63; ++k) {
        const int held = refinements / 63 + (k <= refinements % 63 ? 1 : 0);
        script.push_back({1, {0, 0, 0, 0}, k, k, 0, held});
        for (int al = held - 1; al >= 0; --al) script.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
    }
    const int w = 96, h = 64;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    c.scan_info = script.data();
    c.num_scans = int(script.size());
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t rgb[3];
            Pattern(w, h, x, y, rgb);
            row[size_t(x)] = rgb[2];
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return bytes;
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
        // 7/8 gives these their own size too, but resamples every block.
        {"5 x 5 at its own size", {5, 5}, 5, 5, true, 8},
        {"7 x 2 at its own size", {7, 2}, 7, 2, false, 8},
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

TEST_F(JpegReader, ShowsWhatTheLibraryDecodesWholeAndRefusesWhatLosesData) {
    // Each fixture gives the library's warning it is named for; the reader
    // shows a picture the library decoded whole (the same as the file
    // without the fault) and refuses one it had to fill in.
    const std::vector<uint8_t> restarts = JpegBytes({640, 480, Kind::Colour, false, 1});
    const std::vector<uint8_t> baseline = JpegBytes({640, 480});
    const std::vector<uint8_t> progressive = JpegBytes({640, 480, Kind::Colour, true});
    const size_t rst = MarkerAfterScan(restarts, 0xD0);
    ASSERT_GT(rst, 100u);

    // Padding after the blocks of the first interval, as some cameras' and
    // video grabbers' encoders write it.
    std::vector<uint8_t> padRestart = restarts;
    const uint8_t pad[] = {0x12, 0x34, 0x00, 0x56, 0x78};
    padRestart.insert(padRestart.begin() + long(rst), pad, pad + sizeof pad);
    // Before the end, more than the decoder reads ahead of the last block.
    std::vector<uint8_t> padEnd = baseline;
    padEnd.insert(padEnd.end() - 2, 40, 0x5A);
    // The first interval without its last 60 bytes: its segment ends early.
    std::vector<uint8_t> shortSegment = restarts;
    shortSegment.erase(shortSegment.begin() + long(rst) - 60, shortSegment.begin() + long(rst));
    // Its last 40 bytes all ones (0xFF 0x00 is a stuffed 0xFF): no code is that long.
    std::vector<uint8_t> badCode = restarts;
    for (size_t i = rst - 40; i < rst; i += 2) badCode[i] = 0xFF, badCode[i + 1] = 0x00;
    // RST3 where RST0 belongs.
    std::vector<uint8_t> lostRestart = restarts;
    lostRestart[rst + 1] = 0xD3;
    // The first scan (the DC coefficients) twice: the second refines what
    // the first sent in full.
    std::vector<uint8_t> repeatedScan = progressive;
    long sosLength = 0;
    const size_t sos = FindSegment(progressive, 0xDA, 0xDA, &sosLength);
    ASSERT_GT(sos, 0u);
    const size_t end = ScanEnd(progressive, sos + 2 + size_t(sosLength));
    repeatedScan.insert(repeatedScan.begin() + long(end), progressive.begin() + long(sos), progressive.begin() + long(end));
    // A stray byte between the start marker and the first segment.
    std::vector<uint8_t> strayAfterStart = baseline;
    strayAfterStart.insert(strayAfterStart.begin() + 2, 0x00);
    // A JFIF segment of version 2.
    std::vector<uint8_t> newerJfif = baseline;
    long app0 = 0;
    const size_t jfif = FindSegment(newerJfif, 0xE0, 0xE0, &app0);
    ASSERT_TRUE(jfif > 0 && std::memcmp(&newerJfif[jfif + 4], "JFIF", 5) == 0);
    newerJfif[jfif + 9] = 2;

    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        int warning;
        const std::vector<uint8_t>* sameAs;  // shown as this file is; null: refused
    };
    const Row rows[] = {
        {"extraneous bytes before a restart marker", padRestart, JWRN_EXTRANEOUS_DATA, &restarts},
        {"extraneous bytes before the end marker", padEnd, JWRN_EXTRANEOUS_DATA, &baseline},
        {"extraneous bytes after the start marker", strayAfterStart, JWRN_EXTRANEOUS_DATA, &baseline},
        {"a newer JFIF version", newerJfif, JWRN_JFIF_MAJOR, &baseline},
        {"premature end of a data segment", shortSegment, JWRN_HIT_MARKER, nullptr},
        {"bad Huffman code", badCode, JWRN_HUFF_BAD_CODE, nullptr},
        {"a restart marker lost", lostRestart, JWRN_MUST_RESYNC, nullptr},
        {"premature end of the file", {baseline.begin(), baseline.end() - 600}, JWRN_JPEG_EOF, nullptr},
        {"a scan that refines what was sent whole", repeatedScan, JWRN_BOGUS_PROGRESSION, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(LibraryWarnings(r.bytes).count(r.warning), 1u) << "the fixture is not what it is named";
        if (r.sameAs) {
            EXPECT_TRUE(LibraryWarnings(*r.sameAs).empty());
        }
        const PictureFile& file = Open(r.bytes);
        // Every one is a JPEG to the reader table, whatever it holds.
        EXPECT_EQ(FindReader(file), &kJpegReader);
        CaptureSink sink(160, 125, true);
        const bool shown = kJpegReader.Decode(file, 160, 125, sink);
        EXPECT_EQ(shown, r.sameAs != nullptr);
        if (!shown || !r.sameAs) continue;
        CaptureSink whole(160, 125, true);
        ASSERT_TRUE(kJpegReader.Decode(Open(*r.sameAs), 160, 125, whole));
        EXPECT_EQ(reader_test::MaxDifference(sink.image, whole.image), 0);
    }
}

TEST_F(JpegReader, CountsTheScansBeforeItDecodesOne) {
    // A sink that counts the checks the reader makes while the library
    // reads the scans (once a row of blocks).
    class Counting : public CaptureSink {
    public:
        Counting() : CaptureSink(160, 125, true) {}
        bool Cancelled() const override {
            ++checks;
            return false;
        }
        mutable int checks = 0;
    };
    for (const int scans : {500, 501, 600}) {
        SCOPED_TRACE(std::to_string(scans) + " scans");
        const std::vector<uint8_t> bytes = ManyScans(scans);
        ASSERT_TRUE(LibraryWarnings(bytes).empty());
        const PictureFile& file = Open(bytes);
        Counting sink;
        const bool shown = kJpegReader.Decode(file, 160, 125, sink);
        if (scans <= 500) {
            ASSERT_TRUE(shown);
            EXPECT_EQ(reader_test::MaxDifference(sink.image, reader_test::Scale(WholeDecode(bytes, 8, false), 160, 125, true)), 0);
        } else {
            EXPECT_FALSE(shown);
            EXPECT_EQ(sink.checks, 0) << "scans were decoded before the refusal";
            EXPECT_EQ(sink.begins, 0);
        }
    }
}

TEST_F(JpegReader, NearestNeighbourTakesThePicturesOwnPixels) {
    // Decoded at its own size (no DCT scaling), the rows nearest neighbour
    // passes over skipped: what it shows is exactly the full decode's
    // pixels under the window's.
    const Fixture fixtures[] = {
        {1001, 777},                               // 4:2:0, odd sizes
        {1001, 777, Kind::Colour, true},           // progressive
        {640, 500, Kind::Grey},                    // one component
        {400, 300, Kind::CmykAdobe},               // four
        {800, 600, Kind::Colour, false, 1},        // restart markers
        {160, 2000},                               // every column, few rows
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(std::to_string(f.width) + " x " + std::to_string(f.height) + " kind " + std::to_string(int(f.kind)) +
                     (f.progressive ? " progressive" : ""));
        const std::vector<uint8_t> bytes = JpegBytes(f);
        const host::gui::ShrinkSize floor = host::gui::ShrinkFloor(f.width, f.height, 160, 125, 0);
        CaptureSink sink(160, 125, false);
        ASSERT_TRUE(kJpegReader.Decode(Open(bytes), floor.width, floor.height, sink));
        EXPECT_EQ(sink.decodedW, f.width);
        EXPECT_EQ(sink.decodedH, f.height);
        const Image whole = WholeDecode(bytes, 8, Inverted(f.kind));
        EXPECT_EQ(reader_test::MaxDifference(sink.image, reader_test::Scale(whole, 160, 125, false)), 0);
    }
    // A file cut after the last row a window of 10 rows takes (row 738 of
    // 777; the last row of blocks begins at 768) is refused all the same:
    // the rows passed over are decoded to the end of the data.
    const std::vector<uint8_t> bytes = JpegBytes({1001, 777});
    const std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 200);
    CaptureSink whole(160, 10, false), sink(160, 10, false);
    EXPECT_TRUE(kJpegReader.Decode(Open(bytes), 1001, 777, whole));
    EXPECT_FALSE(kJpegReader.Decode(Open(cut), 1001, 777, sink));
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
