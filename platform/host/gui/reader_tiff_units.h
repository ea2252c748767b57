// The TIFF reader's pieces that decode apart from each other: a handle on
// the file (libtiff's, with a cursor of its own), the units the picture is
// cut into (a strip with the strips of the other planes for the same rows,
// or a row of tiles), the decode of one unit into a buffer of its own, and
// the conversion of a unit's decoded lines into RGB rows, which depends on
// those bytes alone. Several handles on one PictureFile may decode units in
// as many threads, in any order:
//
//   TiffHandle first(file);
//   Units u;
//   if (!UnitsOf(first, &u)) ...                // not a picture the reader shows
//   u.UnitCost() <= budget                      // else the reader reads by scanlines
//   std::unique_ptr<TiffHandle> more = OpenHandle(file);   // one a thread
//   std::vector<uint8_t> unit(u.bytes);          // one a unit being decoded
//   DecodeUnit(*more, u, i, unit.data());        // false: broken there
//   RowConverter convert(u.format, u.width);     // one a thread that converts
//   for (r = 0; r < u.Rows(i); ++r) sink.Push(convert.UnitRow(u, unit.data(), r));
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "picture_stream.h"

namespace host::gui::tiff {

// libtiff's handle on the file, and whether libtiff reported an error.
struct Source {
    explicit Source(const PictureFile& file) : cursor(file) {}
    FileCursor cursor;
    bool failed = false;
};

// One libtiff handle on the file, opened at its first directory with the
// codecs' colour set, closed with the object. Each has its own cursor and
// decoder state, so that handles on one PictureFile may decode in
// different threads.
class TiffHandle {
public:
    explicit TiffHandle(const PictureFile& file);
    ~TiffHandle();
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    TIFF* Get() const { return tif_; }
    bool Failed() const { return src_.failed; }
    // Whether the codec took the colour it is to give (a LogLuv picture
    // whose compression is not SGILog does not): else nothing is decoded.
    bool ColourSet() const { return colourSet_; }

    // The picture's size, when it is one the readers take.
    bool Size(uint32_t* w, uint32_t* h) const {
        return tif_ && TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, w) == 1 &&
               TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, h) == 1 && *w >= 1 && *w <= 65535 && *h >= 1 &&
               *h <= 65535;
    }

    // For tiles: room for one, kept between units.
    std::vector<uint8_t> tile;

private:
    Source src_;
    TIFF* tif_ = nullptr;
    bool colourSet_ = false;
};

enum class Colour { Grey, Palette, Rgb, Cmyk, Lab, YCbCr };
enum class Numbers { Unsigned, Signed, Float };

// libtiff's YCbCr to RGB conversion, with the tables it fills.
class YCbCrTables {
public:
    bool Init(TIFF* tif) {
        float* luma = nullptr;
        float* refBlackWhite = nullptr;
        if (!TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma) ||
            !TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &refBlackWhite))
            return false;
        // The sizes libtiff's conversion lays its tables out in behind the
        // record.
        const size_t bytes = sizeof(TIFFYCbCrToRGB) + sizeof(long) + 4 * 256 * sizeof(TIFFRGBValue) +
                             2 * 256 * sizeof(int) + 3 * 256 * sizeof(int32_t);
        memory_.assign((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
        return TIFFYCbCrToRGBInit(Get(), luma, refBlackWhite) >= 0;
    }
    TIFFYCbCrToRGB* Get() const { return reinterpret_cast<TIFFYCbCrToRGB*>(memory_.data()); }

private:
    // Read only once filled, so the conversion may run in several threads.
    mutable std::vector<uint64_t> memory_;
};

struct PixelFormat {
    Colour colour = Colour::Grey;
    Numbers numbers = Numbers::Unsigned;
    unsigned bits = 8;          // a sample
    unsigned spp = 1;           // samples a pixel, extra ones too
    unsigned used = 1;          // the first samples, which the colour (and alpha) take
    bool separate = false;      // a plane for each sample
    bool invert = false;        // grey: 0 is white
    int alpha = -1;             // the sample that is alpha, or -1
    bool associated = false;    // the colour is multiplied by alpha already
    bool iccLab = false;        // Lab's a and b are offset by half their range, not signed
    unsigned subH = 1, subV = 1;  // YCbCr: the luma samples of a block across and down
    std::array<std::array<uint8_t, 256>, 3> map{};  // palette
    std::shared_ptr<const YCbCrTables> ycbcr;
};

// How the picture is cut into units and how a unit's bytes are laid out.
struct Units {
    uint32_t width = 0, height = 0;
    PixelFormat format;
    bool tiled = false;
    uint32_t unitRows = 0;      // picture rows a unit (strip rows or tile length); the last may have fewer
    unsigned count = 0;         // units
    unsigned planes = 1;        // 1, or (separate) the planes of the samples shown
    uint32_t rowsPerLine = 1;   // picture rows a line holds: the YCbCr block height, else 1
    size_t lineBytes = 0;       // one plane's line, the whole width
    size_t planeBytes = 0;      // one plane's lines of a unit
    size_t bytes = 0;           // a unit's buffer: every plane
    uint32_t tileW = 0, tilesAcross = 0;
    size_t tileBytes = 0;        // a decoded tile of one plane
    uint64_t biggestStored = 0;  // the biggest compressed strip or tile, which libtiff reads whole

    uint32_t FirstRow(unsigned unit) const { return unit * unitRows; }
    uint32_t Rows(unsigned unit) const { return std::min(unitRows, height - FirstRow(unit)); }
    size_t Lines(uint32_t rows) const { return (rows + rowsPerLine - 1) / rowsPerLine; }
    // What one handle holds while it decodes units, besides their buffers:
    // the compressed strip or tile and a tile.
    uint64_t HandleCost() const { return biggestStored + tileBytes; }
    // What decoding units with one handle costs in all: a unit's buffer,
    // the handle's own, and a converter's lines. Each further handle that
    // decodes units at the same time costs as much again.
    uint64_t UnitCost() const {
        return uint64_t(planeBytes) * planes + HandleCost() + uint64_t(width) * (3 + format.spp * 5);
    }
};

// The units of the handle's directory (false: not a picture this reader
// reads; the reason is noted for this thread).
bool UnitsOf(TiffHandle& t, Units* u);

// Another handle on the file for decoding units beside the first (in
// another thread): null when it cannot be had as the first was.
std::unique_ptr<TiffHandle> OpenHandle(const PictureFile& file);

// Decodes unit `unit` into `out` (u.bytes) with the handle `own`: its
// strips (one a plane), or its row of tiles copied into lines. False when
// the picture is broken there. Each handle may decode any unit, in any
// order, in its own thread.
bool DecodeUnit(TiffHandle& own, const Units& u, unsigned unit, uint8_t* out);

// Turns decoded lines into RGB rows. Pure but for its own buffers: one
// converter a thread.
class RowConverter {
public:
    RowConverter(const PixelFormat& f, uint32_t width)
        : f_(f), w_(width), rgb_(size_t(width) * 3), levels_(Direct() ? 0 : size_t(width) * f.spp),
          values_(NeedsValues() ? size_t(width) * f.spp : 0) {}

    // Picture row `sub` (from 0) of the line that each plane's `lines[p]`
    // points at (a YCbCr line holds several rows, else sub is 0). The row
    // stays valid until the next call.
    const uint8_t* Row(const uint8_t* const* lines, uint32_t sub);

    // The same for a unit's buffer as DecodeUnit fills it: its row `row`.
    const uint8_t* UnitRow(const Units& u, const uint8_t* unit, uint32_t row);

private:
    // 8-bit unsigned contiguous samples are their own levels.
    bool Direct() const { return f_.bits == 8 && f_.numbers == Numbers::Unsigned && !f_.separate; }
    bool NeedsValues() const { return f_.numbers == Numbers::Float || f_.colour == Colour::Lab; }

    void LevelsToRgb(const uint8_t* in);

    void UnpackAllValues(const uint8_t* const* lines);

    const uint8_t* ValuesRow(const uint8_t* const* lines);

    const uint8_t* YCbCrRow(const uint8_t* const* lines, uint32_t sub);

    const PixelFormat& f_;
    uint32_t w_;
    std::vector<uint8_t> rgb_, levels_;
    std::vector<float> values_;
};


}  // namespace host::gui::tiff
