// TIFF through libtiff: the first directory, a chunk of rows at a time (a
// strip, or a row of tiles) through libtiff's RGBA interface, which knows
// every photometric, bit depth and planar layout it reads. The file is read
// through the PictureFile only (not mapped: a mapping of a big file would
// cost address space that the budget does not cover).
//
// A strip too big to convert whole within the budget (most often one
// compressed strip for the whole picture) would have to be decoded again
// from its start for every smaller chunk; such a picture is read a scanline
// at a time instead and converted here, for the common kinds (8-bit grey,
// RGB and palette); others are refused.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decode_failure.h"
#include "picture_stream.h"
#include "row_scaler.h"

namespace host::gui {

namespace {

// libtiff's handle on the file, and whether libtiff reported an error.
struct Source {
    explicit Source(const PictureFile& file) : cursor(file) {}
    FileCursor cursor;
    bool failed = false;
};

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

// The file opened at its first directory, closed with the object.
class Tiff {
public:
    explicit Tiff(const PictureFile& file) : src_(file) {
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        if (!opts) return;
        TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, &src_);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, &src_);
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kStreamBudget));
        // "m": read, not map.
        tif_ = TIFFClientOpenExt("picture", "rm", &src_, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                 MapProc, UnmapProc, opts);
        TIFFOpenOptionsFree(opts);
        // A directory libtiff opened despite errors in tags it can do without
        // is still a picture; only errors from here on count.
        src_.failed = false;
    }
    ~Tiff() {
        if (tif_) TIFFClose(tif_);
    }
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;

    TIFF* Get() const { return tif_; }
    bool Failed() const { return src_.failed; }

    // The picture's size, when it is one the readers take.
    bool Size(uint32_t* w, uint32_t* h) const {
        return tif_ && TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, w) == 1 &&
               TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, h) == 1 && *w >= 1 && *w <= 65535 && *h >= 1 &&
               *h <= 65535;
    }

private:
    Source src_;
    TIFF* tif_ = nullptr;
};

bool Sniff(const uint8_t* head, size_t n) {
    if (n < 4) return false;
    const bool ii = head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
    const bool mm = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return ii || mm;
}

bool Probe(const PictureFile& file, PictureInfo* info) {
    Tiff t(file);
    uint32_t w = 0, h = 0;
    if (!t.Size(&w, &h)) return false;
    uint16_t orientation = 1;
    TIFFGetFieldDefaulted(t.Get(), TIFFTAG_ORIENTATION, &orientation);
    info->width = int(w);
    info->height = int(h);
    info->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    return true;
}

// One packed ABGR pixel row of libtiff's RGBA raster as RGB. libtiff gives
// colour multiplied by alpha already, except for contiguous grey with
// unassociated alpha (where it leaves the grey as it is).
void RasterToRgb(const uint32_t* in, uint32_t w, bool multiply, uint8_t* out) {
    for (uint32_t x = 0; x < w; ++x, out += 3) {
        const uint32_t v = in[x];
        uint32_t r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v);
        if (multiply) {
            const uint32_t a = TIFFGetA(v);
            r = OverBlack(r, a);
            g = OverBlack(g, a);
            b = OverBlack(b, a);
        }
        out[0] = uint8_t(r);
        out[1] = uint8_t(g);
        out[2] = uint8_t(b);
    }
}

class RgbaImage {
public:
    RgbaImage() = default;
    ~RgbaImage() {
        if (begun_) TIFFRGBAImageEnd(&img_);
    }
    RgbaImage(const RgbaImage&) = delete;
    RgbaImage& operator=(const RgbaImage&) = delete;
    bool Begin(TIFF* tif) {
        char message[1024];
        begun_ = TIFFRGBAImageOK(tif, message) && TIFFRGBAImageBegin(&img_, tif, 1, message);
        return begun_;
    }
    TIFFRGBAImage* operator->() { return &img_; }
    TIFFRGBAImage* Get() { return &img_; }

private:
    TIFFRGBAImage img_{};
    bool begun_ = false;
};

// The kinds of contiguous pixel that the scanline path converts, at 8 bits
// a sample (16-bit samples are taken by their high byte first).
enum class Kind { None, Grey, Inverted, Palette, Rgb, Cmyk };

struct LineFormat {
    Kind kind = Kind::None;
    int spp = 1;
    bool sixteen = false;
    bool unassociated = false;  // RGB with alpha to multiply in
    uint8_t map[3][256] = {};   // palette
};

// What the scanline path makes of this directory, the same way libtiff's
// RGBA interface would.
LineFormat LineFormatOf(TIFF* tif) {
    LineFormat f;
    uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if ((bps != 8 && bps != 16) || planar != PLANARCONFIG_CONTIG ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return f;
    f.spp = spp;
    f.sixteen = bps == 16;
    if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && spp == 1) {
        f.kind = photometric == PHOTOMETRIC_MINISBLACK ? Kind::Grey : Kind::Inverted;
    } else if (photometric == PHOTOMETRIC_RGB && spp >= 3) {
        uint16_t extra = 0;
        uint16_t* info = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &info);
        f.unassociated = spp >= 4 && extra >= 1 && info && info[0] == EXTRASAMPLE_UNASSALPHA;
        f.kind = Kind::Rgb;
    } else if (photometric == PHOTOMETRIC_SEPARATED && spp >= 4) {
        uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
        if (inks == INKSET_CMYK) f.kind = Kind::Cmyk;
    } else if (photometric == PHOTOMETRIC_PALETTE && spp == 1 && bps == 8) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return f;
        // A map with no entry above 255 was written with 8 bits an entry.
        bool eight = true;
        for (int i = 0; i < 256; ++i) eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
        for (int i = 0; i < 256; ++i) {
            f.map[0][i] = uint8_t(eight ? r[i] : r[i] >> 8);
            f.map[1][i] = uint8_t(eight ? g[i] : g[i] >> 8);
            f.map[2][i] = uint8_t(eight ? b[i] : b[i] >> 8);
        }
        f.kind = Kind::Palette;
    }
    return f;
}

void LineToRgb(const LineFormat& f, const uint8_t* in, uint32_t w, uint8_t* out) {
    switch (f.kind) {
    case Kind::Grey:
        for (uint32_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
        break;
    case Kind::Inverted:
        for (uint32_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = uint8_t(255 - in[x]);
        break;
    case Kind::Palette:
        for (uint32_t x = 0; x < w; ++x, out += 3) {
            out[0] = f.map[0][in[x]];
            out[1] = f.map[1][in[x]];
            out[2] = f.map[2][in[x]];
        }
        break;
    case Kind::Rgb:
        ToRgb(in, w, unsigned(f.spp), f.unassociated, out);
        break;
    case Kind::Cmyk:
        // As libtiff's RGBA interface does for 8-bit ink: white less each ink.
        for (uint32_t x = 0; x < w; ++x, out += 3, in += f.spp) {
            const uint32_t k = 255u - in[3];
            for (int c = 0; c < 3; ++c) out[c] = uint8_t(k * (255u - in[c]) / 255u);
        }
        break;
    case Kind::None:
        break;
    }
}

// A line of 16-bit samples (in the host's byte order, as libtiff gives
// them) as 8-bit ones.
void Narrow(const uint8_t* in, size_t samples, uint8_t* out) {
    for (size_t i = 0; i < samples; ++i) {
        uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        out[i] = uint8_t(v >> 8);
    }
}

// Row after row with TIFFReadScanline, which decodes each strip once, in
// order; what it holds is one compressed strip and one scanline.
bool DecodeLines(Tiff& t, uint32_t w, uint32_t h, RowSink& sink) {
    TIFF* tif = t.Get();
    const LineFormat f = LineFormatOf(tif);
    if (f.kind == Kind::None) return false;
    uint64_t biggestStrip = 0;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
        biggestStrip = std::max(biggestStrip, TIFFGetStrileByteCount(tif, s));
    const uint64_t line = uint64_t(TIFFScanlineSize64(tif));
    if (line == 0 || line < uint64_t(w) * uint64_t(f.spp)) return false;
    if (biggestStrip + line + uint64_t(w) * 3 > kStreamBudget) return Refused(DecodeReason::kOverBudget);
    const size_t samples = size_t(w) * size_t(f.spp);
    if (line < samples * (f.sixteen ? 2 : 1)) return false;
    std::vector<uint8_t> in(line), narrow(f.sixteen ? samples : 0), rgb(size_t(w) * 3);
    if (!sink.Begin(int(w), int(h))) return false;
    return PushRows(
        sink, int(h), [&](int y) { return TIFFReadScanline(tif, in.data(), uint32_t(y), 0) >= 0 && !t.Failed(); },
        [&](int) {
            if (f.sixteen) Narrow(in.data(), samples, narrow.data());
            LineToRgb(f, f.sixteen ? narrow.data() : in.data(), w, rgb.data());
            return rgb.data();
        });
}

bool Decode(const PictureFile& file, int, int, RowSink& sink) {
    Tiff t(file);
    uint32_t w = 0, h = 0;
    if (!t.Size(&w, &h)) return false;
    TIFF* tif = t.Get();
    RgbaImage img;
    // Kinds the RGBA interface does not take (16-bit ink, say) are read by
    // lines, where the scanline path knows them.
    if (!img.Begin(tif)) return !TIFFIsTiled(tif) && DecodeLines(t, w, h, sink);
    // Stored order: libtiff flips nothing when the wanted orientation is the
    // file's own.
    img->req_orientation = img->orientation;

    // A chunk is a strip, or a row of tiles, so that libtiff decodes each
    // strip or tile once. Its cost: the RGBA raster, libtiff's decoded strip
    // or tile (one a plane when the planes are separate) and the compressed
    // one it reads, about as big.
    uint32_t chunk = 0;
    uint64_t piece = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunk);
        piece = uint64_t(TIFFTileSize64(tif));
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &chunk);
        piece = uint64_t(TIFFStripSize64(tif));
    }
    chunk = std::min(chunk, h);
    if (chunk == 0 || piece == 0) return false;
    const uint64_t planes = img->isContig ? 1 : 4;
    const uint64_t cost = uint64_t(w) * chunk * 4 + piece * planes + piece + uint64_t(w) * 3;
    if (cost > kStreamBudget) return TIFFIsTiled(tif) ? Refused(DecodeReason::kOverBudget) : DecodeLines(t, w, h, sink);

    const bool multiply = img->alpha == EXTRASAMPLE_UNASSALPHA && img->isContig &&
                          (img->photometric == PHOTOMETRIC_MINISBLACK || img->photometric == PHOTOMETRIC_MINISWHITE);

    std::vector<uint32_t> raster(size_t(w) * chunk);
    std::vector<uint8_t> rgb(size_t(w) * 3);
    if (!sink.Begin(int(w), int(h))) return false;
    for (uint32_t y = 0; y < h; y += chunk) {
        if (sink.Cancelled()) return false;
        const uint32_t rows = std::min(chunk, h - y);
        img->row_offset = int(y);
        img->col_offset = 0;
        if (!TIFFRGBAImageGet(img.Get(), raster.data(), w, rows) || t.Failed()) return false;
        const bool handed = PushRows(sink, int(rows), [&](int r) {
            RasterToRgb(&raster[size_t(r) * w], w, multiply, rgb.data());
            return rgb.data();
        });
        if (!handed) return false;
    }
    return true;
}

}  // namespace

const PictureReader kTiffReader{"tiff", Sniff, Probe, Decode};

}  // namespace host::gui
