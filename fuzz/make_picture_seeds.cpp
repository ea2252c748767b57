// Writes the seed corpus of the picture fuzz targets: small ILBM files of
// every kind the reader knows, whole and cut, small pictures of the
// formats whose headers the probe reads, HEIF and AVIF ones for the
// streaming readers, BMP and TGA files of every layout their readers of
// our own take, and TIFFs of the kinds of sample the TIFF reader converts.
//   make_picture_seeds DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tiffio.h>

#include "picture_writers.h"
#include "raster_fixtures.h"

using pictures::Ilbm;

namespace {

// A small TIFF of one kind of sample: 12 x 10, strips of 4 rows or tiles of
// 16 x 16, every sample byte from a pattern; false if libtiff would not.
struct TiffSeed {
    const char* name;
    uint16_t photometric, bps, spp, sampleFormat, compression, planar;
    uint32_t tile;
};
// The tags are set before libtiff is asked for buffer sizes, because TIFFTileSize and
// TIFFScanlineSize work from the tags set so far. A tile of 0 selects strips. The file is closed
// on success and on failure.
bool WriteTiffSeed(const std::string& path, const TiffSeed& k) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    const uint32_t w = 12, h = 10;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.spp);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, k.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, k.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, k.planar);
    // Four pixels share one Cb and one Cr, so 12 pixels take 12 * 1.5 = 18 bytes a row. This has
    // to be set before the scanline size is asked for.
    if (k.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    if (k.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    // Samples that the colour alone takes. What spp has beyond that must be declared: RGBA has 4
    // samples against 3 colours. One extra is declared whatever the difference, so a kind may have
    // at most one more sample than colours.
    const uint16_t colours = k.photometric == PHOTOMETRIC_RGB || k.photometric == PHOTOMETRIC_CIELAB ||
                                     k.photometric == PHOTOMETRIC_ICCLAB || k.photometric == PHOTOMETRIC_YCBCR
                                 ? 3
                             : k.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                      : 1;
    if (k.spp > colours) {
        const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    // libtiff reads 1 << bps entries through each of the three pointers, so the 2-bit palette
    // needs 4. Above 8 bits the table has only 2 entries, so palette kinds must keep to 8 bits or
    // fewer.
    std::vector<uint16_t> map(size_t(1) << (k.bps <= 8 ? k.bps : 1));
    for (size_t i = 0; i < map.size(); ++i) map[i] = uint16_t(i * 0x3F1Du);
    if (k.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    // For the strip branch, which writes scanlines plane by plane. The tile branch needs no such
    // loop, as TIFFNumberOfTiles counts the tiles of every plane: 12 x 10 fits one tile, so
    // separate RGBA has 4.
    const int planes = k.planar == PLANARCONFIG_SEPARATE ? k.spp : 1;
    bool ok = true;
    if (k.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, k.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, k.tile);
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        for (size_t i = 0; i < tile.size(); ++i) tile[i] = uint8_t(i * 37 + i / 7);
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif) && ok; ++t) ok = TIFFWriteEncodedTile(tif, t, tile.data(), tmsize_t(tile.size())) >= 0;
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
        std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
        for (int p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < h && ok; ++y) {
                // Row and plane enter the pattern, so the line is refilled before each write: byte
                // 0 is 0 in row 0, 11 in row 1 and 99 in row 9.
                for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t(i * 37 + y * 11 + uint32_t(p) * 5);
                ok = TIFFWriteScanline(tif, line.data(), y, uint16_t(p)) >= 0;
            }
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace

// DIR has to exist, as std::ofstream creates no directories. The first writer that reports failure
// ends the run with 1 and leaves the earlier seeds in place; a wrong command line gives 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_picture_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Members of Ilbm are given by position, so setting a late one means spelling out all those
    // before it; the ones left off the end keep their defaults.
    const struct {
        const char* name;
        Ilbm kind;
    } kinds[] = {
        {"planes1", {Ilbm::Planes, 1}},
        {"planes5-packed", {Ilbm::Planes, 5, true}},
        {"planes8", {Ilbm::Planes, 8}},
        {"halfbrite", {Ilbm::HalfBrite}},
        {"ham6", {Ilbm::Ham6}},
        {"ham8-packed", {Ilbm::Ham8, 0, true}},
        {"deep24-packed", {Ilbm::Deep24, 0, true}},
        {"deep32", {Ilbm::Deep32}},
        {"dcol-packed", {Ilbm::DirectColour, 0, true}},
        {"pbm", {Ilbm::Chunky, 8}},
        {"pbm-packed", {Ilbm::Chunky, 8, true}},
        {"mask-packed", {Ilbm::Planes, 3, true, 1}},
        {"transparent", {Ilbm::Planes, 2, false, 2}},
        {"short-cmap", {Ilbm::Planes, 2, false, 0, 10}},
        {"short-body", {Ilbm::Planes, 2, true, 0, -1, false, 5}},
        {"sham", {Ilbm::Sham, 4}},
        {"sham-ham6-packed", {Ilbm::Sham, 6, true}},
        {"sham-laced", {Ilbm::Sham, 5, false, 0, -1, false, 0, true}},
        {"ctbl", {Ilbm::Ctbl, 5}},
        {"pchg-small", {Ilbm::PchgSmall, 5}},
        {"pchg-small-ham6", {Ilbm::PchgSmall, 6, true}},
        {"pchg-big", {Ilbm::PchgBig, 8, true}},
        {"pchg-cut", {Ilbm::PchgBig, 4, false, 0, -1, false, 0, false, 40}},
        {"pchg-halfbrite", {Ilbm::PchgSmall, 6, false, 0, -1, false, 0, false, -1, 0, true}},
        {"pchg-above", {Ilbm::PchgSmall, 5, false, 0, -1, false, 0, false, -1, 0, false, true}},
    };
    for (const auto& k : kinds) {
        const std::string file = pictures::IlbmFile(k.kind, 13, 7);
        std::ofstream(dir + "/" + k.name + ".iff", std::ios::binary) << file;
        // The cut copy keeps the first two thirds, rounded down: 100 bytes leave 66. Lengths in
        // the kept headers still announce the whole file, so a reader meets the end of the data
        // early.
        std::ofstream(dir + "/" + k.name + "-cut.iff", std::ios::binary) << file.substr(0, file.size() * 2 / 3);
    }
    for (const char* format : {"jpeg", "png", "gif", "bmp", "pnm", "webp", "tiff"}) {
        if (!pictures::Write(format, dir + "/q." + format, 9, 5)) {
            std::fprintf(stderr, "make_picture_seeds: cannot write %s\n", format);
            return 1;
        }
    }
    // BMP: headers, palettes, masks and RLE; TGA: every image type, colour
    // map and origin. Each whole and cut.
    const auto save = [&dir](const std::string& name, const std::string& file) {
        std::ofstream(dir + "/" + name, std::ios::binary) << file;
        std::ofstream(dir + "/cut-" + name, std::ios::binary) << file.substr(0, file.size() * 2 / 3);
    };
    const auto pattern = [](int w, int h, uint32_t modulo) {
        // Values step by 7, with one more at each new row: for 7 x 5, value 1 is 7, value 7 is 50
        // and the last is 242. A modulo of 16 turns that 50 into 2, which keeps palette indexes in
        // range. The modulo must not be 0.
        std::vector<uint32_t> p;
        for (int i = 0; i < w * h; ++i) p.push_back(uint32_t(i * 7 + i / w) % modulo);
        return p;
    };
    raster_fixtures::Bmp bmp;
    // This one object serves all the BMP seeds and a setting stays until it is changed, so each
    // group below has to reset what the one before it left behind.
    bmp.width = 7, bmp.height = 5;
    for (uint32_t size : {12u, 16u, 40u, 64u, 124u})
        for (int bits : {1, 2, 4, 8}) {
            bmp.headerSize = size, bmp.bits = bits;
            bmp.palette = pattern(1 << bits, 1, 0xFFFFFF);
            bmp.pixels = pattern(7, 5, 1u << bits);
            bmp.gap = size == 40 ? 5 : 0;
            save("pal" + std::to_string(bits) + "-" + std::to_string(size) + ".bmp", raster_fixtures::File(bmp));
        }
    bmp.headerSize = 40, bmp.bits = 8, bmp.gap = 0, bmp.palette = pattern(16, 1, 0xFFFFFF);
    bmp.compression = 1;
    // The length is passed because the stream contains zero bytes: without it the string would end
    // at the first one, after 2 of its 20 bytes.
    bmp.rle = std::string("\x03\x01\x00\x03\x02\x03\x02\x00\x00\x00\x02\x04\x00\x02\x02\x01\x00\x00\x00\x01", 20);
    save("rle8.bmp", raster_fixtures::File(bmp));
    bmp.topDown = true;
    save("rle8-topdown.bmp", raster_fixtures::File(bmp));
    // topDown goes back to false here, or rle4.bmp and all the later BMPs would be top-down as
    // well.
    bmp.topDown = false, bmp.bits = 4, bmp.compression = 2;
    bmp.rle = std::string("\x05\x12\x00\x03\x34\x50\x00\x00\x00\x02\x03\x00\x03\x56\x00\x01", 16);
    save("rle4.bmp", raster_fixtures::File(bmp));
    bmp.rle.clear(), bmp.palette.clear();
    // Masks go red, green, blue, alpha; the kinds with compression 0 have none. They cover
    // channels of unequal width (5, 6 and 5 bits for 565; 10, 10, 10 and 2 for 1010102) and one
    // with no bits, the blue of 880.
    const struct {
        const char* name;
        uint32_t size;
        int bits;
        uint32_t compression;
        std::vector<uint32_t> masks;
    } fields[] = {
        {"rgb16-555", 40, 16, 0, {}},
        {"rgb16-565", 40, 16, 3, {0xF800, 0x07E0, 0x001F}},
        {"rgba16-4444", 56, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {"rgb16-880", 56, 16, 3, {0xFF00, 0x00FF, 0}},
        {"rgb24", 40, 24, 0, {}},
        {"rgb32", 40, 32, 0, {}},
        {"rgba32-v5", 124, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
        {"rgba32-1010102", 108, 32, 3, {0x3FF00000, 0x000FFC00, 0x3FF, 0xC0000000}},
        {"rgba32-alphafields", 40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    };
    for (const auto& f : fields) {
        bmp.headerSize = f.size, bmp.bits = f.bits, bmp.compression = f.compression, bmp.masks = f.masks;
        bmp.pixels = pattern(7, 5, f.bits == 16 ? 0x10000 : 0xFFFFFFFF);
        save(std::string(f.name) + ".bmp", raster_fixtures::File(bmp));
    }
    // Types 9, 10 and 11 are the run-length coded forms of 1, 2 and 3, so mapped, true colour and
    // grey pictures each come up both ways. A mapBits of 0 means no colour map.
    const struct {
        const char* name;
        int type, depth, alphaBits, mapBits;
    } tgas[] = {
        {"map8-16", 1, 8, 0, 16}, {"map8-24", 9, 8, 0, 24}, {"map16-32", 1, 16, 8, 32}, {"true15", 2, 15, 0, 0},
        {"true16", 10, 16, 1, 0}, {"true24", 2, 24, 0, 0},  {"true32", 10, 32, 8, 0},   {"grey8", 3, 8, 0, 0},
        {"grey16", 11, 16, 8, 0},
    };
    for (const auto& k : tgas)
        for (int origin = 0; origin < 4; ++origin) {
            raster_fixtures::Tga t;
            t.type = k.type, t.width = 7, t.height = 5, t.depth = k.depth, t.alphaBits = k.alphaBits;
            // The two bits of origin give the four corners: 1 sets topDown, 2 sets rightToLeft, 3
            // sets both. Only origin 0 carries an id, so each kind comes with and without one.
            t.topDown = origin & 1, t.rightToLeft = origin & 2, t.id = origin ? "" : "seed";
            // A map of 9 entries starting at 2 covers indexes 2 to 10, while the pixels are taken
            // modulo 12, so some point outside it: pixel 12 is (84 + 1) % 12 = 1.
            t.mapBits = k.mapBits, t.mapFirst = k.mapBits ? 2 : 0;
            if (k.mapBits) t.map = pattern(9, 1, 0xFFFFFFFF);
            // Runs of equal pixels and stretches of different ones.
            t.pixels = pattern(7, 5, k.mapBits ? 12 : 1u << std::min(k.depth, 24));
            // Each fifth pixel is overwritten with the one after it, which leaves pairs among
            // differing pixels: in 8-bit grey 0, 7, 14, 21 becomes 7, 7, 14, 21. The bound leaves
            // a last pixel without a successor as it is.
            for (size_t i = 0; i < t.pixels.size(); i += 5) t.pixels[i] = t.pixels[i + 1 < t.pixels.size() ? i + 1 : i];
            save(std::string(k.name) + "-" + std::to_string(origin) + ".tga", raster_fixtures::File(t));
        }
    // Each codec named here must be built into libtiff: without zlib, for one, the Adobe deflate
    // row cannot be written and the run ends with 1.
    const TiffSeed tiffs[] = {
        {"fp16-rgb", PHOTOMETRIC_RGB, 16, 3, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0},
        {"fp32-grey", PHOTOMETRIC_MINISBLACK, 32, 1, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0},
        {"int16-grey", PHOTOMETRIC_MINISWHITE, 16, 1, SAMPLEFORMAT_INT, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0},
        {"lab8", PHOTOMETRIC_CIELAB, 8, 3, SAMPLEFORMAT_UINT, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0},
        {"icclab16", PHOTOMETRIC_ICCLAB, 16, 3, SAMPLEFORMAT_UINT, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0},
        {"ycbcr22", PHOTOMETRIC_YCBCR, 8, 3, SAMPLEFORMAT_UINT, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0},
        {"palette2", PHOTOMETRIC_PALETTE, 2, 1, SAMPLEFORMAT_UINT, COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG, 0},
        {"rgba-separate-tiles", PHOTOMETRIC_RGB, 8, 4, SAMPLEFORMAT_UINT, COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 16},
        {"grey1-tiles", PHOTOMETRIC_MINISBLACK, 1, 1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 16},
        {"g4", PHOTOMETRIC_MINISWHITE, 1, 1, SAMPLEFORMAT_UINT, COMPRESSION_CCITTFAX4, PLANARCONFIG_CONTIG, 0},
        {"cmyk16", PHOTOMETRIC_SEPARATED, 16, 4, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0},
        {"grey12", PHOTOMETRIC_MINISBLACK, 12, 1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0},
    };
    for (const auto& k : tiffs) {
        const std::string path = dir + "/" + k.name + ".tif";
        if (!WriteTiffSeed(path, k)) {
            std::fprintf(stderr, "make_picture_seeds: cannot write %s\n", k.name);
            return 1;
        }
        // libtiff wrote the file itself, so its bytes are read back for the cut copy. That relies
        // on WriteTiffSeed having closed the file.
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(path + "-cut", std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    }
    // Phones' formats: plain, with alpha, turned, and as grids (an odd
    // HEIF is a grid of one tile; of 2 x 2 tiles; AVIF of 2 x 2 cells),
    // whole and cut.
    pictures::PhonePicture alpha, turned, mirrored, grid;
    alpha.alpha = true;
    turned.orientation = 6;
    // turned.avif uses this record: irot and imir are the container's own rotation and mirror
    // properties, where turned.heic is given an orientation number. In the standard an imir of 0
    // names a mirror axis; it does not mean no mirroring.
    mirrored.irot = 1;
    mirrored.imir = 0;
    grid.cols = grid.rows = 2;
    const struct {
        const char* name;
        bool heif;
        int w, h;
        pictures::PhonePicture picture;
    } phones[] = {
        {"q.heic", true, 16, 8, {}},
        {"alpha.heic", true, 16, 8, alpha},
        {"turned.heic", true, 16, 8, turned},
        {"grid1.heic", true, 15, 9, {}},
        {"grid.heic", true, 32, 16, grid},
        {"q.avif", false, 16, 8, {}},
        {"alpha.avif", false, 16, 8, alpha},
        {"turned.avif", false, 16, 8, mirrored},
        {"grid.avif", false, 128, 128, grid},
    };
    for (const auto& p : phones) {
        const std::string path = dir + "/" + p.name;
        if (!(p.heif ? pictures::WriteHeif(path, p.w, p.h, p.picture) : pictures::WriteAvif(path, p.w, p.h, p.picture))) {
            std::fprintf(stderr, "make_picture_seeds: cannot write %s\n", p.name);
            return 1;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(path + "-cut", std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    }
    // Cameras' RAW files: a DNG with a small JPEG preview, one of the
    // sensor's mosaic alone.
    pictures::Dng preview, sensor;
    preview.w = sensor.w = 16;
    preview.h = sensor.h = 12;
    preview.previewW = 16;
    preview.previewH = 12;
    preview.orientation = 6;
    sensor.preview = false;
    if (!pictures::WriteDng(dir + "/preview.dng", preview) || !pictures::WriteDng(dir + "/sensor.dng", sensor)) {
        std::fprintf(stderr, "make_picture_seeds: cannot write the DNGs\n");
        return 1;
    }
    // The head of a progressive JPEG: SOI and a SOF2 frame of 3 components.
    const std::string sof2("\xFF\xD8\xFF\xC2\x00\x11\x08\x01\x00\x01\x40\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 21);
    std::ofstream(dir + "/progressive.jpg", std::ios::binary) << sof2;
    return 0;
}
