// The tiff reader against its library's own whole decode.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "decode_failure.h"
#include "reader_harness.h"
#include "reader_tiff_units.h"

namespace {

using host::gui::kTiffReader;
using host::gui::PictureInfo;
using reader_test::CaptureSink;
using reader_test::Image;
using reader_test::OpenFile;

// What a fixture is: its samples come from Sample() below.
struct Spec {
    // The name does double duty: Path() turns it into the file name, and failure messages print
    // it. Fixtures that share a name share a file, so each test removes or rewrites the file
    // before using the name again.
    const char* name;
    uint32_t w, h;
    uint16_t photometric = PHOTOMETRIC_RGB;
    // Sample() makes values for depths up to 8 bits and for 16; 32 stands for LogLuv's floats.
    // Tiled fixtures need 8 or 16, because Write() counts a tile's pixels in whole bytes.
    uint16_t bps = 8;
    uint16_t extra = 0;  // samples after the colour ones
    // Applies to the first extra sample alone; Write() marks further ones as unspecified. Setting
    // it while `extra` is 0 has no effect, since HasAlpha() asks for both.
    uint16_t extraKind = EXTRASAMPLE_UNSPECIFIED;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_LZW;
    uint32_t rowsPerStrip = 16;  // 0: one strip for the whole picture
    uint32_t tile = 0;           // the edge of a square tile; 0: strips
    uint16_t orientation = ORIENTATION_TOPLEFT;
    const char* mode = "w";  // "wb": big-endian, "w8": BigTIFF
};

// The result is also the index of the first extra sample, which is how Sample() knows that it is
// asked for alpha: sample 1 for grey, 3 for RGB, 4 for ink.
int ColourSamples(const Spec& s) {
    switch (s.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE:
        return 1;
    case PHOTOMETRIC_SEPARATED:
        return 4;
    default:
        return 3;
    }
}
int SamplesPerPixel(const Spec& s) { return ColourSamples(s) + s.extra; }
// An extra sample of unspecified kind counts as no alpha: it is written with ordinary values from
// Base() and must leave the colour alone, as in the cmyk-extra fixture.
bool HasAlpha(const Spec& s) {
    return s.extra > 0 && (s.extraKind == EXTRASAMPLE_ASSOCALPHA || s.extraKind == EXTRASAMPLE_UNASSALPHA);
}

// Every value once over the picture, different in both directions so that
// any flip shows.
uint32_t Base(uint32_t x, uint32_t y, int sample) {
    // A ramp plus a checkerboard of 8 x 4 pixel cells, cut to 8 bits. For x 10, y 4, sample 1: 50
    // + 12 + 70 is 132, and the cell term is (1 + 1) & 1, so 0. Samples lie 70 apart, so swapped
    // channels show as well as flips.
    return (x * 5 + y * 3 + uint32_t(sample) * 70 + ((x / 8 + y / 4) & 1) * 40) & 255;
}
// Runs from 0 in the top left corner to 255 in the bottom right, where x + y equals w + h - 2: for
// 300 x 200 that is 498 * 255 / 498. The divisor is 0 for a 1 x 1 picture, so a fixture with alpha
// must be larger.
uint32_t Alpha(const Spec& s, uint32_t x, uint32_t y) { return (x + y) * 255 / (s.w + s.h - 2); }

// Sample `sample` of pixel (x, y), in 0 .. 2^bps - 1.
uint32_t Sample(const Spec& s, uint32_t x, uint32_t y, int sample) {
    const int colours = ColourSamples(s);
    // Widens the 8-bit alpha to the sample's full range: at 16 bits 65535 / 255 is 257, so 128
    // becomes 32896 and 255 becomes 65535.
    if (sample == colours && HasAlpha(s)) return Alpha(s, x, y) * ((1u << s.bps) - 1) / 255;
    uint32_t v = Base(x, y, sample);
    // Associated alpha means that the stored colour is already multiplied. It is done on the 8-bit
    // value, before widening: 200 under alpha 128 is stored as 25600 / 255, so 100. Expected()
    // relies on this and does not multiply such colour again.
    if (s.extraKind == EXTRASAMPLE_ASSOCALPHA && HasAlpha(s) && sample < colours) v = v * Alpha(s, x, y) / 255;
    if (s.bps == 32) return v;
    // The low byte differs from the high one, so that swapped bytes show: 132 at x + y = 14
    // becomes 33806, with 132 above and 14 below.
    if (s.bps == 16) return v * 256 + ((x + y) & 255);
    // Shallow samples keep the top bits: 132 gives 8 at 4 bits and 1 at 1 bit.
    return v >> (8 - s.bps);
}

// The picture's row y as libtiff takes it: every sample (contiguous) or
// only `plane`, packed high bit first, 16-bit samples in this machine's order.
std::vector<uint8_t> Scanline(const Spec& s, uint32_t y, int plane, size_t size) {
    const int spp = SamplesPerPixel(s);
    const bool separate = s.planar == PLANARCONFIG_SEPARATE;
    // The line is at least `size` bytes, since libtiff reads a full scanline from the buffer, and
    // at least what the samples need, rounded up to a byte: 300 one-bit pixels take 38 bytes.
    // Unused trailing bits stay 0.
    std::vector<uint8_t> line(std::max(size, (size_t(s.w) * size_t(separate ? 1 : spp) * s.bps + 7) / 8), 0);
    size_t bit = 0;
    for (uint32_t x = 0; x < s.w; ++x) {
        // With separate planes the loop runs once, for `plane`; contiguous data takes all samples
        // of the pixel in turn and ignores `plane`.
        for (int k = separate ? plane : 0; k < (separate ? plane + 1 : spp); ++k) {
            const uint32_t v = Sample(s, x, y, k);
            if (s.bps == 32) {  // LogLuv's XYZ
                // Given in 0..1, since the directory asks the codec to take floats (see
                // SGILOGDATAFMT in Write()); the codec does the conversion to its packed form.
                const float f = float(v) / 255.0f;
                std::memcpy(&line[bit / 8], &f, 4);
                bit += 32;
            } else if (s.bps == 16) {
                const uint16_t v16 = uint16_t(v);
                std::memcpy(&line[bit / 8], &v16, 2);
                bit += 16;
            } else if (s.bps == 8) {
                line[bit / 8] = uint8_t(v);
                bit += 8;
            } else {
                // Walks the sample from its highest bit down, so a value may start anywhere in a
                // byte. The 4-bit value 9 starting at bit 4 sets 0x08 and 0x01. Bits are only set
                // here, which relies on the line starting out as zeros.
                for (int b = s.bps - 1; b >= 0; --b, ++bit)
                    if (v >> b & 1) line[bit / 8] |= uint8_t(0x80 >> (bit % 8));
            }
        }
    }
    return line;
}

// A nonzero return tells libtiff that the message has been dealt with, so its global handler,
// which prints to stderr, is not called.
int Silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The handlers belong to the one handle being opened, not to the process, so the reader under test
// keeps its own and a message it lets through is still caught. The options may be freed at once,
// because the open handle holds what it needs. Null when the open fails.
TIFF* OpenSilently(const std::string& path, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, Silent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, Silent, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// Writes the fixture; `rows` of them only (the rest of the directory then
// claims strips or tiles that are not there). libtiff puts the directory
// after the pixels, unless `directoryFirst`.
bool Write(const std::string& path, const Spec& s, uint32_t rows = UINT32_MAX, bool directoryFirst = false) {
    // Sets the tags, then writes the pixels through libtiff plane by plane, as tiles or as
    // scanlines. False when the file can't be opened or any pixel write fails; the loops stop at
    // the first failure, but the handle is closed either way.
    TIFF* tif = OpenSilently(path, s.mode);
    if (!tif) return false;
    const int spp = SamplesPerPixel(s);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    // Must come before the fields of the codecs below: libtiff knows tags such as the JPEG quality
    // or SGILOGDATAFMT only once their codec has been chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    if (s.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (s.photometric == PHOTOMETRIC_LOGLUV) {
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    }
    // Not kept in the file: set again when the directory is read back.
    const auto codecFields = [&] {
        // These fields steer the encoder and are tied to the open handle. Without the RGB colour
        // mode libtiff would expect YCbCr data, while Sample() delivers RGB.
        if (s.photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // we give RGB, libjpeg converts
        }
    };
    codecFields();
    if (s.extra > 0) {
        // libtiff wants one kind for every extra sample, so the list has s.extra entries even
        // though only the first is given a meaning.
        std::vector<uint16_t> kinds(s.extra, EXTRASAMPLE_UNSPECIFIED);
        kinds[0] = s.extraKind;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, s.extra, kinds.data());
    }
    std::vector<uint16_t> map[3];
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads 2^bps entries from each of the three arrays, going by the BitsPerSample
        // set above, so the arrays must have just that length.
        for (auto& m : map) m.resize(size_t(1) << s.bps);
        for (size_t i = 0; i < map[0].size(); ++i) {
            // Spreads the entries over 0..255 whatever the depth: entry 1 of 16 gets 17, which
            // makes its red 0x11EE. The divisor needs at least two entries, which 1 bit gives.
            const uint32_t v = uint32_t(i * 255 / (map[0].size() - 1));
            // 16 bits an entry, the low byte unlike the high one.
            map[0][i] = uint16_t(v << 8 | (255 - v));
            map[1][i] = uint16_t((255 - v) << 8 | v);
            map[2][i] = uint16_t(((v * 37) & 255) << 8 | 0x5A);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    if (s.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
    } else {
        // A strip height of 0 in the spec stands for the picture's height, which gives one strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : s.h);
    }
    // The directory with room for the strip offsets, written now.
    bool ok = !directoryFirst || (TIFFDeferStrileArrayWriting(tif) && TIFFWriteCheck(tif, s.tile != 0, "fixture") &&
                                  TIFFWriteDirectory(tif) && TIFFSetDirectory(tif, 0));
    // Reading the directory back above resets the codec's state, so the encoder settings are given
    // a second time before the pixels are compressed.
    if (directoryFirst) codecFields();
    // Separate planes are written one after another, each covering the whole picture; contiguous
    // data is a single pass with p = 0.
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? spp : 1;
    if (s.tile) {
        // Bytes from one pixel to the next within a tile: all samples when contiguous, one when
        // planes are separate. The depth is divided to whole bytes, so a depth below 8 would give
        // 0.
        const size_t pixel = size_t(s.bps / 8) * size_t(planes == 1 ? spp : 1);
        const size_t scan = size_t(s.w) * pixel;
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        // Holds the picture rows of one row of tiles. They are generated once and then cut into
        // every tile across, instead of being computed anew for each tile.
        std::vector<std::vector<uint8_t>> band(s.tile);
        for (int p = 0; p < planes && ok; ++p)
            for (uint32_t ty = 0; ty < s.h && ty < rows && ok; ty += s.tile) {
                // Tiles are full size even at the bottom of the picture, so rows past its end are
                // filled with zeros.
                for (uint32_t r = 0; r < s.tile; ++r)
                    band[r] = ty + r < s.h ? Scanline(s, ty + r, p, scan) : std::vector<uint8_t>(scan, 0);
                for (uint32_t tx = 0; tx < s.w && ok; tx += s.tile) {
                    // The buffer is reused, so it is cleared first; otherwise the padding of an
                    // edge tile would hold pixels of the tile before it.
                    std::fill(tile.begin(), tile.end(), 0);
                    // Only the part inside the picture is copied. At width 300 with 64-pixel tiles
                    // the last tile starts at 256 and takes 44 pixels, 132 bytes of 8-bit RGB,
                    // while its rows still lie 64 pixels apart.
                    const size_t n = std::min<size_t>(s.tile, s.w - tx) * pixel;
                    for (uint32_t r = 0; r < s.tile; ++r)
                        std::memcpy(&tile[r * s.tile * pixel], &band[r][tx * pixel], n);
                    ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(p)) >= 0;
                }
            }
    } else {
        const size_t scan = size_t(TIFFScanlineSize(tif));
        for (int p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < s.h && y < rows && ok; ++y)
                ok = TIFFWriteScanline(tif, Scanline(s, y, p, scan).data(), y, uint16_t(p)) >= 0;
    }
    // The directory went out before the pixels with its strip tables still empty. The last
    // compressed data has to be flushed first, since only then are all offsets and byte counts
    // known that are now written into the reserved room.
    if (directoryFirst) ok = ok && TIFFFlushData(tif) && TIFFForceStrileArrayWriting(tif);
    // Closing writes what is pending: for a file with its directory last, this is where the
    // directory is written.
    TIFFClose(tif);
    return ok;
}

// A copy of a stripped fixture whose strip `cut` holds only the first half
// of its compressed data, the rest as they are; the directory says so.
bool CopyCutStrip(const std::string& from, const std::string& to, uint32_t cut) {
    // Copies the tags that a decoder needs and then the strips in compressed form, without
    // decoding. Either open may fail: `ok` then keeps the null handle from being used, and the end
    // closes whichever one did open.
    TIFF* in = OpenSilently(from, "r");
    TIFF* out = OpenSilently(to, "w");
    bool ok = in && out;
    // TIFFGetField writes through an untyped pointer, so the variable's width must match the
    // tag's. These are read as 32 bits, the next group as 16, hence two loops.
    for (ttag_t tag : std::initializer_list<ttag_t>{TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP}) {
        uint32_t v = 0;
        ok = ok && TIFFGetField(in, tag, &v) && TIFFSetField(out, tag, v);
    }
    for (ttag_t tag : std::initializer_list<ttag_t>{TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC, TIFFTAG_COMPRESSION,
                       TIFFTAG_PLANARCONFIG}) {
        uint16_t v = 0;
        ok = ok && TIFFGetField(in, tag, &v) && TIFFSetField(out, tag, v);
    }
    uint16_t h = 0, v = 0;
    // Optional: a file without this tag is copied all the same, so the result does not feed into
    // `ok`. The same goes for the JPEG tables below.
    if (ok && TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &h, &v)) TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, h, v);
    uint32_t n = 0;
    void* tables = nullptr;
    // Strips of JPEG data may leave their quantization and Huffman tables to the directory. Copied
    // raw without them they could not be decoded at all, and the cut strip would not be the sole
    // damage.
    if (ok && TIFFGetField(in, TIFFTAG_JPEGTABLES, &n, &tables)) TIFFSetField(out, TIFFTAG_JPEGTABLES, n, tables);
    for (uint32_t strip = 0; ok && strip < TIFFNumberOfStrips(in); ++strip) {
        std::vector<uint8_t> raw(size_t(TIFFGetStrileByteCount(in, strip)));
        // The size handed to TIFFWriteRawStrip becomes the strip's byte count, so the shortened
        // strip is consistent with the directory and only its compressed stream ends early. `cut`
        // counts from 0.
        ok = TIFFReadRawStrip(in, strip, raw.data(), tmsize_t(raw.size())) == tmsize_t(raw.size()) &&
             TIFFWriteRawStrip(out, strip, raw.data(), tmsize_t(strip == cut ? raw.size() / 2 : raw.size())) >= 0;
    }
    if (in) TIFFClose(in);
    if (out) TIFFClose(out);
    return ok;
}

// The picture as the samples say, laid over black: for the kinds whose
// colour is the sample itself (8-bit RGB and grey).
Image Expected(const Spec& s) {
    // Works from Sample() directly and never reads the file, so it checks the reader without
    // leaning on libtiff's colour conversion.
    Image img = reader_test::Blank(int(s.w), int(s.h));
    uint8_t* out = img.rgb.data();
    for (uint32_t y = 0; y < s.h; ++y)
        for (uint32_t x = 0; x < s.w; ++x, out += 3)
            for (int c = 0; c < 3; ++c) {
                // Grey has a single sample, repeated for red, green and blue.
                uint32_t v = Sample(s, x, y, ColourSamples(s) == 1 ? 0 : c);
                if (s.photometric == PHOTOMETRIC_MINISWHITE) v = 255 - v;
                // Over black a pixel is colour times alpha, rounded: 200 under alpha 128 is (25600
                // + 127) / 255, so 100. Associated colour comes out of Sample() multiplied and is
                // used as it is.
                if (s.extraKind == EXTRASAMPLE_UNASSALPHA && HasAlpha(s)) v = (v * Alpha(s, x, y) + 127) / 255;
                out[c] = uint8_t(v);
            }
    return img;
}

// libtiff's own reading of the whole file, top row first, laid over black:
// its colour comes multiplied by alpha, but for contiguous grey with
// unassociated alpha.
Image LibtiffDecode(const std::string& path, const Spec& s) {
    // Returned as it is when the file can't be opened or decoded; DecodesLikeLibtiff notices by
    // comparing its width with the spec's.
    Image img;
    TIFF* tif = OpenSilently(path, "r");
    if (!tif) return img;
    std::vector<uint32_t> raster(size_t(s.w) * s.h);
    // The final 1 makes libtiff stop at the first error and report failure, rather than return a
    // raster with gaps that would then serve as the reference.
    if (TIFFReadRGBAImageOriented(tif, s.w, s.h, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        const bool multiply = ColourSamples(s) == 1 && s.photometric != PHOTOMETRIC_PALETTE &&
                              s.planar == PLANARCONFIG_CONTIG &&
                              s.extraKind == EXTRASAMPLE_UNASSALPHA && HasAlpha(s);
        img = reader_test::Blank(int(s.w), int(s.h));
        for (size_t i = 0; i < raster.size(); ++i) {
            // With a = 255 the formula below gives the colour back unchanged, since (v * 255 +
            // 127) / 255 is v. Thus one expression serves both cases.
            const uint32_t v = raster[i], a = multiply ? TIFFGetA(v) : 255;
            img.rgb[i * 3] = uint8_t((TIFFGetR(v) * a + 127) / 255);
            img.rgb[i * 3 + 1] = uint8_t((TIFFGetG(v) * a + 127) / 255);
            img.rgb[i * 3 + 2] = uint8_t((TIFFGetB(v) * a + 127) / 255);
        }
    }
    TIFFClose(tif);
    return img;
}

class TiffReader : public reader_test::ReaderTest {
protected:
    std::string Path(const std::string& name) const { return dir_.Path(name + ".tif"); }

    // Decodes the file through a sink of destW x destH; false when Decode
    // did, or printed anything.
    static bool Decode(const std::string& path, CaptureSink& sink, int wantW, int wantH) {
        const OpenFile f(path);
        if (!f.Ok()) return false;
        // The capture covers only the reader's call, so that nothing libtiff or the reader prints
        // goes unnoticed. Output fails the test through the expectation but does not alter the
        // returned value. The captured text must be fetched before returning, as that ends the
        // capture.
        testing::internal::CaptureStderr();
        const bool ok = kTiffReader.Decode(f.File(), wantW, wantH, sink);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return ok;
    }
    // Like Decode(), false may mean that the file could not be opened; callers that expect false
    // rely on having just written it.
    static bool Probe(const std::string& path, PictureInfo* info) {
        const OpenFile f(path);
        if (!f.Ok()) return false;
        testing::internal::CaptureStderr();
        const bool ok = kTiffReader.Probe(f.File(), info);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return ok;
    }
};

TEST_F(TiffReader, SniffsClassicAndBigTiff) {
    // The length is stated apart from the text because the signatures contain zero bytes. '*' is
    // 42, for classic TIFF, and '+' is 43, for BigTIFF, each in the byte order that the first two
    // letters announce. Mixed orders and a three-byte head must be refused.
    const struct {
        const char* head;
        size_t n;
        bool tiff;
    } rows[] = {{"II*\0", 4, true},   {"MM\0*", 4, true},   {"II+\0", 4, true}, {"MM\0+", 4, true},
                {"II\0*", 4, false},  {"MM*\0", 4, false},  {"II*", 3, false},  {"\x89PNG", 4, false}};
    for (const auto& r : rows)
        EXPECT_EQ(kTiffReader.Sniff(reinterpret_cast<const uint8_t*>(r.head), r.n), r.tiff) << r.head;
}

// Every kind of picture decodes as libtiff reads it whole, and the kinds
// whose colour is the sample itself as the samples say. Rows stay as
// stored whatever the orientation, which Probe reports.
TEST_F(TiffReader, DecodesLikeLibtiff) {
    // One fixture with the size of the target and the way of scaling. The fields left out of a row
    // take these defaults, so a kind that can't be checked against its raw samples needs to give
    // just its spec.
    struct Row {
        Spec spec;
        int destW = 160, destH = 125;
        bool smooth = true;
        bool plain = false;  // its colour is the sample itself: compared with the samples too
    };
    // Chosen to leave remainders: 200 rows make 12 strips of 16 and one of 8, and 300 pixels fill
    // 4 tiles of 64 and part of a fifth. At 1 bit a row ends inside a byte.
    const uint32_t W = 300, H = 200;
    std::vector<Row> rows = {
        {{"rgb-strips-lzw", W, H}, 160, 125, true, true},
        {{"rgb-nearest", W, H}, 160, 125, false, true},
        {{"rgb-tiled-deflate", 600, 520, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 0,
          256},
         160, 125, true, true},
        {{"rgb-separate", W, H, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_SEPARATE}, 160, 125, true, true},
        {{"rgb-separate-tiled", W, H, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, 0, 64},
         160, 125, true, true},
        {{"grey1", W, H, PHOTOMETRIC_MINISBLACK, 1}},
        {{"grey4", W, H, PHOTOMETRIC_MINISBLACK, 4}},
        {{"grey8", W, H, PHOTOMETRIC_MINISBLACK, 8}, 160, 125, true, true},
        {{"grey16", W, H, PHOTOMETRIC_MINISBLACK, 16}},
        {{"white1", W, H, PHOTOMETRIC_MINISWHITE, 1, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_CCITTFAX4}},
        {{"white8", W, H, PHOTOMETRIC_MINISWHITE, 8}, 160, 125, true, true},
        {{"palette8", W, H, PHOTOMETRIC_PALETTE, 8}},
        {{"palette4", W, H, PHOTOMETRIC_PALETTE, 4, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS}},
        {{"rgba-unassociated", W, H, PHOTOMETRIC_RGB, 8, 1, EXTRASAMPLE_UNASSALPHA}, 160, 125, true, true},
        {{"rgba-associated", W, H, PHOTOMETRIC_RGB, 8, 1, EXTRASAMPLE_ASSOCALPHA}, 160, 125, true, true},
        {{"rgba-unassociated-separate", W, H, PHOTOMETRIC_RGB, 8, 1, EXTRASAMPLE_UNASSALPHA,
          PLANARCONFIG_SEPARATE},
         160, 125, true, true},
        {{"rgba16-unassociated", W, H, PHOTOMETRIC_RGB, 16, 1, EXTRASAMPLE_UNASSALPHA}},
        {{"grey-alpha-unassociated", W, H, PHOTOMETRIC_MINISBLACK, 8, 1, EXTRASAMPLE_UNASSALPHA}, 160, 125, true,
         true},
        {{"grey-alpha-unassociated-separate", W, H, PHOTOMETRIC_MINISBLACK, 8, 1, EXTRASAMPLE_UNASSALPHA,
          PLANARCONFIG_SEPARATE},
         160, 125, true, true},
        {{"grey-alpha-associated", W, H, PHOTOMETRIC_MINISBLACK, 8, 1, EXTRASAMPLE_ASSOCALPHA}, 160, 125, true,
         true},
        {{"cmyk", W, H, PHOTOMETRIC_SEPARATED, 8}},
        {{"cmyk-extra", W, H, PHOTOMETRIC_SEPARATED, 8, 1, EXTRASAMPLE_UNSPECIFIED}},
        {{"rgb16", W, H, PHOTOMETRIC_RGB, 16}},
        {{"rgb16-tiled", W, H, PHOTOMETRIC_RGB, 16, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 0, 128}},
        {{"logluv", W, H, PHOTOMETRIC_LOGLUV, 32, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_SGILOG}},
        {{"smaller-than-target", 40, 30}, 160, 125, true, true},
        {{"smaller-than-target-nearest", 40, 30}, 160, 125, false, true},
        // One strip for the whole picture (36 MB decoded): decoded whole.
        {{"one-strip-rgb", 4000, 3000, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0}, 160,
         125, true, true},
        {{"one-strip-rgba-unassociated", 4000, 3000, PHOTOMETRIC_RGB, 8, 1, EXTRASAMPLE_UNASSALPHA,
          PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 0},
         160, 125, true, true},
        {{"one-strip-rgba-associated", 4000, 3000, PHOTOMETRIC_RGB, 8, 1, EXTRASAMPLE_ASSOCALPHA,
          PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0},
         160, 125, true, true},
        {{"one-strip-grey", 4000, 3000, PHOTOMETRIC_MINISBLACK, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0},
         160, 125, false, true},
        {{"one-strip-white", 4000, 3000, PHOTOMETRIC_MINISWHITE, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0},
         160, 125, true, true},
        {{"one-strip-palette", 4000, 3000, PHOTOMETRIC_PALETTE, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0}},
        {{"one-strip-rgb16", 4000, 3000, PHOTOMETRIC_RGB, 16, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0}},
    };
    // libtiff can be built without this codec. The row isn't marked plain, since JPEG loses detail
    // and the result would not match the samples.
    if (TIFFIsCODECConfigured(COMPRESSION_JPEG))
        rows.push_back({{"jpeg-ycbcr", W, H, PHOTOMETRIC_YCBCR, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_JPEG}});
    else
        std::cout << "libtiff has no JPEG codec: no JPEG row\n";
    // Both use 16-bit samples, where the byte order matters. The second letter of the mode tells
    // the big-endian file from the BigTIFF one.
    for (const char* mode : {"wb", "w8"}) {
        Row r{{mode[1] == 'b' ? "big-endian-rgb16" : "bigtiff-rgb16", W, H, PHOTOMETRIC_RGB, 16}};
        r.spec.mode = mode;
        rows.push_back(r);
    }
    // The target has the picture's own size and nearest scaling, so rows are compared unscaled and
    // a flip or turn by the reader can't be mistaken for a scaling difference.
    for (uint16_t o = 1; o <= 8; ++o) {
        Row r{{"orientation", 120, 90}, 120, 90, false, true};
        r.spec.orientation = o;
        rows.push_back(r);
    }
    // The same rule for tiles and for separate planes: the stored order must come through even
    // where the orientation asks for a half turn or for swapped axes.
    for (uint16_t o : std::initializer_list<uint16_t>{ORIENTATION_BOTRIGHT, ORIENTATION_RIGHTBOT}) {
        Row tiled{{"orientation-tiled", 120, 90, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 32},
                  120, 90, false, true};
        Row separate{{"orientation-separate", 120, 90, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_SEPARATE}, 120, 90,
                     false, true};
        tiled.spec.orientation = separate.spec.orientation = o;
        rows.push_back(tiled);
        rows.push_back(separate);
    }

    // Each round writes a file, probes it, decodes it and compares the image with up to two
    // references. All orientation rows share one name, so the file is removed before the next
    // round.
    for (const Row& r : rows) {
        const Spec& s = r.spec;
        const std::string what = std::string(s.name) + " orientation " + std::to_string(s.orientation);
        const std::string path = Path(s.name);
        ASSERT_TRUE(Write(path, s)) << what;

        PictureInfo info;
        ASSERT_TRUE(Probe(path, &info)) << what;
        EXPECT_EQ(info.width, int(s.w)) << what;
        EXPECT_EQ(info.height, int(s.h)) << what;
        EXPECT_EQ(info.orientation, s.orientation) << what;

        CaptureSink sink(r.destW, r.destH, r.smooth);
        ASSERT_TRUE(Decode(path, sink, r.destW, r.destH)) << what;
        EXPECT_EQ(sink.begins, 1) << what;
        EXPECT_EQ(sink.decodedW, int(s.w)) << what;
        EXPECT_EQ(sink.decodedH, int(s.h)) << what;
        // The sink counts source rows, not target rows: all s.h of them must arrive although the
        // target has other dimensions.
        EXPECT_EQ(sink.rows, int(s.h)) << what;
        EXPECT_TRUE(sink.Complete()) << what;

        // libtiff's own orientation would turn the picture: it is compared
        // where there is none.
        if (s.orientation == ORIENTATION_TOPLEFT) {
            const Image whole = LibtiffDecode(path, s);
            ASSERT_EQ(whole.width, int(s.w)) << what;
            // The whole decode is scaled by the harness to the same target before comparing. One
            // level of difference is allowed for rounding.
            EXPECT_LE(reader_test::MaxDifference(sink.image, reader_test::Scale(whole, r.destW, r.destH, r.smooth)),
                      1)
                << what;
        }
        if (r.plain) {
            // The second reference catches what the first can't: an error that the reader and
            // libtiff's RGBA interface have in common.
            EXPECT_LE(
                reader_test::MaxDifference(sink.image, reader_test::Scale(Expected(s), r.destW, r.destH, r.smooth)),
                1)
                << what;
        }
        std::filesystem::remove(path);
    }
}

// Damaged or lying files: Decode (or Probe) false, quickly, silently.
// 16-bit ink, which libtiff's RGBA interface does not convert (ImageMagick
// writes CMYK TIFFs so): read by lines, white less each ink as for 8 bits.
TEST_F(TiffReader, DecodesKindsTheRgbaInterfaceRefuses) {
    const uint32_t W = 300, H = 200;
    for (const Spec& s : {Spec{"cmyk16", W, H, PHOTOMETRIC_SEPARATED, 16},
                          Spec{"cmyk16-one-strip", W, H, PHOTOMETRIC_SEPARATED, 16, 0, 0, PLANARCONFIG_CONTIG,
                               COMPRESSION_ADOBE_DEFLATE, 0}}) {
        const std::string path = Path(s.name);
        ASSERT_TRUE(Write(path, s)) << s.name;
        // Built by hand, since LibtiffDecode() has no result for this kind and Expected() covers
        // just grey and RGB.
        Image want;
        want.width = int(W);
        want.height = int(H);
        want.rgb.resize(size_t(W) * H * 3);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                // Works on the high bytes alone. A black ink of 55 leaves k = 200, and a cyan of
                // 105 leaves 150, so red is 200 * 150 / 255 = 117, rounded down.
                const uint32_t k = 255 - (Sample(s, x, y, 3) >> 8);
                for (int c = 0; c < 3; ++c)
                    want.rgb[(size_t(y) * W + x) * 3 + size_t(c)] = uint8_t(k * (255 - (Sample(s, x, y, c) >> 8)) / 255);
            }
        CaptureSink sink(160, 125, true);
        ASSERT_TRUE(Decode(path, sink, 160, 125)) << s.name;
        EXPECT_EQ(sink.rows, int(H)) << s.name;
        EXPECT_LE(reader_test::MaxDifference(sink.image, reader_test::Scale(want, 160, 125, true)), 1) << s.name;
    }
}

// Each row writes a sound fixture, damages its bytes and expects Decode to fail. Probe may still
// succeed, because it reports what the directory says: that depends on whether the directory
// survived the damage.
TEST_F(TiffReader, RefusesBrokenFiles) {
    const Spec strips{"strips", 300, 200};
    const Spec tiles{"tiles", 300, 200, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 0,
                     64};
    const Spec oneStrip{"one-strip", 300, 200, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0};
    // Too big to hold decoded: read by scanlines. (Garbage in the middle of
    // a deflate stream read so often decodes as some data, and zlib's check
    // sum at the end of the stream is not reached: only its end is checked
    // there.)
    const Spec bigOneStrip{"big-one-strip", 5000, 5000, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG,
                           COMPRESSION_ADOBE_DEFLATE, 0};
    const Spec bigOneStripLzw{"big-one-strip-lzw", 5000, 5000, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG,
                              COMPRESSION_LZW, 0};
    // Decoded this would be 65535 * 65535 * 3 bytes, close to 13 GB. Just the first row is ever
    // written, so the file itself stays small.
    const Spec huge{"huge", 65535, 65535};
    const Spec hugeOneStrip{"huge-one-strip", 65535, 65535, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG,
                            COMPRESSION_LZW, 0};
    const Spec hugeTiles{"huge-tiles", 65535, 65535, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG,
                         COMPRESSION_ADOBE_DEFLATE, 0, 256};
    // JPEG in one strip, and in strips of 16 rows.
    const Spec jpeg{"jpeg", 300, 200, PHOTOMETRIC_YCBCR, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, 200};
    const Spec jpeg16{"jpeg-strips", 300, 200, PHOTOMETRIC_YCBCR, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_JPEG};
    // One pixel wider than the huge fixtures, which still probe. The file is undamaged: it must be
    // refused for its width alone, by Probe as well.
    const Spec tooWide{"too-wide", 65536, 2};
    enum Damage {
        Truncate,       // the file ends half way
        Scramble,       // the second quarter of the file is garbage
        GarbageHeader,  // a TIFF header, then garbage
        Rows,           // the file holds only the first rows of what its directory claims
        CutStrip,       // the third strip ends half way: the directory says so
        None,
    };
    const struct {
        // A reference to one of the specs above, which live until the end of the test.
        const Spec& spec;
        Damage damage;
        // libtiff puts the directory at the end, so cutting the file in half removes it and Probe
        // fails. Written first, it survives, and the damage hits the pixel data instead.
        bool directoryFirst;
        bool probes;
    } rows[] = {
        {strips, Truncate, false, false},
        {strips, Truncate, true, true},
        {tiles, Truncate, true, true},
        {oneStrip, Truncate, true, true},
        {bigOneStrip, Truncate, true, true},
        {strips, Scramble, true, true},
        {tiles, Scramble, true, true},
        {bigOneStripLzw, Scramble, true, true},
        {jpeg, Scramble, false, true},
        {strips, CutStrip, false, true},
        {jpeg16, CutStrip, false, true},
        {strips, GarbageHeader, false, false},
        {huge, Rows, false, true},
        {hugeOneStrip, Rows, false, true},
        {hugeTiles, Rows, false, true},
        {tooWide, None, false, false},
    };
    for (const auto& r : rows) {
        if (r.spec.compression == COMPRESSION_JPEG && !TIFFIsCODECConfigured(COMPRESSION_JPEG)) continue;
        const std::string what = std::string(r.spec.name) + " damage " + std::to_string(r.damage);
        const std::string path = Path(r.spec.name);
        // For Rows a limit of 1 means one scanline of a stripped picture or the first row of tiles
        // of a tiled one; the others are written in full.
        ASSERT_TRUE(Write(path, r.spec, r.damage == Rows ? 1 : UINT32_MAX, r.directoryFirst)) << what;
        if (r.damage == CutStrip) {
            // Strip 2, counting from 0, has sound strips before and after it, so the reader must
            // notice a failure in the middle. The copy goes to a second file because the first is
            // being read, and then takes its name.
            ASSERT_TRUE(CopyCutStrip(path, path + ".cut", 2)) << what;
            std::filesystem::rename(path + ".cut", path);
        }
        std::vector<char> bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (r.damage == Truncate) {
            bytes.resize(bytes.size() / 2);
        } else if (r.damage == Scramble) {
            // Bytes computed from their position, so each run damages the file in the same way.
            // The header and both ends of the file stay intact, and with them a directory at the
            // very start or end.
            for (size_t i = bytes.size() / 4; i < bytes.size() / 2; ++i) bytes[i] = char(i * 131 + 7);
        } else if (r.damage == GarbageHeader) {
            // Starts behind the 8 bytes of a classic header: the byte order, the version and the
            // directory's offset stay valid, but the offset now leads to garbage.
            for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = char(i * 131 + 7);
        }
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        PictureInfo info;
        EXPECT_EQ(Probe(path, &info), r.probes) << what;
        CaptureSink sink(160, 125, true);
        // Expected for every row, including those that probe. A picture with part of its data
        // missing is a failure, not a partial success.
        EXPECT_FALSE(Decode(path, sink, 160, 125)) << what;
        std::filesystem::remove(path);
    }
}

// The two specs take different ways through the reader: strips of 16 rows, and one strip of 75 MB
// decoded that is read by scanlines. Both must heed the sink's cancelling.
TEST_F(TiffReader, StopsWhenCancelled) {
    const Spec specs[] = {
        {"chunks", 300, 200},
        {"scanlines", 5000, 5000, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0},
    };
    for (const Spec& s : specs) {
        const std::string path = Path(s.name);
        ASSERT_TRUE(Write(path, s)) << s.name;
        CaptureSink sink(160, 125, true, 5);
        EXPECT_FALSE(Decode(path, sink, 160, 125)) << s.name;
        // Exactly 5, well inside the first strip of 16 rows: the reader has to ask between rows,
        // not just between strips.
        EXPECT_EQ(sink.rows, 5) << s.name;
        std::filesystem::remove(path);
    }
}

// Pictures of 8000 x 8000 (192 MB of RGB) decode in a child that may map
// only 96 MiB more than it has; directories that claim far more than the
// file holds fail there, before they allocate.
TEST_F(TiffReader, BigPicturesDecodeWithinTheBudget) {
    const struct {
        Spec spec;
        uint32_t rows;  // how many the file holds
        bool decodes;
    } rows[] = {
        {{"big-strips", 8000, 8000}, UINT32_MAX, true},
        {{"big-tiles", 8000, 8000, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 256},
         UINT32_MAX, true},
        {{"big-one-strip", 8000, 8000, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0},
         UINT32_MAX, true},
        {{"huge", 65535, 65535}, 1, false},
        {{"huge-one-strip", 65535, 65535, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0}, 1,
         false},
        {{"huge-tiles", 65535, 65535, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 128}, 1,
         false},
    };
    for (const auto& r : rows) {
        const Spec& s = r.spec;
        const std::string path = Path(s.name);
        ASSERT_TRUE(Write(path, s, r.rows)) << s.name;
        const OpenFile f(path);
        // 96 MiB is half of the 192 MB that the picture takes as RGB, so holding it decoded can't
        // succeed. The callback judges the outcome in the child: as expected, and with all rows if
        // it decoded. The exit code brings the verdict back.
        const int code = reader_test::DecodeLimited(kTiffReader, f.File(), rlim_t(96) << 20,
                                                    [&](bool decoded, const CaptureSink& sink) {
                                                        return decoded == r.decodes && (!decoded || sink.Complete());
                                                    });
        EXPECT_EQ(code, 0) << s.name << " 1: decoded or not unlike expected, or rows missing; 2: no limit; "
                           << "3: out of memory; -1: killed";
        std::filesystem::remove(path);
    }
}


// ---- Pictures checked against what they must show ----------------------

// A fixture of any kind: its tags, and each line's bytes as libtiff takes
// them (for a plane, when the planes are separate); what each pixel must
// show, computed from the samples.
struct Made {
    const char* name;
    uint32_t w, h;
    uint16_t photometric, bps, spp;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_LZW;
    uint32_t rowsPerStrip = 16;  // 0: one strip
    uint32_t tile = 0;           // a square tile's edge; 0: strips
    uint16_t planar = PLANARCONFIG_CONTIG;
    // Called by WriteMade() after the common tags, so it may rely on the depth, the photometric
    // kind and the compression being set, as a colour map or codec field needs.
    std::function<void(TIFF*)> tags = [](TIFF*) {};
    // Has no usable default: calling an empty std::function throws, so each fixture must set it.
    // `plane` is 0 for contiguous data.
    std::function<std::vector<uint8_t>(uint32_t y, int plane)> line = {};
    // The colour expected at a pixel, as red, green and blue in 0..255. Computed on demand, so
    // that big pictures need no reference image in memory.
    std::function<std::array<int, 3>(uint32_t x, uint32_t y)> shows = {};
    // The largest difference allowed in any channel, in levels of 0..255.
    int tolerance = 1;
};

// The counterpart of Write() for fixtures that bring their own lines. The lines are asked for from
// the top down, plane after plane; the first failed write ends the loops and makes the result
// false.
bool WriteMade(const std::string& path, const Made& m) {
    TIFF* tif = OpenSilently(path, "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, m.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, m.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, m.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, m.spp);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, m.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, m.planar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, m.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, m.compression);
    m.tags(tif);
    const int planes = m.planar == PLANARCONFIG_SEPARATE ? m.spp : 1;
    bool ok = true;
    if (m.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, m.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, m.tile);
        // A tile's column starts on a byte: its width is a multiple of 16.
        const size_t bitsPerPixel = size_t(m.bps) * size_t(planes == 1 ? m.spp : 1);
        // Bytes in one row of a tile: 2 for 16 pixels of 1 bit, 288 for 48 pixels of contiguous
        // 16-bit RGB.
        const size_t tileLine = (m.tile * bitsPerPixel + 7) / 8;
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        for (int p = 0; p < planes && ok; ++p)
            for (uint32_t ty = 0; ty < m.h && ok; ty += m.tile) {
                std::vector<std::vector<uint8_t>> band;
                // Rows below the picture stay empty; the size test further down then skips them,
                // and their part of the tile remains zero.
                for (uint32_t r = 0; r < m.tile; ++r) band.push_back(ty + r < m.h ? m.line(ty + r, p) : std::vector<uint8_t>());
                for (uint32_t tx = 0; tx < m.w && ok; tx += m.tile) {
                    std::fill(tile.begin(), tile.end(), 0);
                    // Where the tile starts within the line: column 16 at 1 bit is byte 2. At the
                    // right edge the copy is cut to what the line still has.
                    const size_t from = tx * bitsPerPixel / 8;
                    for (uint32_t r = 0; r < m.tile; ++r)
                        if (band[r].size() > from)
                            std::memcpy(&tile[r * tileLine], &band[r][from], std::min(tileLine, band[r].size() - from));
                    ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(p)) >= 0;
                }
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, m.rowsPerStrip ? m.rowsPerStrip : m.h);
        const size_t scan = size_t(TIFFScanlineSize(tif));
        for (int p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < m.h && ok; ++y) {
                std::vector<uint8_t> l = m.line(y, p);
                // Pads short lines with zeros, because libtiff reads a whole scanline from the
                // buffer. Lines that are longer are left alone.
                l.resize(std::max(l.size(), scan), 0);
                ok = TIFFWriteScanline(tif, l.data(), y, uint16_t(p)) >= 0;
            }
    }
    TIFFClose(tif);
    return ok;
}

// Compares each row as it comes with what it must show, at the picture's
// own size; keeps the worst difference and where it was.
class CheckSink : public host::gui::RowSink {
public:
    // Keeps a reference, so the fixture must outlive the sink.
    explicit CheckSink(const Made& m) : m_(m) {}
    // A size unlike the fixture's is turned down, since Push() reads m_.w pixels from each row and
    // would otherwise compare the wrong ones.
    bool Begin(int width, int height) override {
        ++begins;
        return width == int(m_.w) && height == int(m_.h);
    }
    // Every row of a small picture; of a big one every fifth (the others
    // skipped), to keep the test quick.
    bool Wants() const override { return uint64_t(m_.w) * m_.h < 10000000 || rows % 5 == 0; }
    void Push(const uint8_t* rgb) override {
        for (uint32_t x = 0; x < m_.w; ++x) {
            // `rows` is the number of the current row. It stays right only because Skip() advances
            // it as Push() does.
            const std::array<int, 3> want = m_.shows(x, rows);
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(rgb[x * 3 + size_t(c)]) - want[size_t(c)]);
                // Strictly greater, so `at` names the first place where the worst difference
                // occurred, and its text is built only when a new worst one turns up.
                if (d > worst) {
                    worst = d;
                    at = "x " + std::to_string(x) + " y " + std::to_string(rows) + " channel " + std::to_string(c) +
                         ": " + std::to_string(rgb[x * 3 + size_t(c)]) + " for " + std::to_string(want[size_t(c)]);
                }
            }
        }
        ++rows;
    }
    // Skipped rows are counted too: without that the next pushed row would be compared with the
    // wrong line of the picture, and the final count would fall short of its height.
    void Skip() override { ++rows; }
    bool Cancelled() const override { return false; }

    uint32_t rows = 0;
    int begins = 0, worst = 0;
    std::string at;

private:
    const Made& m_;
};

// Packs samples without gaps, high bit first, padding the last byte with zeros: 9, 3 and 5 at 4
// bits give 0x93 and 0x50. A sample may cross bytes, as 12-bit ones do: 0xABC alone gives 0xAB and
// 0xC0. Bits above `bits` are dropped.
std::vector<uint8_t> PackBits(const std::vector<uint32_t>& samples, unsigned bits) {
    std::vector<uint8_t> out((samples.size() * bits + 7) / 8, 0);
    size_t bit = 0;
    for (uint32_t v : samples)
        for (int b = int(bits) - 1; b >= 0; --b, ++bit)
            if (v >> b & 1) out[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    return out;
}
// The values' memory as it is, so in this machine's byte order, which is how libtiff takes samples
// of 16 and 32 bits. T must be a plain number type, since the bytes are copied with memcpy.
template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
    std::vector<uint8_t> out(v.size() * sizeof(T));
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// sRGB's encoding of linear light, clipped to 0..1.
int Srgb(double v) {
    // The clipping comes first, so values outside the range end at 0 or 255. Next to black the
    // curve is a straight line, above it a power: 0.5 comes out as 188.
    v = std::clamp(v, 0.0, 1.0);
    return int(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
}

uint16_t Half(float f) {  // for the values the fixtures use: normal ones and 0
    uint32_t b;
    std::memcpy(&b, &f, 4);
    // Moves the exponent from float's bias of 127 to half's 15, a difference of 112, and cuts the
    // mantissa from 23 bits to 10 without rounding. 1.0 has exponent 127, so 15 << 10 gives
    // 0x3C00. Exponents below 113 are too small for a normal half and become a signed zero.
    const uint32_t sign = b >> 16 & 0x8000, exponent = b >> 23 & 255, mantissa = b & 0x7FFFFF;
    if (exponent < 113) return uint16_t(sign);
    return uint16_t(sign | (exponent - 112) << 10 | mantissa >> 13);
}

// A value that changes across and down, of `bits` bits.
uint32_t Wave(uint32_t x, uint32_t y, int plane, unsigned bits) {
    // An 8-bit pattern scaled to the depth and wrapped at its top. At x 10, y 4, plane 0 and 4
    // bits: 70 + 52 is 122, and 122 * 15 / 255 gives 7. The arithmetic is in 64 bits because at 32
    // bits the product exceeds 32.
    const uint64_t top = (uint64_t(1) << bits) - 1;
    return uint32_t((uint64_t(x) * 7 + uint64_t(y) * 13 + uint64_t(plane) * 50 + ((x / 8 + y / 4) & 1) * 40) * top / 255 % (top + 1));
}
// The 8-bit level of a sample, rounded: 7 at 4 bits is 7 * 255 / 15 = 119. The 64-bit shift is
// needed for a depth of 32.
int Level(uint32_t v, unsigned bits) { return int(std::lround(double(v) * 255 / double((uint64_t(1) << bits) - 1))); }
std::array<int, 3> Grey(int g) { return {g, g, g}; }

// Each kind of sample and layout the reader takes, checked pixel by pixel
// against what the samples say it must show.
TEST_F(TiffReader, ShowsWhatTheSamplesSay) {
    // Fixtures are collected first and run in one loop at the end. Their functions outlive the
    // blocks that define them, so they capture by value; a reference to a loop variable would
    // dangle.
    std::vector<Made> rows;
    // Grey of every depth, and white-is-zero.
    for (unsigned bits : {1u, 2u, 4u, 8u, 12u, 16u, 24u, 32u}) {
        Made m{"grey", 300, 50, PHOTOMETRIC_MINISBLACK, uint16_t(bits), 1};
        m.line = [bits](uint32_t y, int) {
            std::vector<uint32_t> v(300);
            for (uint32_t x = 0; x < 300; ++x) v[x] = Wave(x, y, 0, bits);
            // Depths of 16 and 32 bits go in as numbers in machine order, and 24 as three bytes of
            // a number; the other depths are packed as a bit stream.
            if (bits == 16) {
                std::vector<uint16_t> s(v.begin(), v.end());
                return Bytes(s);
            }
            if (bits == 32) return Bytes(v);
            if (bits == 24) {  // libtiff takes them in this machine's order
                std::vector<uint8_t> out;
                for (uint32_t s : v) {
                    uint8_t b[4];
                    std::memcpy(b, &s, 4);
                    const uint16_t one = 1;
                    // Looks at the first byte of a 16-bit 1: it is 1 on a little-endian machine.
                    // There the low three bytes of the value come first in memory; on a big-endian
                    // machine they are the last three.
                    if (*reinterpret_cast<const uint8_t*>(&one) == 1)
                        out.insert(out.end(), b, b + 3);
                    else
                        out.insert(out.end(), b + 1, b + 4);
                }
                return out;
            }
            return PackBits(v, bits);
        };
        m.shows = [bits](uint32_t x, uint32_t y) { return Grey(Level(Wave(x, y, 0, bits), bits)); };
        rows.push_back(m);
    }
    {
        Made m{"white-is-zero-4", 300, 50, PHOTOMETRIC_MINISWHITE, 4, 1};
        m.line = [](uint32_t y, int) {
            std::vector<uint32_t> v(300);
            for (uint32_t x = 0; x < 300; ++x) v[x] = Wave(x, y, 0, 4);
            return PackBits(v, 4);
        };
        m.shows = [](uint32_t x, uint32_t y) { return Grey(255 - Level(Wave(x, y, 0, 4), 4)); };
        rows.push_back(m);
    }
    // Palettes of 1, 2, 4 and 8 bits, 16 bits an entry.
    for (unsigned bits : {1u, 2u, 4u, 8u}) {
        Made m{"palette", 300, 50, PHOTOMETRIC_PALETTE, uint16_t(bits), 1};
        const size_t n = size_t(1) << bits;
        // The high byte varies with the entry and the channel, the low one is fixed. Entry 3 of
        // green is (291 + 60) & 255 = 95, so 0x5F3C, and the picture must show 95, the high byte.
        auto entry = [](size_t i, int c) { return uint16_t(((i * 97 + size_t(c) * 60) & 255) << 8 | 0x3C); };
        m.tags = [n, entry](TIFF* tif) {
            std::vector<uint16_t> map[3];
            for (int c = 0; c < 3; ++c)
                for (size_t i = 0; i < n; ++i) map[c].push_back(entry(i, c));
            TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
        };
        m.line = [bits](uint32_t y, int) {
            std::vector<uint32_t> v(300);
            for (uint32_t x = 0; x < 300; ++x) v[x] = Wave(x, y, 0, bits);
            return PackBits(v, bits);
        };
        m.shows = [bits, entry](uint32_t x, uint32_t y) {
            const size_t i = Wave(x, y, 0, bits);
            return std::array<int, 3>{entry(i, 0) >> 8, entry(i, 1) >> 8, entry(i, 2) >> 8};
        };
        rows.push_back(m);
    }
    // RGB: 8 and 16 bits, separate planes, tiles of 16 x 16 (which hold
    // 768 bytes), uncompressed too.
    const auto rgbLine = [](unsigned bits) {
        return [bits](uint32_t y, int plane) {
            // A negative plane asks for all three samples of each pixel, interleaved; otherwise
            // the line holds just the samples of that plane.
            std::vector<uint16_t> v;
            for (uint32_t x = 0; x < 300; ++x)
                for (int c = plane < 0 ? 0 : plane; c < (plane < 0 ? 3 : plane + 1); ++c)
                    v.push_back(uint16_t(Wave(x, y, c, bits)));
            if (bits == 16) return Bytes(v);
            return std::vector<uint8_t>(v.begin(), v.end());
        };
    };
    const auto rgbShows = [](unsigned bits) {
        return [bits](uint32_t x, uint32_t y) {
            return std::array<int, 3>{Level(Wave(x, y, 0, bits), bits), Level(Wave(x, y, 1, bits), bits),
                                      Level(Wave(x, y, 2, bits), bits)};
        };
    };
    // All combinations of two compressions, strips and two tile sizes, both planar layouts and two
    // depths: 24 fixtures. None of the tile sizes divides 300 and 200 evenly, so edge tiles are
    // always partly padding.
    for (uint16_t compression : {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_LZW)})
        for (uint32_t tile : {0u, 16u, 48u})
            for (uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)})
                for (unsigned bits : {8u, 16u}) {
                    Made m{"rgb", 300, 200, PHOTOMETRIC_RGB, uint16_t(bits), 3, SAMPLEFORMAT_UINT, compression, 16, tile,
                           planar};
                    const auto line = rgbLine(bits);
                    const bool separate = planar == PLANARCONFIG_SEPARATE;
                    // WriteMade() passes plane 0 for contiguous data, which rgbLine would take as
                    // red alone. It is therefore replaced by -1 there.
                    m.line = [line, separate](uint32_t y, int p) { return line(y, separate ? p : -1); };
                    m.shows = rgbShows(bits);
                    rows.push_back(m);
                }
    {
        // A tile row of 16 pixels is just 2 bytes, and the last column of tiles has 12 pixels of
        // the picture in it.
        Made m{"bilevel-tiled", 300, 200, PHOTOMETRIC_MINISBLACK, 1, 1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 0, 16};
        m.line = [](uint32_t y, int) {
            std::vector<uint32_t> v(300);
            for (uint32_t x = 0; x < 300; ++x) v[x] = Wave(x, y, 0, 1);
            return PackBits(v, 1);
        };
        m.shows = [](uint32_t x, uint32_t y) { return Grey(int(Wave(x, y, 0, 1)) * 255); };
        rows.push_back(m);
    }
    // Ink, 8 and 16 bits: white less each ink.
    for (unsigned bits : {8u, 16u}) {
        Made m{"cmyk", 300, 50, PHOTOMETRIC_SEPARATED, uint16_t(bits), 4};
        m.tags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK); };
        m.line = [bits](uint32_t y, int) {
            std::vector<uint16_t> v;
            for (uint32_t x = 0; x < 300; ++x)
                for (int c = 0; c < 4; ++c) v.push_back(uint16_t(Wave(x, y, c, bits)));
            if (bits == 16) return Bytes(v);
            return std::vector<uint8_t>(v.begin(), v.end());
        };
        m.shows = [bits](uint32_t x, uint32_t y) {
            // Ink as light left over: black ink scales what each coloured ink lets through.
            // Computed in floating point and rounded once, whereas a reader working in integers
            // may round at several steps, hence the tolerance of 2.
            const double k = 1 - Level(Wave(x, y, 3, bits), bits) / 255.0;
            std::array<int, 3> rgb{};
            for (int c = 0; c < 3; ++c) rgb[size_t(c)] = int(std::lround(k * (255 - Level(Wave(x, y, c, bits), bits))));
            return rgb;
        };
        m.tolerance = 2;
        rows.push_back(m);
    }
    // Floating point, 16 and 32 bits: linear light, clipped to 0..1.
    const auto linear = [](uint32_t x, uint32_t y, int c) { return float(int((x + y * 3 + uint32_t(c) * 7) % 23) - 2) / 18.0f; };
    // The values run from -2/18 to 20/18 in steps of 1/18, so they hit 0 and 1 exactly and go past
    // both ends, where the result has to be clipped.
    for (uint16_t bits : {uint16_t(16), uint16_t(32)})
        for (uint16_t spp : {uint16_t(1), uint16_t(3)}) {
            Made m{"float", 300, 50, spp == 1 ? uint16_t(PHOTOMETRIC_MINISBLACK) : uint16_t(PHOTOMETRIC_RGB), bits, spp,
                   SAMPLEFORMAT_IEEEFP};
            m.line = [linear, bits, spp](uint32_t y, int) {
                std::vector<float> f;
                for (uint32_t x = 0; x < 300; ++x)
                    for (int c = 0; c < spp; ++c) f.push_back(linear(x, y, c));
                if (bits == 32) return Bytes(f);
                std::vector<uint16_t> h;
                for (float v : f) h.push_back(Half(v));
                return Bytes(h);
            };
            // Grey repeats its one sample in all channels; asking for channels 1 and 2 would give
            // values that are not in the file.
            m.shows = [linear, spp](uint32_t x, uint32_t y) {
                return std::array<int, 3>{Srgb(linear(x, y, 0)), Srgb(linear(x, y, spp == 1 ? 0 : 1)),
                                          Srgb(linear(x, y, spp == 1 ? 0 : 2))};
            };
            rows.push_back(m);
        }
    {
        Made m{"white-fp16", 64, 48, PHOTOMETRIC_RGB, 16, 3, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE};
        // 0x3C00 is 1.0 as a half float. Full white must come out as 255 exactly, with no
        // tolerance for a curve that ends a level short.
        m.line = [](uint32_t, int) { return Bytes(std::vector<uint16_t>(64 * 3, 0x3C00)); };
        m.shows = [](uint32_t, uint32_t) { return Grey(255); };
        m.tolerance = 0;
        rows.push_back(m);
    }
    // Signed integers by their range: the lowest black, the highest white.
    for (uint16_t bits : {uint16_t(8), uint16_t(16)}) {
        Made m{"signed", 300, 50, PHOTOMETRIC_MINISBLACK, bits, 1, SAMPLEFORMAT_INT};
        const auto value = [bits](uint32_t x, uint32_t y) {
            const int top = bits == 8 ? 127 : 32767;
            // Spreads 0..255 over the signed range. At 8 bits 0 gives -128 and 255 gives 127; at
            // 16 bits the factor is 65535 / 255 = 257 and the ends are -32768 and 32767.
            return int((x * 11 + y * 5) % 256) * (2 * top + 1) / 255 - top - 1;
        };
        m.line = [value, bits](uint32_t y, int) {
            std::vector<int16_t> v;
            for (uint32_t x = 0; x < 300; ++x) v.push_back(int16_t(value(x, y)));
            if (bits == 16) return Bytes(v);
            std::vector<uint8_t> b;
            for (int16_t s : v) b.push_back(uint8_t(int8_t(s)));
            return b;
        };
        m.shows = [value, bits](uint32_t x, uint32_t y) {
            const double top = bits == 8 ? 127 : 32767;
            // The inverse of value(): shifts the range to start at 0 and scales it to 255. A
            // signed 0 at 8 bits is thus level 128, not black.
            return Grey(int(std::lround((value(x, y) + top + 1) * 255 / (2 * top + 1))));
        };
        rows.push_back(m);
    }
    // CIELab (D50) in patches whose sRGB colour is known: white, black, mid
    // grey, sRGB's red, green and blue; 8 and 16 bits, and ICC's 8-bit form.
    struct Patch {
        double l, a, b;
        std::array<int, 3> rgb;
    };
    // Static, so that the functions stored in the fixture can use the table without capturing it.
    static const Patch patches[] = {{100, 0, 0, {255, 255, 255}},    {0, 0, 0, {0, 0, 0}},
                                    {50, 0, 0, {119, 119, 119}},     {54.29, 80.80, 69.89, {255, 0, 0}},
                                    {87.82, -79.29, 80.99, {0, 255, 0}}, {29.57, 68.30, -112.03, {0, 0, 255}}};
    // Form 0 is CIELab with 8 bits, form 1 the same with 16, and form 2 ICC's kind with 8.
    for (int form = 0; form < 3; ++form) {
        const bool icc = form == 2, sixteen = form == 1;
        Made m{"lab", 60, 10, icc ? uint16_t(PHOTOMETRIC_ICCLAB) : uint16_t(PHOTOMETRIC_CIELAB), uint16_t(sixteen ? 16 : 8),
               3};
        m.line = [sixteen, icc](uint32_t, int) {
            std::vector<uint8_t> b;
            for (uint32_t x = 0; x < 60; ++x) {
                // Six patches, each 10 columns wide, fill the 60 columns; all rows are alike.
                const Patch& p = patches[x / 10];
                if (sixteen) {
                    // At 16 bits L* fills the unsigned range, while a* and b* are signed with 256
                    // steps a unit: 80.80 is stored as 20685. The cast through int16_t keeps the
                    // sign's bit pattern.
                    const uint16_t v[3] = {uint16_t(std::lround(p.l * 65535 / 100)),
                                           uint16_t(int16_t(std::lround(p.a * 256))),
                                           uint16_t(int16_t(std::lround(p.b * 256)))};
                    const uint8_t* raw = reinterpret_cast<const uint8_t*>(v);
                    b.insert(b.end(), raw, raw + 6);
                } else {
                    b.push_back(uint8_t(std::lround(p.l * 255 / 100)));
                    // CIELab stores a* as a signed byte, ICC's kind with 128 added. A rounded -79
                    // is the byte 177 in the first and 49 in the second, so mistaking one for the
                    // other changes the colour completely.
                    b.push_back(uint8_t(std::lround(p.a) + (icc ? 128 : 0)));
                    b.push_back(uint8_t(std::lround(p.b) + (icc ? 128 : 0)));
                }
            }
            return b;
        };
        m.shows = [](uint32_t x, uint32_t) { return patches[x / 10].rgb; };
        // At 8 bits a* and b* come in whole steps, which sRGB's steep dark
        // end turns into up to 10 levels next to 0.
        m.tolerance = sixteen ? 3 : 10;
        rows.push_back(m);
    }
    // White (as Pillow's lab.tif has it) is white to the level.
    {
        Made m{"lab-white", 8, 8, PHOTOMETRIC_CIELAB, 8, 3, SAMPLEFORMAT_UINT, COMPRESSION_NONE};
        m.line = [](uint32_t, int) {
            std::vector<uint8_t> b;
            // L* at its top and both colour axes at 0. The fixture above tolerates 10 levels at
            // this depth, which would hide a white slightly off, so this one tolerates none.
            for (int x = 0; x < 8; ++x) b.insert(b.end(), {255, 0, 0});
            return b;
        };
        m.shows = [](uint32_t, uint32_t) { return Grey(255); };
        m.tolerance = 0;
        rows.push_back(m);
    }
    // YCbCr in blocks of 2 x 2 (not JPEG): ITU-R 601 with the full range.
    {
        Made m{"ycbcr-blocks", 300, 50, PHOTOMETRIC_YCBCR, 8, 3};
        m.tags = [](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
            // Pairs of black and white for Y, Cb and Cr: luma uses all of 0..255, and chroma is
            // neutral at 128.
            float ref[6] = {0, 255, 128, 255, 128, 255};
            TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, ref);
        };
        const auto y = [](uint32_t px, uint32_t py) { return int((px * 3 + py * 5) % 200 + 30); };
        const auto cb = [](uint32_t bx, uint32_t by) { return int((bx * 7 + by * 3) % 100 + 78); };
        const auto cr = [](uint32_t bx, uint32_t by) { return int((bx * 5 + by * 11) % 100 + 78); };
        // A line of blocks holds two rows: written as the first of them, the
        // second row's line empty (libtiff takes a scanline as half a line).
        m.line = [y, cb, cr](uint32_t row, int) {
            std::vector<uint8_t> blocks;
            const uint32_t by = row / 2;
            // Each block holds its four Y samples, row by row, and then one Cb and one Cr: 6 bytes
            // for 2 x 2 pixels. The 150 blocks make 900 bytes, so each of the two scanlines
            // carries 450.
            for (uint32_t bx = 0; bx < 150; ++bx) {
                for (uint32_t r = 0; r < 2; ++r)
                    for (uint32_t c = 0; c < 2; ++c) blocks.push_back(uint8_t(y(bx * 2 + c, by * 2 + r)));
                blocks.push_back(uint8_t(cb(bx, by)));
                blocks.push_back(uint8_t(cr(bx, by)));
            }
            // The half of the block line that is this scanline's.
            const size_t half = blocks.size() / 2;
            // Splits by bytes, not by picture rows: the first half holds whole blocks 0 to 74, the
            // second the rest. The two calls together hand libtiff one complete line of blocks.
            return row % 2 ? std::vector<uint8_t>(blocks.begin() + long(half), blocks.end())
                           : std::vector<uint8_t>(blocks.begin(), blocks.begin() + long(half));
        };
        m.shows = [y, cb, cr](uint32_t px, uint32_t py) {
            // All four pixels of a block share its chroma, without blending from neighbouring
            // blocks. The extremes of chroma push some colours past 0..255, which is why they are
            // clipped.
            const double Y = y(px, py), B = cb(px / 2, py / 2) - 128, R = cr(px / 2, py / 2) - 128;
            const auto clip = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
            return std::array<int, 3>{clip(Y + 1.402 * R), clip(Y - 0.344136 * B - 0.714136 * R), clip(Y + 1.772 * B)};
        };
        m.tolerance = 2;
        rows.push_back(m);
    }
    // Big strips of the kinds scanners and fax write, each one strip: an A4
    // page at 600 dpi in CCITT G4, 1 bit in PackBits, 4-bit palette; and
    // ones too big to hold decoded (read a line at a time): 16-bit RGBA, and
    // separate planes (a handle for each).
    const auto page = [](uint32_t x, uint32_t y) { return uint32_t(((x / 37 + y / 53) % 3 == 0) && (x * y) % 7 < 3); };
    // The height of 0 for the strips makes each page one strip. The same bits mean ink or light
    // depending on the photometric kind.
    const auto bilevel = [page](const char* name, uint32_t w, uint32_t h, uint16_t compression, uint16_t photometric) {
        Made m{name, w, h, photometric, 1, 1, SAMPLEFORMAT_UINT, compression, 0};
        m.line = [page, w](uint32_t y, int) {
            std::vector<uint32_t> v(w);
            for (uint32_t x = 0; x < w; ++x) v[x] = page(x, y);
            return PackBits(v, 1);
        };
        const bool white = photometric == PHOTOMETRIC_MINISWHITE;
        // A set bit is black when white is zero and white when black is zero: comparing the bit
        // with `white` covers both. Each pixel is plainly one or the other, so no tolerance is
        // given.
        m.shows = [page, white](uint32_t x, uint32_t y) { return Grey(page(x, y) != white ? 255 : 0); };
        m.tolerance = 0;
        return m;
    };
    rows.push_back(bilevel("a4-g4", 4960, 7016, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE));
    rows.push_back(bilevel("bilevel-packbits", 4000, 4000, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK));
    {
        const uint32_t side = 6000;
        Made m{"palette4-one-strip", side, side, PHOTOMETRIC_PALETTE, 4, 1, SAMPLEFORMAT_UINT, COMPRESSION_PACKBITS, 0};
        m.tags = [](TIFF* tif) {
            std::vector<uint16_t> map[3];
            for (int c = 0; c < 3; ++c)
                for (uint16_t i = 0; i < 16; ++i) map[c].push_back(uint16_t((i * 17 * (c + 1) & 255) << 8));
            TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
        };
        m.line = [side](uint32_t y, int) {
            std::vector<uint32_t> v(side);
            for (uint32_t x = 0; x < side; ++x) v[x] = (x / 5 + y / 3) % 16;
            return PackBits(v, 4);
        };
        m.shows = [](uint32_t x, uint32_t y) {
            const int i = int((x / 5 + y / 3) % 16);
            // Must match the colour map above: entry 9 is 153, then 306 & 255 = 50, then 459 & 255
            // = 203.
            return std::array<int, 3>{i * 17 & 255, i * 34 & 255, i * 51 & 255};
        };
        m.tolerance = 0;
        rows.push_back(m);
    }
    {
        // Decoded it takes 3000 * 3000 * 8 bytes, 72 MB.
        Made m{"rgba16-one-strip", 3000, 3000, PHOTOMETRIC_RGB, 16, 4, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, 0};
        m.tags = [](TIFF* tif) {
            const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
        };
        m.line = [](uint32_t y, int) {
            std::vector<uint16_t> v;
            for (uint32_t x = 0; x < 3000; ++x)
                for (uint32_t c = 0; c < 4; ++c) v.push_back(uint16_t(c == 3 ? (x + y) % 256 * 257 : (x * (c + 1) + y) % 256 * 257));
            return Bytes(v);
        };
        m.shows = [](uint32_t x, uint32_t y) {
            std::array<int, 3> rgb{};
            // The stored samples are multiples of 257, so each has an exact 8-bit level and the
            // expected colour can be computed from those: level times alpha, rounded, over black.
            for (uint32_t c = 0; c < 3; ++c) rgb[c] = int(((x * (c + 1) + y) % 256 * ((x + y) % 256) + 127) / 255);
            return rgb;
        };
        rows.push_back(m);
    }
    {
        Made m{"rgb-separate-one-strip", 6000, 4000, PHOTOMETRIC_RGB, 8, 3, SAMPLEFORMAT_UINT, COMPRESSION_LZW, 0, 0,
               PLANARCONFIG_SEPARATE};
        m.line = [](uint32_t y, int p) {
            std::vector<uint8_t> v(6000);
            // Plane p holds the pattern times p + 1, cut to a byte, so planes read in the wrong
            // order or at different rows don't give the expected colour.
            for (uint32_t x = 0; x < 6000; ++x) v[x] = uint8_t((x / 3 + y / 2) * uint32_t(p + 1));
            return v;
        };
        m.shows = [](uint32_t x, uint32_t y) {
            const uint32_t v = x / 3 + y / 2;
            return std::array<int, 3>{int(v & 255), int(v * 2 & 255), int(v * 3 & 255)};
        };
        m.tolerance = 0;
        rows.push_back(m);
    }

    for (const Made& m : rows) {
        const std::string what = std::string(m.name) + " " + std::to_string(m.bps) + " bits, compression " +
                                 std::to_string(m.compression) + ", tile " + std::to_string(m.tile) + ", planar " +
                                 std::to_string(m.planar);
        const std::string path = Path(m.name);
        ASSERT_TRUE(WriteMade(path, m)) << what;
        const OpenFile f(path);
        ASSERT_TRUE(f.Ok()) << what;
        CheckSink sink(m);
        testing::internal::CaptureStderr();
        // 160 x 125 is what the caller wants in the end, but the reader pushes rows at the
        // picture's full size; CheckSink compares those before any scaling.
        EXPECT_TRUE(kTiffReader.Decode(f.File(), 160, 125, sink)) << what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << what;
        EXPECT_EQ(sink.begins, 1) << what;
        EXPECT_EQ(sink.rows, m.h) << what;
        // Checks the worst pixel of the whole picture in place of one expectation for each, so a
        // failure yields a single message with the place.
        EXPECT_LE(sink.worst, m.tolerance) << what << ", worst at " << sink.at;
        std::filesystem::remove(path);
    }
}


// White, with a black bar across columns 100 to 299 on rows 1000 to 1002.
bool FaxBar(uint32_t x, uint32_t y) { return y >= 1000 && y < 1003 && x >= 100 && x < 300; }

// A fax page is blank rows, a bit each in the file: they go to the sink as
// the same row again, so that they cost the window's width, not the page's.
// Its strips decoded whole (unit by unit) or, one strip too big for that,
// line by line; the rows pushed so are the pixels the page must show.
TEST_F(TiffReader, TheBlankRowsOfAFaxPageComeAsTheSameAgain) {
    struct Row {
        const char* name;
        uint32_t w, h, rowsPerStrip;
    };
    const Row rows[] = {
        {"strips", 4096, 3000, 64},
        {"one strip too big to hold", 65535, 9000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Made m{"fax", r.w, r.h, PHOTOMETRIC_MINISWHITE, 1, 1, SAMPLEFORMAT_UINT, COMPRESSION_CCITTFAX4, r.rowsPerStrip};
        m.line = [&](uint32_t y, int) {
            // With white as zero a cleared line is blank, and only the bar's pixels are set.
            std::vector<uint8_t> l((r.w + 7) / 8, 0);
            for (uint32_t x = 0; x < r.w; ++x)
                if (FaxBar(x, y)) l[x / 8] |= uint8_t(0x80 >> (x % 8));
            return l;
        };
        const std::string path = Path(m.name);
        ASSERT_TRUE(WriteMade(path, m));
        const OpenFile f(path);
        ASSERT_TRUE(f.Ok());
        // Every row wanted, and each row pushed checked where it differs
        // from white (a 65535-wide page in full would be slow to check).
        struct Sink : CaptureSink {
            Sink() : CaptureSink(64, 50, true) {}
            void Push(const uint8_t* rgb) override {
                // The first 400 columns include the bar, which ends at 299, and some white on both
                // sides. The check stands ahead of the base class call, while `rows` is still this
                // row's own number.
                for (uint32_t x = 0; x < 400; ++x) wrong += rgb[3 * x] != (FaxBar(x, uint32_t(rows)) ? 0 : 255);
                CaptureSink::Push(rgb);
            }
            void PushSame(const uint8_t* rgb) override {
                // A repeated row has to carry the right pixels as well: a reader that reported a
                // changed row as the same again would be caught here.
                for (uint32_t x = 0; x < 400; ++x) wrong += rgb[3 * x] != (FaxBar(x, uint32_t(rows)) ? 0 : 255);
                CaptureSink::PushSame(rgb);
            }
            int wrong = 0;
        } sink;
        ASSERT_TRUE(kTiffReader.Decode(f.File(), 64, 50, sink));
        EXPECT_TRUE(sink.Complete());
        EXPECT_EQ(sink.rows, int(r.h));
        EXPECT_EQ(sink.wrong, 0);
        // Whole: the first row of each strip, the bar's first row and the row after it.
        const int strips = r.rowsPerStrip ? int((r.h + r.rowsPerStrip - 1) / r.rowsPerStrip) : 1;
        // 3000 rows in strips of 64 make 47 strips, so at least 2951 rows must come as repeats;
        // for the single strip it is 8997 of 9000. The bar's second and third rows repeat its
        // first and count as well.
        EXPECT_GE(sink.sames, int(r.h) - strips - 2);
        std::filesystem::remove(path);
    }
}

// A little-endian TIFF of planar 8-bit RGB (or grey and a sample of no
// given meaning), one strip a plane, whose strip tables hold `entries` of
// the entries the planes need.
std::vector<uint8_t> PlanarWithShortTables(uint32_t w, uint32_t h, uint32_t entries, bool greyAndExtra = false) {
    // Lays the file out by hand, since libtiff would write tables of the right length. The pixel
    // data and both full tables are present in any case; `entries` only changes how many the
    // directory admits to.
    std::vector<uint8_t> out;
    const auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const uint32_t spp = greyAndExtra ? 2 : 3;
    // Positions in the file, in the order the parts are written. For 64 x 32 RGB: planes of 2048
    // bytes from 8, tables at 6152, bit depths at 6176 and the directory at 6182. Changing what is
    // written below means changing these too.
    const uint32_t plane = w * h, pixels = 8, tables = pixels + spp * plane, bits = tables + spp * 8;
    const uint32_t ifd = bits + spp * 2;
    out.insert(out.end(), {'I', 'I', 42, 0});
    u32(ifd);
    // The first plane is 200 and the others 60, so a pixel tells which plane a channel was taken
    // from.
    for (uint32_t p = 0; p < spp; ++p) out.insert(out.end(), plane, uint8_t(p == 0 ? 200 : 60));
    for (uint32_t i = 0; i < spp; ++i) u32(pixels + i * plane);  // StripOffsets
    for (uint32_t i = 0; i < spp; ++i) u32(plane);                // StripByteCounts
    for (uint32_t i = 0; i < spp; ++i) u16(8);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag), u16(type), u32(count);
        // Each entry is 12 bytes. A single short occupies the first two bytes of the value field
        // and the rest is padding; anything else is a 32-bit value or the position of the data.
        if (type == 3 && count == 1)
            u16(value), u16(0);
        else
            u32(value);
    };
    // Has to equal the number of entry() calls that follow, the optional one included. The entries
    // are in ascending order of their tags, as TIFF requires.
    u16(greyAndExtra ? 11 : 10);
    entry(256, 3, 1, w);
    entry(257, 3, 1, h);
    entry(258, 3, spp, greyAndExtra ? 8 | 8 << 16 : bits);  // two shorts fit in the entry
    entry(259, 3, 1, 1);
    entry(262, 3, 1, greyAndExtra ? 1 : 2);
    // One 32-bit value fits into the entry itself, so with a single entry the field holds the
    // strip's offset; with more it holds the position of the table. The byte counts further down
    // follow the same rule.
    entry(273, 4, entries, entries == 1 ? pixels : tables);
    entry(277, 3, 1, spp);
    entry(278, 3, 1, h);
    entry(279, 4, entries, entries == 1 ? plane : tables + spp * 4);
    entry(284, 3, 1, 2);
    if (greyAndExtra) entry(338, 3, 1, 0);
    // No further directory follows.
    u32(0);
    return out;
}

// What is not whole or not a kind it converts is refused, with its
// reason, never shown: strip tables short of the planes, samples it does
// not know (24-bit floating point, complex numbers, 16-bit palette indexes).
TEST_F(TiffReader, RefusesWhatItCannotShowWhole) {
    {
        // The complete file first: it proves that the hand-made layout is readable, so the refusal
        // of the next one comes from its short tables.
        const host::gui::PictureFile& whole = Open(PlanarWithShortTables(64, 32, 3));
        CaptureSink sink(64, 32, false);
        EXPECT_TRUE(kTiffReader.Decode(whole, 64, 32, sink));
        EXPECT_EQ(sink.image.At(5, 5)[0], 200);
        EXPECT_EQ(sink.image.At(5, 5)[1], 60);

        // Takes away whatever reason an earlier decode left, so that the one read below belongs to
        // this decode.
        host::gui::TakeDecodeFailure();
        const host::gui::PictureFile& broken = Open(PlanarWithShortTables(64, 32, 1));
        CaptureSink refused(64, 32, false);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(kTiffReader.Decode(broken, 64, 32, refused));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The refusal has to come before Begin, so that the sink is never told of a picture that
        // can't be delivered.
        EXPECT_EQ(refused.begins, 0);
        EXPECT_EQ(host::gui::TakeDecodeFailure(), host::gui::DecodeReason::kBroken);

        // A plane that is not shown may be missing (Pillow writes such).
        const host::gui::PictureFile& greyOnly = Open(PlanarWithShortTables(64, 32, 1, true));
        CaptureSink grey(64, 32, false);
        EXPECT_TRUE(kTiffReader.Decode(greyOnly, 64, 32, grey));
        // Blue comes from the single grey plane. The extra sample's plane has no table entry, but
        // nothing of it is needed for the colour.
        EXPECT_EQ(grey.image.At(5, 5)[2], 200);
    }
    const struct {
        const char* name;
        uint16_t photometric, bps, sampleFormat;
    } kinds[] = {
        {"float24", PHOTOMETRIC_MINISBLACK, 24, SAMPLEFORMAT_IEEEFP},
        {"complex", PHOTOMETRIC_MINISBLACK, 32, SAMPLEFORMAT_COMPLEXIEEEFP},
        {"palette16", PHOTOMETRIC_PALETTE, 16, SAMPLEFORMAT_UINT},
        {"float-cmyk", PHOTOMETRIC_SEPARATED, 32, SAMPLEFORMAT_IEEEFP},
    };
    for (const auto& k : kinds) {
        const uint16_t spp = k.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
        Made m{k.name, 32, 8, k.photometric, k.bps, spp, k.sampleFormat, COMPRESSION_NONE};
        m.tags = [&](TIFF* tif) {
            if (k.photometric != PHOTOMETRIC_PALETTE) return;
            // At 16 bits libtiff takes 65536 entries for each channel; one array of zeros serves
            // all three.
            std::vector<uint16_t> map(65536, 0);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        };
        // A line of the right length for each kind: 96 bytes for 24-bit grey, 512 for four floats
        // a pixel. The content is arbitrary, since the reader is to refuse the kind by its tags.
        m.line = [&](uint32_t, int) { return std::vector<uint8_t>(size_t(32) * spp * k.bps / 8, 0x3C); };
        const std::string path = Path(k.name);
        ASSERT_TRUE(WriteMade(path, m)) << k.name;
        const OpenFile f(path);
        host::gui::TakeDecodeFailure();
        CaptureSink sink(32, 8, false);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(kTiffReader.Decode(f.File(), 32, 8, sink)) << k.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << k.name;
        EXPECT_EQ(sink.begins, 0) << k.name;
        // Unlike the short tables above, these files are intact, so the reason must be that the
        // kind is unsupported and not that the file is broken.
        EXPECT_EQ(host::gui::TakeDecodeFailure(), host::gui::DecodeReason::kUnsupported) << k.name;
        std::filesystem::remove(path);
    }
}


// The units decode apart: in any order, each with any of several handles
// on one file, the rows are those of the reader's own decode in order.
TEST_F(TiffReader, UnitsDecodeApartOnHandlesOfTheirOwn) {
    namespace tiff = host::gui::tiff;
    const Spec specs[] = {
        {"strips", 300, 200},
        {"tiles", 300, 200, PHOTOMETRIC_RGB, 16, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 0, 32},
        {"separate", 300, 200, PHOTOMETRIC_RGB, 8, 1, EXTRASAMPLE_UNASSALPHA, PLANARCONFIG_SEPARATE},
        {"separate-tiles", 300, 200, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_SEPARATE, COMPRESSION_PACKBITS, 0, 48},
    };
    for (const Spec& s : specs) {
        const std::string path = Path(s.name);
        ASSERT_TRUE(Write(path, s)) << s.name;
        const OpenFile f(path);
        // Sized as the picture and without smoothing, so this reference can be compared exactly
        // with the rows put together below.
        CaptureSink whole(int(s.w), int(s.h), false);
        ASSERT_TRUE(kTiffReader.Decode(f.File(), int(s.w), int(s.h), whole)) << s.name;

        tiff::TiffHandle first(f.File());
        tiff::Units u;
        ASSERT_TRUE(tiff::UnitsOf(first, &u)) << s.name;
        // With at least three units each of the three handles gets one to decode.
        ASSERT_GT(u.count, 2u) << s.name;
        std::vector<std::unique_ptr<tiff::TiffHandle>> handles;
        for (int i = 0; i < 3; ++i) handles.push_back(tiff::OpenHandle(f.File()));
        for (const auto& h : handles) ASSERT_TRUE(h) << s.name;
        // Last unit first, the handles in turn.
        std::vector<std::vector<uint8_t>> units(u.count, std::vector<uint8_t>(u.bytes));
        // Counts down from the last unit; testing before the decrement keeps the unsigned index
        // from running below 0. Going backwards means that no unit can lean on a predecessor
        // decoded by the same handle.
        for (unsigned i = u.count; i-- > 0;)
            ASSERT_TRUE(tiff::DecodeUnit(*handles[i % 3], u, i, units[i].data())) << s.name << " unit " << i;
        tiff::RowConverter convert(u.format, u.width);
        Image apart = reader_test::Blank(int(s.w), int(s.h));
        for (unsigned i = 0; i < u.count; ++i)
            for (uint32_t r = 0; r < u.Rows(i); ++r) {
                const uint8_t* row = convert.UnitRow(u, units[i].data(), r);
                // Puts each row where its unit says it belongs, so the order of decoding has no
                // influence on the picture. The row is copied out before the next one is
                // converted.
                std::copy(row, row + size_t(s.w) * 3, apart.At(0, int(u.FirstRow(i) + r)));
            }
        // No tolerance: both ways decode the same data with the same conversion, so any difference
        // means that a unit depended on its order or its handle.
        EXPECT_EQ(reader_test::MaxDifference(apart, whole.image), 0) << s.name;
        std::filesystem::remove(path);
    }
}

}  // namespace
