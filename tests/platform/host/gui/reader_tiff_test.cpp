// The tiff reader against its library's own whole decode.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "reader_harness.h"

namespace {

using host::gui::kTiffReader;
using host::gui::PictureInfo;
using reader_test::CaptureSink;
using reader_test::Image;
using reader_test::OpenFile;

// What a fixture is: its samples come from Sample() below.
struct Spec {
    // Names the fixture's file through Path() and labels failures, so two specs with one name
    // share one file and must not be needed at the same time.
    const char* name;
    // Alpha() divides by w + h - 2, so a fixture with alpha must be larger than 1 x 1.
    uint32_t w, h;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t bps = 8;
    uint16_t extra = 0;  // samples after the colour ones
    // Describes only the first extra sample; Write marks further ones unspecified. The bare 0 in
    // the tables below is EXTRASAMPLE_UNSPECIFIED.
    uint16_t extraKind = EXTRASAMPLE_UNSPECIFIED;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_LZW;
    uint32_t rowsPerStrip = 16;  // 0: one strip for the whole picture
    // When set, rowsPerStrip is not used. TIFF wants tile edges in multiples of 16.
    uint32_t tile = 0;           // the edge of a square tile; 0: strips
    uint16_t orientation = ORIENTATION_TOPLEFT;
    const char* mode = "w";  // "wb": big-endian, "w8": BigTIFF
};

// The count is also the index of the first extra sample, which is how Sample() finds alpha. The
// default covers RGB, YCbCr and LogLuv, each given here as three samples.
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
// An extra sample of unspecified kind is not alpha: "cmyk-extra" has a fifth sample that Sample()
// fills like a colour and that must not affect the picture.
bool HasAlpha(const Spec& s) {
    return s.extra > 0 && (s.extraKind == EXTRASAMPLE_ASSOCALPHA || s.extraKind == EXTRASAMPLE_UNASSALPHA);
}

// Every value once over the picture, different in both directions so that
// any flip shows.
uint32_t Base(uint32_t x, uint32_t y, int sample) {
    // A slope in x and y, an offset per sample, and 40 more on alternate blocks of 8 x 4 pixels,
    // wrapped to 8 bits. Sample 1 at (7, 0) is 35 + 70 = 105; at (8, 0) the next block begins and
    // it is 40 + 70 + 40 = 150.
    return (x * 5 + y * 3 + uint32_t(sample) * 70 + ((x / 8 + y / 4) & 1) * 40) & 255;
}
// A diagonal ramp from 0 at the top left to exactly 255 at the bottom right, so both extremes
// occur. In a 300 x 200 picture x + y = 249 gives 249 * 255 / 498 = 127.
uint32_t Alpha(const Spec& s, uint32_t x, uint32_t y) { return (x + y) * 255 / (s.w + s.h - 2); }

// Sample `sample` of pixel (x, y), in 0 .. 2^bps - 1.
uint32_t Sample(const Spec& s, uint32_t x, uint32_t y, int sample) {
    const int colours = ColourSamples(s);
    // Stretches the 8-bit alpha to the sample's full range: 127 becomes 127 * 65535 / 255 = 32639
    // at 16 bits. Needs bps below 32, since the shift may not be as wide as the type.
    if (sample == colours && HasAlpha(s)) return Alpha(s, x, y) * ((1u << s.bps) - 1) / 255;
    uint32_t v = Base(x, y, sample);
    // Associated alpha means the file stores colours already multiplied. It is done on the 8-bit
    // value, before any widening: 200 under alpha 127 is stored as 99.
    if (s.extraKind == EXTRASAMPLE_ASSOCALPHA && HasAlpha(s) && sample < colours) v = v * Alpha(s, x, y) / 255;
    // Stays 0 to 255 here; Scanline divides it by 255 to make the float.
    if (s.bps == 32) return v;
    // The low byte follows the position rather than repeating the high one, so swapped bytes give
    // another colour: 150 at (8, 0) becomes 150 * 256 + 8 = 38408.
    if (s.bps == 16) return v * 256 + ((x + y) & 255);
    // Keeps the top bits: 150 is 9 at 4 bits and 1 at 1 bit.
    return v >> (8 - s.bps);
}

// The picture's row y as libtiff takes it: every sample (contiguous) or
// only `plane`, packed high bit first, 16-bit samples in this machine's order.
std::vector<uint8_t> Scanline(const Spec& s, uint32_t y, int plane, size_t size) {
    const int spp = SamplesPerPixel(s);
    const bool separate = s.planar == PLANARCONFIG_SEPARATE;
    // At least `size`, the length libtiff will read, and at least what the packed samples fill,
    // rounded up to whole bytes: 300 one-bit pixels take 38. It starts as zeros because the
    // sub-byte case below only sets bits.
    std::vector<uint8_t> line(std::max(size, (size_t(s.w) * size_t(separate ? 1 : spp) * s.bps + 7) / 8), 0);
    // Runs on through the whole row, so samples under 8 bits share bytes across pixel borders.
    size_t bit = 0;
    for (uint32_t x = 0; x < s.w; ++x) {
        // Separate planes give one sample a pixel, the plane's own; contiguous rows give them all
        // in order.
        for (int k = separate ? plane : 0; k < (separate ? plane + 1 : spp); ++k) {
            const uint32_t v = Sample(s, x, y, k);
            if (s.bps == 32) {  // LogLuv's XYZ
                const float f = float(v) / 255.0f;
                // Copied bytewise, since the byte buffer holds no float objects to assign to.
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
                // From the sample's highest bit down, into the byte from its highest free bit
                // down. The 4-bit value 9 (1001) at bit 4 sets 0x08 and 0x01 and leaves the upper
                // half to the pixel before.
                for (int b = s.bps - 1; b >= 0; --b, ++bit)
                    if (v >> b & 1) line[bit / 8] |= uint8_t(0x80 >> (bit % 8));
            }
        }
    }
    return line;
}

// A result other than 0 tells libtiff the message is dealt with, so it does not go on to the
// process-wide handler that prints it.
int Silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The handlers belong to this one handle and the process-wide ones stay as they were. That matters
// for the checks in TiffReader::Decode and Probe: the reader has to be silent by its own doing.
// libtiff takes over the options while opening, so they can be freed at once. Null on failure;
// otherwise the caller closes the handle.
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
    TIFF* tif = OpenSilently(path, s.mode);
    if (!tif) return false;
    const int spp = SamplesPerPixel(s);
    // The fields come before any pixel, as libtiff fixes the layout with the first write. Their
    // order counts too: the colour map's length is taken from the bits per sample, the extra
    // samples are checked against the samples per pixel, and the JPEG and LogLuv settings exist
    // only once the compression has brought in its codec.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    if (s.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    // The file holds packed LogLuv, but the codec is told to take float XYZ from us and encode it.
    // That is why such a spec has 32 bits a sample and Scanline writes floats.
    if (s.photometric == PHOTOMETRIC_LOGLUV) {
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    }
    // Not kept in the file: set again when the directory is read back.
    const auto codecFields = [&] {
        if (s.photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
            // With this mode libtiff also sizes scanlines for full RGB, 3 bytes a pixel, instead
            // of for subsampled YCbCr, which is what Scanline delivers.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // we give RGB, libjpeg converts
        }
    };
    codecFields();
    if (s.extra > 0) {
        // One kind for each extra sample, as libtiff reads s.extra of them from the array.
        std::vector<uint16_t> kinds(s.extra, EXTRASAMPLE_UNSPECIFIED);
        kinds[0] = s.extraKind;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, s.extra, kinds.data());
    }
    std::vector<uint16_t> map[3];
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads 2^bps entries from each of the three arrays, so they must have exactly one
        // for every index.
        for (auto& m : map) m.resize(size_t(1) << s.bps);
        for (size_t i = 0; i < map[0].size(); ++i) {
            // Spreads the indices over 0 to 255. At 4 bits index 3 gives 3 * 255 / 15 = 51, so red
            // is 0x33CC, green 0xCC33 and blue, from 51 * 37 = 1887 wrapped to 95, 0x5F5A.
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
        // 200 rows in strips of 16 make 12 full strips and a last one of 8 rows, so the short last
        // strip is covered as well.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : s.h);
    }
    // The directory with room for the strip offsets, written now.
    bool ok = !directoryFirst || (TIFFDeferStrileArrayWriting(tif) && TIFFWriteCheck(tif, s.tile != 0, "fixture") &&
                                  TIFFWriteDirectory(tif) && TIFFSetDirectory(tif, 0));
    if (directoryFirst) codecFields();
    // Separate planes are written one after the other, each with its own strips or tiles;
    // contiguous data counts as a single plane.
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? spp : 1;
    if (s.tile) {
        // Bytes from one pixel to the next inside a tile: 6 for contiguous 16-bit RGB, 1 for a
        // separate 8-bit plane. Tiled fixtures therefore need samples of whole bytes.
        const size_t pixel = size_t(s.bps / 8) * size_t(planes == 1 ? spp : 1);
        const size_t scan = size_t(s.w) * pixel;
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        // One row of tiles' worth of full picture rows, made once and then cut into each tile
        // across.
        std::vector<std::vector<uint8_t>> band(s.tile);
        // `rows` is compared with a tile's top row, so rows = 1 still writes the whole first row
        // of tiles and nothing below it.
        for (int p = 0; p < planes && ok; ++p)
            for (uint32_t ty = 0; ty < s.h && ty < rows && ok; ty += s.tile) {
                // Tiles are stored whole, so rows past the picture's bottom are filled with zeros:
                // with 200 rows and tiles of 64, the band at 192 has 8 real rows and 56 of
                // padding.
                for (uint32_t r = 0; r < s.tile; ++r)
                    band[r] = ty + r < s.h ? Scanline(s, ty + r, p, scan) : std::vector<uint8_t>(scan, 0);
                for (uint32_t tx = 0; tx < s.w && ok; tx += s.tile) {
                    // The last tile across is narrower, and without clearing it would keep the
                    // right part of its neighbour as padding.
                    std::fill(tile.begin(), tile.end(), 0);
                    // Bytes of a tile row that lie inside the picture: for 300 pixels, tiles of 64
                    // and tx = 256 that is 44 pixels, or 132 bytes of 8-bit RGB.
                    const size_t n = std::min<size_t>(s.tile, s.w - tx) * pixel;
                    for (uint32_t r = 0; r < s.tile; ++r)
                        std::memcpy(&tile[r * s.tile * pixel], &band[r][tx * pixel], n);
                    ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(p)) >= 0;
                }
            }
    } else {
        // Asked only now, because the answer depends on the fields set above, the JPEG colour mode
        // among them.
        const size_t scan = size_t(TIFFScanlineSize(tif));
        // Plane by plane and top down: compressed strips can only be written in sequence, not row
        // by row at random.
        for (int p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < s.h && y < rows && ok; ++y)
                ok = TIFFWriteScanline(tif, Scanline(s, y, p, scan).data(), y, uint16_t(p)) >= 0;
    }
    // The last strip may still sit in libtiff's buffer. It has to be flushed first, so that its
    // offset and length are known when the arrays go into the room kept for them in the directory.
    if (directoryFirst) ok = ok && TIFFFlushData(tif) && TIFFForceStrileArrayWriting(tif);
    // Reached after a failed write too, so the handle never leaks. Without directoryFirst it is
    // the close that writes the directory, behind the pixels.
    TIFFClose(tif);
    return ok;
}

// A copy of a stripped fixture whose strip `cut` holds only the first half
// of its compressed data, the rest as they are; the directory says so.
bool CopyCutStrip(const std::string& from, const std::string& to, uint32_t cut) {
    TIFF* in = OpenSilently(from, "r");
    TIFF* out = OpenSilently(to, "w");
    // From here on each step runs only while ok holds, so a file that did not open is never used,
    // and the one that did is still closed below.
    bool ok = in && out;
    // TIFFGetField stores through a pointer of the tag's own type, so the 32-bit tags and the
    // 16-bit ones need a loop each.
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
    // Absent for pictures without subsampling, which is no failure: ok is left alone.
    if (ok && TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &h, &v)) TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, h, v);
    uint32_t n = 0;
    void* tables = nullptr;
    // JPEG strips can leave their quantisation and Huffman tables to this tag, and would then not
    // decode without it. The pointer belongs to `in`, which has to stay open until the field is
    // set.
    if (ok && TIFFGetField(in, TIFFTAG_JPEGTABLES, &n, &tables)) TIFFSetField(out, TIFFTAG_JPEGTABLES, n, tables);
    // Strips are copied as compressed bytes, never decoded. The byte count written for the cut one
    // is its halved length, so the directory agrees with the file and only decoding can find that
    // rows are missing.
    for (uint32_t strip = 0; ok && strip < TIFFNumberOfStrips(in); ++strip) {
        std::vector<uint8_t> raw(size_t(TIFFGetStrileByteCount(in, strip)));
        ok = TIFFReadRawStrip(in, strip, raw.data(), tmsize_t(raw.size())) == tmsize_t(raw.size()) &&
             TIFFWriteRawStrip(out, strip, raw.data(), tmsize_t(strip == cut ? raw.size() / 2 : raw.size())) >= 0;
    }
    // Closing `out` is also what writes its directory.
    if (in) TIFFClose(in);
    if (out) TIFFClose(out);
    return ok;
}

// The picture as the samples say, laid over black: for the kinds whose
// colour is the sample itself (8-bit RGB and grey).
Image Expected(const Spec& s) {
    Image img = reader_test::Blank(int(s.w), int(s.h));
    uint8_t* out = img.rgb.data();
    for (uint32_t y = 0; y < s.h; ++y)
        for (uint32_t x = 0; x < s.w; ++x, out += 3)
            for (int c = 0; c < 3; ++c) {
                // Grey has one colour sample, shown in all three channels.
                uint32_t v = Sample(s, x, y, ColourSamples(s) == 1 ? 0 : c);
                // Inverted before the alpha step, since alpha applies to the colour and not to the
                // stored value: 30 becomes 225.
                if (s.photometric == PHOTOMETRIC_MINISWHITE) v = 255 - v;
                // Only for unassociated alpha: Sample has already multiplied associated colours,
                // and doing it twice would darken them. 200 under alpha 127 gives (25400 + 127) /
                // 255 = 100.
                if (s.extraKind == EXTRASAMPLE_UNASSALPHA && HasAlpha(s)) v = (v * Alpha(s, x, y) + 127) / 255;
                out[c] = uint8_t(v);
            }
    return img;
}

// libtiff's own reading of the whole file, top row first, laid over black:
// its colour comes multiplied by alpha, but for contiguous grey with
// unassociated alpha.
Image LibtiffDecode(const std::string& path, const Spec& s) {
    // Handed back untouched when the file cannot be opened or read; the caller notices by its
    // width.
    Image img;
    TIFF* tif = OpenSilently(path, "r");
    if (!tif) return img;
    // One packed 32-bit RGBA value a pixel, so a 4000 x 3000 fixture takes 48 MB here, on top of
    // what libtiff uses.
    std::vector<uint32_t> raster(size_t(s.w) * s.h);
    // The last argument stops at the first error, so a half-read picture never passes for the
    // reference. The orientation is given because libtiff's default puts the bottom row first.
    if (TIFFReadRGBAImageOriented(tif, s.w, s.h, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        const bool multiply = ColourSamples(s) == 1 && s.photometric != PHOTOMETRIC_PALETTE &&
                              s.planar == PLANARCONFIG_CONTIG &&
                              s.extraKind == EXTRASAMPLE_UNASSALPHA && HasAlpha(s);
        img = reader_test::Blank(int(s.w), int(s.h));
        for (size_t i = 0; i < raster.size(); ++i) {
            // With a = 255 the lines below change nothing: (200 * 255 + 127) / 255 is 200 again.
            const uint32_t v = raster[i], a = multiply ? TIFFGetA(v) : 255;
            img.rgb[i * 3] = uint8_t((TIFFGetR(v) * a + 127) / 255);
            img.rgb[i * 3 + 1] = uint8_t((TIFFGetG(v) * a + 127) / 255);
            img.rgb[i * 3 + 2] = uint8_t((TIFFGetB(v) * a + 127) / 255);
        }
    }
    TIFFClose(tif);
    return img;
}

// Its two helpers open the file afresh for each call and check that the reader wrote nothing to
// stderr, so every test that goes through them tests silence along with its own subject.
class TiffReader : public reader_test::ReaderTest {
protected:
    std::string Path(const std::string& name) const { return dir_.Path(name + ".tif"); }

    // Decodes the file through a sink of destW x destH; false when Decode
    // did, or printed anything.
    static bool Decode(const std::string& path, CaptureSink& sink, int wantW, int wantH) {
        // Has to outlive the call below, which works on the file it holds.
        const OpenFile f(path);
        if (!f.Ok()) return false;
        // gtest allows one capture of stderr at a time, so each start must be matched by the Get
        // below before the next call.
        testing::internal::CaptureStderr();
        const bool ok = kTiffReader.Decode(f.File(), wantW, wantH, sink);
        // Output fails the test through this check; the value returned is Decode's own.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return ok;
    }
    // Works as Decode does, with a fresh open and the same check for silence.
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
    // The heads contain zero bytes, so their length is given apart. A match needs the byte order
    // mark, then 42 ('*', classic) or 43 ('+', BigTIFF) in that same byte order: "II" with a
    // big-endian 42 is refused, and so is a head of only 3 bytes.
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
    struct Row {
        Spec spec;
        int destW = 160, destH = 125;
        bool smooth = true;
        bool plain = false;  // its colour is the sample itself: compared with the samples too
    };
    // Neither side divides evenly: strips of 16 leave 8 rows, tiles of 64 leave a column of 44
    // pixels, and the scale to 160 x 125 is 1.875 by 1.6.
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
        // Each too big to convert as one chunk within the budget: read by
        // scanlines.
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
    // The JPEG codec is a build option of libtiff, so its row is added only where the codec is
    // there.
    if (TIFFIsCODECConfigured(COMPRESSION_JPEG))
        rows.push_back({{"jpeg-ycbcr", W, H, PHOTOMETRIC_YCBCR, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_JPEG}});
    else
        std::cout << "libtiff has no JPEG codec: no JPEG row\n";
    // 16-bit samples, as 8-bit ones would look the same in either byte order.
    for (const char* mode : {"wb", "w8"}) {
        Row r{{mode[1] == 'b' ? "big-endian-rgb16" : "bigtiff-rgb16", W, H, PHOTOMETRIC_RGB, 16}};
        r.spec.mode = mode;
        rows.push_back(r);
    }
    // Target and picture have the same size and nearest sampling is used, so each pixel is
    // compared with its own source and a flip cannot hide in the scaling.
    for (uint16_t o = 1; o <= 8; ++o) {
        Row r{{"orientation", 120, 90}, 120, 90, false, true};
        r.spec.orientation = o;
        rows.push_back(r);
    }
    // One value that only turns the picture (3) and one that also swaps its axes (7), for the
    // tiled and the separate layout.
    for (uint16_t o : std::initializer_list<uint16_t>{ORIENTATION_BOTRIGHT, ORIENTATION_RIGHTBOT}) {
        Row tiled{{"orientation-tiled", 120, 90, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 32},
                  120, 90, false, true};
        Row separate{{"orientation-separate", 120, 90, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_SEPARATE}, 120, 90,
                     false, true};
        tiled.spec.orientation = separate.spec.orientation = o;
        rows.push_back(tiled);
        rows.push_back(separate);
    }

    for (const Row& r : rows) {
        const Spec& s = r.spec;
        // The orientation is part of the label because eight rows share one name.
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
        // Counts source rows, not target rows: all 200 must arrive even for a target 125 high.
        EXPECT_EQ(sink.rows, int(s.h)) << what;
        EXPECT_TRUE(sink.Complete()) << what;

        // libtiff's own orientation would turn the picture: it is compared
        // where there is none.
        if (s.orientation == ORIENTATION_TOPLEFT) {
            // One step of difference per channel is allowed for rounding, as alpha and scaling are
            // worked out on two separate ways.
            const Image whole = LibtiffDecode(path, s);
            ASSERT_EQ(whole.width, int(s.w)) << what;
            EXPECT_LE(reader_test::MaxDifference(sink.image, reader_test::Scale(whole, r.destW, r.destH, r.smooth)),
                      1)
                << what;
        }
        // A second reference that does not pass through libtiff's decoder, so a mistake the reader
        // shares with LibtiffDecode still shows.
        if (r.plain) {
            EXPECT_LE(
                reader_test::MaxDifference(sink.image, reader_test::Scale(Expected(s), r.destW, r.destH, r.smooth)),
                1)
                << what;
        }
        // Frees the name for the next row, and the disk from the large fixtures.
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
        // Built from the samples, since LibtiffDecode relies on the very interface that refuses
        // these files.
        Image want;
        want.width = int(W);
        want.height = int(H);
        want.rgb.resize(size_t(W) * H * 3);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                // The high byte of each 16-bit ink is what counts. With black at 150, k is 105; an
                // ink of 55 then leaves 105 * 200 / 255 = 82.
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

TEST_F(TiffReader, RefusesBrokenFiles) {
    // Strips of 16 rows, so there is a third one for CutStrip to shorten.
    const Spec strips{"strips", 300, 200};
    const Spec tiles{"tiles", 300, 200, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 0,
                     64};
    const Spec oneStrip{"one-strip", 300, 200, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0};
    // Read by scanlines. (Garbage in the middle of a deflate stream read so
    // often decodes as some data, and zlib's check sum at the end of the
    // stream is not reached: only its end is checked there.)
    const Spec bigOneStrip{"big-one-strip", 4000, 3000, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG,
                           COMPRESSION_ADOBE_DEFLATE, 0};
    const Spec bigOneStripLzw{"big-one-strip-lzw", 4000, 3000, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG,
                              COMPRESSION_LZW, 0};
    // The pixels claimed would take 65535 * 65535 * 3 bytes, nearly 13 GB, while the file is
    // written with a single row.
    const Spec huge{"huge", 65535, 65535};
    const Spec hugeOneStrip{"huge-one-strip", 65535, 65535, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG,
                            COMPRESSION_LZW, 0};
    const Spec hugeTiles{"huge-tiles", 65535, 65535, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG,
                         COMPRESSION_ADOBE_DEFLATE, 0, 256};
    // Within the budget only by scanlines, which do not take 16 bits.
    const Spec jpeg{"jpeg", 300, 200, PHOTOMETRIC_YCBCR, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, 200};
    // Still 8 bits a sample: it differs from `jpeg` in having 16-row strips, where the other has
    // all 200 rows in one and so no third strip to cut.
    const Spec jpeg16{"jpeg-strips", 300, 200, PHOTOMETRIC_YCBCR, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_JPEG};
    // One pixel wider than the 65535 that `huge` still probes with. The file itself is whole, so
    // the size alone must be the reason to refuse.
    const Spec tooWide{"too-wide", 65536, 2};
    // The value is printed as a number in the failure label, so the order here is the key to
    // reading it.
    enum Damage {
        Truncate,       // the file ends half way
        Scramble,       // the second quarter of the file is garbage
        GarbageHeader,  // a TIFF header, then garbage
        Rows,           // the file holds only the first rows of what its directory claims
        CutStrip,       // the third strip ends half way: the directory says so
        None,
    };
    // Probe needs only the directory, so `probes` depends on whether that survives. A truncated
    // file loses it when it lies behind the pixels and keeps it with directoryFirst. Scramble
    // spares both the start and the second half, which is why `jpeg` can have its directory at the
    // end. `spec` is a reference to the constants above.
    const struct {
        const Spec& spec;
        Damage damage;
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
        ASSERT_TRUE(Write(path, r.spec, r.damage == Rows ? 1 : UINT32_MAX, r.directoryFirst)) << what;
        if (r.damage == CutStrip) {
            // Goes to a second file, as source and copy are open together, and then takes the
            // first one's place. Strips count from 0, so 2 is rows 32 to 47.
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
            // Garbage by formula, so each run damages the file alike and a failure can be
            // repeated.
            for (size_t i = bytes.size() / 4; i < bytes.size() / 2; ++i) bytes[i] = char(i * 131 + 7);
        } else if (r.damage == GarbageHeader) {
            // The first 8 bytes are the classic header, with the byte order, the version and the
            // directory's offset. They stay, so the file still looks like a TIFF, but the offset
            // leads to garbage.
            for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = char(i * 131 + 7);
        }
        {
            // Opened with trunc, or a shortened file would keep its old tail.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        PictureInfo info;
        EXPECT_EQ(Probe(path, &info), r.probes) << what;
        CaptureSink sink(160, 125, true);
        EXPECT_FALSE(Decode(path, sink, 160, 125)) << what;
        std::filesystem::remove(path);
    }
}

TEST_F(TiffReader, StopsWhenCancelled) {
    // One spec for each way of reading: strips converted as chunks, and a single strip too large
    // for that, read by scanlines.
    const Spec specs[] = {
        {"chunks", 300, 200},
        {"scanlines", 4000, 3000, PHOTOMETRIC_RGB, 8, 0, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0},
    };
    for (const Spec& s : specs) {
        const std::string path = Path(s.name);
        ASSERT_TRUE(Write(path, s)) << s.name;
        // Breaks off after 5 rows, which is inside the first 16-row strip. The exact count below
        // means the reader must heed the break between the rows of a chunk it has already decoded,
        // not just between chunks.
        CaptureSink sink(160, 125, true, 5);
        EXPECT_FALSE(Decode(path, sink, 160, 125)) << s.name;
        EXPECT_EQ(sink.rows, 5) << s.name;
        std::filesystem::remove(path);
    }
}

// Pictures of 8000 x 8000 (192 MB of RGB) decode in a child that may map
// only 96 MiB more than it has; directories that claim far more than the
// file holds fail there, before they allocate.
TEST_F(TiffReader, BigPicturesDecodeWithinTheBudget) {
    // The first three hold all their pixels in the three layouts and must come out complete. The
    // last three hold only the first row, or first row of tiles, of what they claim.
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
        // The fixture is written here, outside the limit; only the decoding is confined.
        ASSERT_TRUE(Write(path, s, r.rows)) << s.name;
        const OpenFile f(path);
        // The limit is 96 * 2^20 = 100663296 bytes, about half of the 192 MB of decoded RGB, so
        // holding the whole picture cannot succeed. The cast comes before the shift to keep the
        // sum in rlim_t.
        const int code = reader_test::DecodeLimited(kTiffReader, f.File(), rlim_t(96) << 20,
                                                    [&](bool decoded, const CaptureSink& sink) {
                                                        // Rows are asked for only after a successful decode;
                                                        // a refused picture may have delivered some before
                                                        // it failed.
                                                        return decoded == r.decodes && (!decoded || sink.Complete());
                                                    });
        // Out of memory has a code of its own, so a refusal that came merely from a failed
        // allocation does not pass for the expected one.
        EXPECT_EQ(code, 0) << s.name << " 1: decoded or not unlike expected, or rows missing; 2: no limit; "
                           << "3: out of memory; -1: killed";
        std::filesystem::remove(path);
    }
}

}  // namespace
