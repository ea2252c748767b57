// TIFF through libtiff: the first directory, read through libtiff's strip
// and tile interfaces and turned into RGB here. The file is read through the
// PictureFile only (not mapped: a mapping of a big file would cost address
// space that the budget does not cover).
//
// The picture is cut into units that decode apart from each other: a strip
// (with the strips of the other planes for the same rows), or a row of
// tiles. A unit's decoded bytes are laid out as lines (a picture row, or a
// row of YCbCr blocks), plane after plane, whatever the file's tile size;
// turning a unit's lines into RGB rows depends on those bytes alone. Each
// unit can be decoded with a TiffHandle of its own over the same file, and
// so they are, on every CPU the process may run on (band_pool.h), their rows
// handed on in order.
//
// libtiff's codecs do the colour work only where they know it best: JPEG's
// YCbCr is turned into RGB by libjpeg (JPEGCOLORMODE_RGB), LogLuv into
// 8-bit RGB by the SGILog codec. Everything else (bit depths, palettes, ink,
// CIELab, YCbCr blocks through libtiff's own YCbCr conversion, floating
// point and signed samples, alpha) is converted here.
//
// A strip too big to hold decoded within the budget (most often one
// compressed strip for the whole picture) would have to be decoded again
// from its start for every smaller piece; such a picture is read a scanline
// at a time instead, with a handle for each plane, through the same
// conversion.
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "band_pool.h"
#include "decode_failure.h"
#include "picture_stream.h"
#include "reader_tiff_units.h"
#include "row_scaler.h"

namespace host::gui::tiff {

namespace {


tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t n) {
    return n < 0 ? -1 : tmsize_t(static_cast<Source*>(h)->cursor.Read(buffer, size_t(n)));
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    FileCursor& cursor = static_cast<Source*>(h)->cursor;
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = cursor.Offset();
    else if (whence == SEEK_END)
        base = cursor.File().Size();
    else if (whence != SEEK_SET)
        return toff_t(-1);
    // libtiff passes a negative offset as its two's complement.
    cursor.Seek(base + offset);
    return cursor.Offset();
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Source*>(h)->cursor.File().Size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char*, va_list) {
    static_cast<Source*>(user)->failed = true;
    return 1;  // handled: nothing goes to libtiff's global handler
}
// libjpeg's warnings (passed on by libtiff's JPEG codecs) tell of damaged
// data that it filled in, a strip that ends early above all: the picture
// is not whole. Every other warning is only kept quiet.
int OnWarning(TIFF*, void* user, const char* module, const char*, va_list) {
    if (module && (std::strcmp(module, "JPEGLib") == 0 || std::strcmp(module, "LibJpeg") == 0))
        static_cast<Source*>(user)->failed = true;
    return 1;
}

// Has the codecs that convert colour themselves do so (see the top).
// Called on every handle before anything is decoded: the setting is the
// handle's own and changes the size of what it decodes.
bool SetCodecColour(TIFF* tif) {
    uint16_t photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return true;
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG)
        return TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1;
    if (photometric == PHOTOMETRIC_LOGLUV || photometric == PHOTOMETRIC_LOGL)
        return (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24) &&
               TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT) == 1;
    return true;
}


// ---- What the samples mean --------------------------------------------


// The palette as 8 bits an entry. A map with no entry above 255 was written
// with 8 bits an entry (as some writers do).
bool ReadPalette(TIFF* tif, unsigned bits, PixelFormat* f) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return false;
    const size_t n = size_t(1) << bits;
    bool eight = true;
    for (size_t i = 0; i < n; ++i) eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
    for (size_t i = 0; i < n; ++i) {
        f->map[0][i] = uint8_t(eight ? r[i] : r[i] >> 8);
        f->map[1][i] = uint8_t(eight ? g[i] : g[i] >> 8);
        f->map[2][i] = uint8_t(eight ? b[i] : b[i] >> 8);
    }
    return true;
}

// What the directory's samples are, when they are of a kind this reader
// converts.
bool FormatOf(TIFF* tif, PixelFormat* f) {
    uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT, photometric = 0,
             compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        // As libtiff's own reading guesses a directory without it.
        if (spp == 1)
            photometric = PHOTOMETRIC_MINISBLACK;
        else if (spp == 3)
            photometric = PHOTOMETRIC_RGB;
        else
            return false;
    }
    if (spp < 1 || bps < 1) return false;
    f->bits = bps;
    f->spp = spp;
    f->separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    switch (sampleFormat) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID:
        f->numbers = Numbers::Unsigned;
        if (bps > 32) return false;
        break;
    case SAMPLEFORMAT_INT:
        f->numbers = Numbers::Signed;
        if (bps != 8 && bps != 16 && bps != 32) return false;
        break;
    case SAMPLEFORMAT_IEEEFP:
        f->numbers = Numbers::Float;
        if (bps != 16 && bps != 32 && bps != 64) return false;
        break;
    default:
        return false;
    }
    unsigned colours = 1;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_LOGL:  // 8-bit grey from its codec
        f->colour = Colour::Grey;
        f->invert = photometric == PHOTOMETRIC_MINISWHITE;
        break;
    case PHOTOMETRIC_PALETTE:
        f->colour = Colour::Palette;
        if (f->numbers != Numbers::Unsigned || bps > 8 || !ReadPalette(tif, bps, f)) return false;
        break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_LOGLUV:  // 8-bit RGB from its codec
        f->colour = Colour::Rgb;
        colours = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
        if (inks != INKSET_CMYK || f->numbers == Numbers::Float) return false;
        f->colour = Colour::Cmyk;
        colours = 4;
        break;
    }
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
        if (f->numbers == Numbers::Float || (bps != 8 && bps != 16)) return false;
        f->colour = Colour::Lab;
        f->iccLab = photometric == PHOTOMETRIC_ICCLAB;
        colours = 3;
        break;
    case PHOTOMETRIC_YCBCR:
        if (compression == COMPRESSION_JPEG) {  // libjpeg gives RGB
            f->colour = Colour::Rgb;
            colours = 3;
            break;
        }
        if (bps != 8 || f->numbers != Numbers::Unsigned) return false;
        f->colour = Colour::YCbCr;
        colours = 3;
        if (!f->separate) {
            uint16_t h = 2, v = 2;
            TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
            if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4)) return false;
            f->subH = h;
            f->subV = v;
        }
        {
            auto tables = std::make_shared<YCbCrTables>();
            if (!tables->Init(tif)) return false;
            f->ycbcr = std::move(tables);
        }
        // Blocks hold their own samples only: no extra ones.
        if ((f->subH > 1 || f->subV > 1) && spp != 3) return false;
        break;
    default:
        return false;
    }
    if (spp < colours) return false;
    // The first extra sample is alpha when it says so.
    uint16_t extra = 0;
    uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds);
    if (spp > colours && extra >= 1 && kinds &&
        (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA) && f->colour != Colour::YCbCr) {
        f->alpha = int(colours);
        f->associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    f->used = colours + (f->alpha >= 0 ? 1 : 0);
    return true;
}

// ---- Sample values -----------------------------------------------------

float HalfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h >> 15) << 31, exponent = (h >> 10) & 31u, mantissa = h & 1023u;
    uint32_t bits;
    if (exponent == 31) {
        bits = sign | 0x7F800000u | mantissa << 13;
    } else if (exponent != 0) {
        bits = sign | (exponent + 112) << 23 | mantissa << 13;
    } else {
        // Zero or subnormal: mantissa x 2^-24.
        const float v = float(mantissa) * (1.0f / 16777216.0f);
        return sign ? -v : v;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// sRGB's encoding of linear light 0..1, in 65536 steps: fine enough that
// even the steep dark end loses nothing at 8 bits.
const uint8_t* LinearToSrgbTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(65536);
        for (size_t i = 0; i < t.size(); ++i) {
            const double v = double(i) / 65535.0;
            const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            t[i] = uint8_t(std::lround(s * 255.0));
        }
        return t;
    }();
    return table.data();
}

// Linear light as an index into that table, clipped to 0..1 (NaN: 0).
inline unsigned LinearIndex(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return unsigned(v * 65535.0f + 0.5f);
}

// `count` samples of `bits` each (1 to 32), packed high bit first from
// `in`, scaled to 8 bits (`scale`) or as they are.
void UnpackBits(const uint8_t* in, unsigned bits, size_t count, bool scale, uint8_t* out, size_t stride) {
    const uint64_t top = (uint64_t(1) << bits) - 1;
    uint64_t acc = 0;
    unsigned have = 0;
    for (size_t i = 0; i < count; ++i, out += stride) {
        while (have < bits) {
            acc = acc << 8 | *in++;
            have += 8;
        }
        have -= bits;
        const uint64_t v = (acc >> have) & top;
        *out = uint8_t(scale ? (v * 255 + top / 2) / top : v);
    }
}

// `count` samples of a line as 8-bit levels, `stride` apart in `out`:
// unsigned ones by their top bits (or scaled up from fewer), signed ones by
// their range (the lowest value black), palette indexes as they are.
void UnpackLevels(const PixelFormat& f, const uint8_t* in, size_t count, uint8_t* out, size_t stride) {
    const bool flip = f.numbers == Numbers::Signed;
    switch (f.bits) {
    case 8:
        for (size_t i = 0; i < count; ++i, out += stride) *out = uint8_t(flip ? in[i] ^ 0x80 : in[i]);
        break;
    case 16:
        for (size_t i = 0; i < count; ++i, out += stride) {
            uint16_t v;
            std::memcpy(&v, in + 2 * i, 2);
            *out = uint8_t((flip ? v ^ 0x8000 : v) >> 8);
        }
        break;
    case 24: {
        // In this machine's byte order, as libtiff gives 24-bit samples.
        const uint16_t one = 1;
        const bool little = *reinterpret_cast<const uint8_t*>(&one) == 1;
        for (size_t i = 0; i < count; ++i, out += stride) {
            const uint8_t* p = in + 3 * i;
            *out = little ? p[2] : p[0];
        }
        break;
    }
    case 32:
        for (size_t i = 0; i < count; ++i, out += stride) {
            uint32_t v;
            std::memcpy(&v, in + 4 * i, 4);
            *out = uint8_t((flip ? v ^ 0x80000000u : v) >> 24);
        }
        break;
    default:
        UnpackBits(in, f.bits, count, f.colour != Colour::Palette, out, stride);
        break;
    }
}

// `count` samples of a line as numbers (floating point ones as they are,
// integers by their value), `stride` apart in `out`.
void UnpackValues(const PixelFormat& f, const uint8_t* in, size_t count, float* out, size_t stride) {
    const bool isFloat = f.numbers == Numbers::Float, isSigned = f.numbers == Numbers::Signed;
    for (size_t i = 0; i < count; ++i, out += stride) {
        switch (f.bits) {
        case 8:
            *out = isSigned ? float(int8_t(in[i])) : float(in[i]);
            break;
        case 16: {
            uint16_t v;
            std::memcpy(&v, in + 2 * i, 2);
            *out = isFloat ? HalfToFloat(v) : isSigned ? float(int16_t(v)) : float(v);
            break;
        }
        case 32: {
            uint32_t v;
            std::memcpy(&v, in + 4 * i, 4);
            float fv;
            std::memcpy(&fv, &v, 4);
            *out = isFloat ? fv : isSigned ? float(int32_t(v)) : float(v);
            break;
        }
        case 64: {
            double d;
            std::memcpy(&d, in + 8 * i, 8);
            *out = float(d);
            break;
        }
        default:
            *out = 0;
            break;
        }
    }
}

// CIELab (D50, as TIFF has it) to sRGB: XYZ, Bradford-adapted to D65.
void LabToRgb(float l, float a, float b, uint8_t* rgb) {
    const auto finv = [](float t) { return t > 6.0f / 29 ? t * t * t : 3 * (6.0f / 29) * (6.0f / 29) * (t - 4.0f / 29); };
    const float fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    const float x = 0.96422f * finv(fx), y = finv(fy), z = 0.82521f * finv(fz);
    const float r = 3.1338561f * x - 1.6168667f * y - 0.4906146f * z;
    const float g = -0.9787684f * x + 1.9161415f * y + 0.0334540f * z;
    const float bl = 0.0719453f * x - 0.2289914f * y + 1.4052427f * z;
    const uint8_t* srgb = LinearToSrgbTable();
    rgb[0] = srgb[LinearIndex(r)];
    rgb[1] = srgb[LinearIndex(g)];
    rgb[2] = srgb[LinearIndex(bl)];
}

// ---- Units -------------------------------------------------------------


// The bytes of `cols` pixels (from a pixel column that starts a tile) of one
// plane's line: whole YCbCr blocks, or the bits of the samples rounded up.
size_t LineBytesOf(const PixelFormat& f, uint32_t cols) {
    if (f.colour == Colour::YCbCr && !f.separate)
        return size_t((cols + f.subH - 1) / f.subH) * (f.subH * f.subV + 2);
    const unsigned samples = f.separate ? 1 : f.spp;
    return (size_t(cols) * samples * f.bits + 7) / 8;
}

// Whether every strip or tile of the planes that are shown (`planes` of
// `spp`, separate; else all) is where a strip or tile can be: a table
// shorter than the planes need (libtiff gives its missing entries as 0,
// which would read the file's header as pixels) is broken.
bool TablesWhole(TIFF* tif, unsigned planes, unsigned spp) {
    uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (planes < spp) n = n / spp * planes;  // the planes come one after the other
    if (n == 0) return false;
    for (uint32_t i = 0; i < n; ++i) {
        int err = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
        if (err || offset < 8 || TIFFGetStrileByteCountWithErr(tif, i, &err) == 0 || err) return false;
    }
    return true;
}

}  // namespace

TiffHandle::TiffHandle(const PictureFile& file) : src_(file) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, &src_);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, &src_);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kStreamBudget));
    // "m": read, not map.
    tif_ = TIFFClientOpenExt("picture", "rm", &src_, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                             MapProc, UnmapProc, opts);
    TIFFOpenOptionsFree(opts);
    colourSet_ = tif_ && SetCodecColour(tif_);
    // A directory libtiff opened despite errors in tags it can do without
    // is still a picture; only errors from here on count.
    src_.failed = false;
}
TiffHandle::~TiffHandle() {
    if (tif_) TIFFClose(tif_);
}

bool UnitsOf(TiffHandle& t, Units* u) {
    TIFF* tif = t.Get();
    if (!t.Size(&u->width, &u->height)) return false;
    if (!t.ColourSet() || !FormatOf(tif, &u->format)) return Refused(DecodeReason::kUnsupported);
    const PixelFormat& f = u->format;
    // Of separate planes, those of samples that are not shown are not read.
    u->planes = f.separate ? f.used : 1;
    if (!TablesWhole(tif, u->planes, f.separate ? f.spp : 1)) return Refused(DecodeReason::kBroken);
    u->tiled = TIFFIsTiled(tif);
    u->rowsPerLine = f.colour == Colour::YCbCr ? f.subV : 1;
    u->lineBytes = LineBytesOf(f, u->width);
    if (u->tiled) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0 || tw % f.subH || th % f.subV) return Refused(DecodeReason::kBroken);
        u->tileW = tw;
        u->tilesAcross = (u->width + tw - 1) / tw;
        u->unitRows = th;
        u->tileBytes = size_t(TIFFTileSize64(tif));
        // What libtiff decodes must be what the lines of a tile take.
        if (u->tileBytes != LineBytesOf(f, tw) * u->Lines(th)) return Refused(DecodeReason::kBroken);
    } else {
        uint32_t rps = u->height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        u->unitRows = std::min(std::max(rps, 1u), u->height);
        if (u->unitRows % u->rowsPerLine && u->unitRows != u->height) return Refused(DecodeReason::kBroken);
        // libtiff's own idea of a line must be ours.
        if (uint64_t(TIFFScanlineSize64(tif)) != u->lineBytes / u->rowsPerLine) return Refused(DecodeReason::kBroken);
    }
    u->count = (u->height + u->unitRows - 1) / u->unitRows;
    const uint64_t planeBytes = uint64_t(u->lineBytes) * u->Lines(u->unitRows);
    u->planeBytes = size_t(std::min<uint64_t>(planeBytes, kStreamBudget * 4));
    u->bytes = size_t(std::min<uint64_t>(planeBytes * u->planes, kStreamBudget * 4));
    const uint32_t stored = u->tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < stored; ++i) u->biggestStored = std::max(u->biggestStored, TIFFGetStrileByteCount(tif, i));
    return true;
}

std::unique_ptr<TiffHandle> OpenHandle(const PictureFile& file) {
    auto handle = std::make_unique<TiffHandle>(file);
    if (!handle->ColourSet()) return nullptr;
    return handle;
}

bool DecodeUnit(TiffHandle& own, const Units& u, unsigned unit, uint8_t* out) {
    TIFF* tif = own.Get();
    const uint32_t rows = u.Rows(unit);
    const size_t lines = u.Lines(rows);
    if (!u.tiled) {
        const uint32_t stripsPerPlane = u.count;
        for (unsigned p = 0; p < u.planes; ++p) {
            const tmsize_t want = tmsize_t(lines * u.lineBytes);
            const tmsize_t got =
                TIFFReadEncodedStrip(tif, unit + p * stripsPerPlane, out + p * u.planeBytes, want);
            if (got != want || own.Failed()) return false;
        }
        return true;
    }
    own.tile.resize(u.tileBytes);
    const size_t tileLine = LineBytesOf(u.format, u.tileW);
    const uint32_t y = u.FirstRow(unit);
    for (unsigned p = 0; p < u.planes; ++p)
        for (uint32_t tx = 0, i = 0; i < u.tilesAcross; ++i, tx += u.tileW) {
            const uint32_t index = TIFFComputeTile(tif, tx, y, 0, uint16_t(p));
            if (TIFFReadEncodedTile(tif, index, own.tile.data(), tmsize_t(u.tileBytes)) != tmsize_t(u.tileBytes) ||
                own.Failed())
                return false;
            // tx starts a tile, whose width is a multiple of 16: its bytes
            // start on a byte, and on a block.
            const size_t at = LineBytesOf(u.format, tx);
            const size_t n = LineBytesOf(u.format, std::min(u.tileW, u.width - tx));
            uint8_t* dest = out + p * u.planeBytes + at;
            for (size_t l = 0; l < lines; ++l) std::memcpy(dest + l * u.lineBytes, &own.tile[l * tileLine], n);
        }
    return true;
}


const uint8_t* RowConverter::Row(const uint8_t* const* lines, uint32_t sub) {
    if (f_.colour == Colour::YCbCr) return YCbCrRow(lines, sub);
    if (NeedsValues()) return ValuesRow(lines);
    const uint8_t* px = lines[0];
    // 8-bit RGB as it is: the line is the row.
    if (Direct() && f_.colour == Colour::Rgb && f_.spp == 3) return px;
    if (!Direct()) {
        if (f_.separate) {
            for (unsigned s = 0; s < f_.used; ++s) UnpackLevels(f_, lines[s], w_, &levels_[s], f_.spp);
        } else {
            UnpackLevels(f_, lines[0], size_t(w_) * f_.spp, levels_.data(), 1);
        }
        px = levels_.data();
    }
    LevelsToRgb(px);
    return rgb_.data();
}

const uint8_t* RowConverter::UnitRow(const Units& u, const uint8_t* unit, uint32_t row) {
    const uint8_t* lines[16];
    const size_t line = size_t(row / u.rowsPerLine) * u.lineBytes;
    for (unsigned p = 0; p < u.planes && p < 16; ++p) lines[p] = unit + p * u.planeBytes + line;
    return Row(lines, row % u.rowsPerLine);
}

void RowConverter::LevelsToRgb(const uint8_t* in) {
    uint8_t* out = rgb_.data();
    const unsigned spp = f_.spp;
    const bool multiply = f_.alpha >= 0 && !f_.associated;
    const unsigned a = unsigned(std::max(f_.alpha, 0));
    switch (f_.colour) {
    case Colour::Grey:
        for (uint32_t x = 0; x < w_; ++x, out += 3, in += spp) {
            uint8_t g = f_.invert ? uint8_t(255 - in[0]) : in[0];
            if (multiply) g = OverBlack(g, in[a]);
            out[0] = out[1] = out[2] = g;
        }
        break;
    case Colour::Palette:
        for (uint32_t x = 0; x < w_; ++x, out += 3, in += spp) {
            const uint8_t i = in[0];
            out[0] = f_.map[0][i];
            out[1] = f_.map[1][i];
            out[2] = f_.map[2][i];
            if (multiply)
                for (int c = 0; c < 3; ++c) out[c] = OverBlack(out[c], in[a]);
        }
        break;
    case Colour::Rgb:
        ToRgb(in, w_, spp, multiply, out);
        break;
    case Colour::Cmyk:
        // White less each ink, as libtiff's own reading has it.
        for (uint32_t x = 0; x < w_; ++x, out += 3, in += spp) {
            const uint32_t k = 255u - in[3];
            for (int c = 0; c < 3; ++c) out[c] = uint8_t(k * (255u - in[c]) / 255u);
            if (multiply)
                for (int c = 0; c < 3; ++c) out[c] = OverBlack(out[c], in[a]);
        }
        break;
    case Colour::Lab:
    case Colour::YCbCr:
        break;
    }
}

void RowConverter::UnpackAllValues(const uint8_t* const* lines) {
    if (f_.separate) {
        for (unsigned s = 0; s < f_.used; ++s) UnpackValues(f_, lines[s], w_, &values_[s], f_.spp);
    } else {
        UnpackValues(f_, lines[0], size_t(w_) * f_.spp, values_.data(), 1);
    }
}

const uint8_t* RowConverter::ValuesRow(const uint8_t* const* lines) {
    UnpackAllValues(lines);
    const float* in = values_.data();
    uint8_t* out = rgb_.data();
    const unsigned spp = f_.spp;
    if (f_.colour == Colour::Lab) {
        // L* over the whole unsigned range; a* and b* signed, or offset
        // by half the range (ICC's), in steps of 1 (8 bits) or 1/256.
        const float lScale = f_.bits == 8 ? 100.0f / 255 : 100.0f / 65535;
        const float abScale = f_.bits == 8 ? 1.0f : 1.0f / 256;
        const float abOffset = f_.iccLab ? 128.0f : 0.0f;
        for (uint32_t x = 0; x < w_; ++x, out += 3, in += spp) {
            // CIELab's a* and b* are signed: their bytes came as unsigned.
            float a = in[1], b = in[2];
            if (!f_.iccLab) {
                const float half = f_.bits == 8 ? 128.0f : 32768.0f, range = half * 2;
                if (a >= half) a -= range;
                if (b >= half) b -= range;
            }
            uint8_t* px = out;
            LabToRgb(in[0] * lScale, a * abScale - abOffset, b * abScale - abOffset, px);
            if (f_.alpha >= 0 && !f_.associated) {
                const float top = f_.bits == 8 ? 255.0f : 65535.0f;
                const unsigned alpha = unsigned(std::lround(in[f_.alpha] / top * 255));
                for (int c = 0; c < 3; ++c) px[c] = OverBlack(px[c], std::min(alpha, 255u));
            }
        }
        return rgb_.data();
    }
    // Floating point: linear light, clipped to 0..1, laid over black in
    // linear light, then sRGB.
    const uint8_t* srgb = LinearToSrgbTable();
    const bool grey = f_.colour == Colour::Grey;
    for (uint32_t x = 0; x < w_; ++x, out += 3, in += spp) {
        float alpha = 1.0f;
        if (f_.alpha >= 0 && !f_.associated) alpha = std::clamp(in[f_.alpha], 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c) {
            float v = in[grey ? 0 : c];
            if (f_.invert) v = 1.0f - std::clamp(v, 0.0f, 1.0f);
            out[c] = srgb[LinearIndex(v * alpha)];
        }
    }
    return rgb_.data();
}

const uint8_t* RowConverter::YCbCrRow(const uint8_t* const* lines, uint32_t sub) {
    TIFFYCbCrToRGB* tables = f_.ycbcr->Get();
    uint8_t* out = rgb_.data();
    uint32_t r = 0, g = 0, b = 0;
    if (f_.separate || (f_.subH == 1 && f_.subV == 1)) {
        for (uint32_t x = 0; x < w_; ++x, out += 3) {
            const uint8_t* y = f_.separate ? lines[0] + x : lines[0] + size_t(x) * f_.spp;
            const uint8_t cb = f_.separate ? lines[1][x] : y[1], cr = f_.separate ? lines[2][x] : y[2];
            TIFFYCbCrtoRGB(tables, y[0], int32_t(cb), int32_t(cr), &r, &g, &b);
            out[0] = uint8_t(r);
            out[1] = uint8_t(g);
            out[2] = uint8_t(b);
        }
        return rgb_.data();
    }
    // Blocks of subH x subV luma samples (rows of them), then Cb, Cr.
    const unsigned block = f_.subH * f_.subV + 2;
    for (uint32_t x = 0; x < w_; ++x, out += 3) {
        const uint8_t* blk = lines[0] + size_t(x / f_.subH) * block;
        const uint8_t y = blk[sub * f_.subH + x % f_.subH];
        TIFFYCbCrtoRGB(tables, y, int32_t(blk[block - 2]), int32_t(blk[block - 1]), &r, &g, &b);
        out[0] = uint8_t(r);
        out[1] = uint8_t(g);
        out[2] = uint8_t(b);
    }
    return rgb_.data();
}

}  // namespace host::gui::tiff

namespace host::gui {

namespace {

using namespace tiff;

bool Sniff(const uint8_t* head, size_t n) {
    if (n < 4) return false;
    const bool ii = head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
    const bool mm = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return ii || mm;
}

bool Probe(const PictureFile& file, PictureInfo* info) {
    TiffHandle t(file);
    uint32_t w = 0, h = 0;
    if (!t.Size(&w, &h)) return false;
    uint16_t orientation = 1;
    TIFFGetFieldDefaulted(t.Get(), TIFFTAG_ORIENTATION, &orientation);
    info->width = int(w);
    info->height = int(h);
    info->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    return true;
}

// ---- Decoding ----------------------------------------------------------

// The most workers that decode a picture's units, however many CPUs there
// are: past this the rows come faster than the one thread that converts and
// hands them on takes them.
constexpr unsigned kMaxWorkers = 16;
// What a worker decodes at a time at least where units are small (strips
// of a row or a few): such units go out in runs of this size, so that
// handing the work out costs little beside it.
constexpr uint64_t kRunBytes = 512 << 10;

// Whether every plane's line of `row` holds the bytes of the row before
// (`line(plane, row)` gives them): the same pixels, which go to the sink as
// the same row again. A fax page's blank rows cost a bit each in the file,
// and so should cost little more here.
template <class Line>
bool SameLines(const Units& u, const Line& line, uint32_t row) {
    if (u.rowsPerLine != 1) return false;
    for (unsigned p = 0; p < u.planes; ++p)
        if (std::memcmp(line(p, row), line(p, row - 1), u.lineBytes) != 0) return false;
    return true;
}

// The units decoded by as many workers as there are CPUs and the budget
// holds, each with a handle of its own on the file (the first `first`),
// and their rows converted and handed on in order on this thread. What it
// holds: each worker's compressed strip or tile and tile, a buffer for each
// run of units under way (a few more than there are workers, so that a
// worker seldom waits for the rows before its own to be handed on), and
// the converter's lines. One worker decodes on this thread, unit after
// unit, in what UnitCost() reckons with.
bool DecodeInUnits(const PictureFile& file, TiffHandle& first, const Units& u, RowSink& sink) {
    unsigned run = unsigned(std::clamp<uint64_t>(kRunBytes / std::max<size_t>(u.bytes, 1), 1, u.count));
    // One worker's handle, one unit's buffer and the converter, as UnitCost()
    // has them; then the other workers' handles and the other units' buffers.
    const auto cost = [&](unsigned workers, unsigned window) {
        return u.UnitCost() + (workers - 1) * u.HandleCost() + (uint64_t(window) * run - 1) * u.bytes;
    };
    unsigned workers = std::min(PoolWorkers(kMaxWorkers), (u.count + run - 1) / run);
    while (workers > 1 && cost(workers, workers + 1) > kStreamBudget) --workers;
    unsigned window = 1;
    if (workers > 1) {
        window = workers + 1;
        while (window < 2 * workers && cost(workers, window + 1) <= kStreamBudget) ++window;
    } else {
        run = 1;
    }
    const unsigned jobs = (u.count + run - 1) / run;
    std::vector<std::unique_ptr<TiffHandle>> more(workers);
    std::vector<std::vector<uint8_t>> buffers(window, std::vector<uint8_t>(size_t(run) * u.bytes));
    RowConverter convert(u.format, u.width);
    RowFeed feed(sink);
    if (!sink.Begin(int(u.width), int(u.height))) return false;
    return RunInOrder(
        jobs, workers, window,
        [&](unsigned worker, unsigned job) {
            if (worker > 0 && !more[worker] && !(more[worker] = OpenHandle(file))) return false;
            TiffHandle& t = worker == 0 ? first : *more[worker];
            uint8_t* out = buffers[job % window].data();
            for (unsigned i = job * run; i < std::min(u.count, job * run + run); ++i, out += u.bytes)
                if (!DecodeUnit(t, u, i, out)) return false;
            return true;
        },
        [&](unsigned job) {
            const uint8_t* in = buffers[job % window].data();
            for (unsigned i = job * run; i < std::min(u.count, job * run + run); ++i, in += u.bytes)
                for (uint32_t r = 0; r < u.Rows(i); ++r) {
                    if (sink.Cancelled()) return false;
                    const auto line = [&](unsigned p, uint32_t row) {
                        return in + p * u.planeBytes + row * u.lineBytes;
                    };
                    feed.Give(r > 0 && SameLines(u, line, r), [&] { return convert.UnitRow(u, in, r); });
                }
            return true;
        });
}

// Row after row with TIFFReadScanline, which decodes each strip once, in
// order: a handle for each plane, so that each reads its own plane's strips
// in order. What each holds is one compressed strip and one line.
bool DecodeInLines(const PictureFile& file, TiffHandle& first, const Units& u, RowSink& sink) {
    if (u.rowsPerLine != 1) return Refused(DecodeReason::kOverBudget);
    const uint64_t cost = u.planes * (u.biggestStored + u.lineBytes) + uint64_t(u.width) * (3 + u.format.spp * 5);
    if (cost > kStreamBudget) return Refused(DecodeReason::kOverBudget);
    std::vector<std::unique_ptr<TiffHandle>> more;
    std::vector<TiffHandle*> handles{&first};
    for (unsigned p = 1; p < u.planes; ++p) {
        more.push_back(OpenHandle(file));
        if (!more.back()) return false;
        handles.push_back(more.back().get());
    }
    // Each plane's line of this row and of the row before, in turn.
    std::vector<std::vector<uint8_t>> lines(2 * u.planes, std::vector<uint8_t>(u.lineBytes));
    const auto line = [&](unsigned p, uint32_t y) { return lines[2 * p + y % 2].data(); };
    std::vector<const uint8_t*> at(u.planes);
    RowConverter convert(u.format, u.width);
    RowFeed feed(sink);
    if (!sink.Begin(int(u.width), int(u.height))) return false;
    for (uint32_t y = 0; y < u.height; ++y) {
        if (sink.Cancelled()) return false;
        for (unsigned p = 0; p < u.planes; ++p) {
            at[p] = line(p, y);
            if (TIFFReadScanline(handles[p]->Get(), line(p, y), y, uint16_t(p)) < 0 || handles[p]->Failed())
                return false;
        }
        feed.Give(y > 0 && SameLines(u, line, y), [&] { return convert.Row(at.data(), 0); });
    }
    return true;
}

bool Decode(const PictureFile& file, int, int, RowSink& sink) {
    TiffHandle t(file);
    Units u;
    if (!UnitsOf(t, &u)) return false;
    if (u.planes > 16) return Refused(DecodeReason::kUnsupported);
    if (u.UnitCost() <= kStreamBudget) return DecodeInUnits(file, t, u, sink);
    if (u.tiled) return Refused(DecodeReason::kOverBudget);
    return DecodeInLines(file, t, u, sink);
}

}  // namespace

const PictureReader kTiffReader{"tiff", Sniff, Probe, Decode};

}  // namespace host::gui
