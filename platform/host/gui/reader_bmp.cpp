// BMP of our own, a row at a time: every header from OS/2's 12 bytes to
// Windows' 124, palettes of 1, 2, 4 and 8 bits, 16 and 32 bits through bit
// masks of any width, 24 bits, RLE8, RLE4 and OS/2's RLE24. The pixels are
// read where the file header says they start, whatever lies between the
// palette and them. A picture stored bottom-up (the usual way) is read from
// its last row backwards, a band at a time; an RLE one is first walked
// through once to learn where each row's packets begin, then decoded from
// the last row to the first. Nothing is held but bands, rows and those row
// starts.
//
// Alpha comes from an alpha mask (in the header or after it): laid over
// black, but a picture whose alpha is zero everywhere is opaque, as
// browsers show it (writers fill the fourth byte with zeros). A palette
// index beyond the palette is black, as in the GIF reader: the rest of the
// picture is whole. Pixels an RLE delta skips are black. Embedded JPEG and
// PNG and OS/2's Huffman are refused.
#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "picture_stream.h"
#include "raster_io.h"
#include "row_scaler.h"

namespace host::gui {

namespace {

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };
// OS/2 2.x's compression 4, which Windows' headers give to embedded JPEG: a
// value of our own that no header holds.
constexpr uint32_t kRle24 = 0x100;

constexpr int64_t kMaxSide = 65535;

bool KnownHeaderSize(uint32_t size) {
    for (uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
        if (size == known) return true;
    return false;
}

struct Header {
    uint64_t dataOffset = 0;
    int width = 0, height = 0;
    bool topDown = false;
    int bits = 0;
    uint32_t compression = kRgb;
    uint32_t masks[4] = {};  // red, green, blue, alpha (0: none)
    uint64_t paletteOffset = 0;
    int paletteEntry = 4;  // bytes: 3 behind an OS/2 1.x header
    int colours = 0;       // entries of the palette
    uint64_t stride = 0, rowBytes = 0;
};

// Whether the mask's bits are one run that fits in a pixel of `bits`.
bool MaskFits(uint32_t mask, int bits) {
    if (bits == 16 && mask > 0xFFFF) return false;
    if (!mask) return true;
    const uint64_t run = uint64_t(mask) >> __builtin_ctz(mask);
    return (run & (run + 1)) == 0;
}

bool ReadHeader(const PictureFile& file, Header* h) {
    uint8_t b[14 + 124 + 16] = {};
    const long n = file.ReadAt(0, b, sizeof b);
    if (n < 18 || b[0] != 'B' || b[1] != 'M') return false;
    const uint32_t size = Le32(b + 14);
    if (!KnownHeaderSize(size) || uint64_t(n) < 14 + uint64_t(size)) return false;
    const uint8_t* info = b + 14;
    h->dataOffset = Le32(b + 10);
    const bool core = size == 12;
    int64_t w, hh;
    if (core) {
        w = Le16(info + 4);
        hh = Le16(info + 6);
        h->bits = Le16(info + 10);
    } else {
        w = int32_t(Le32(info + 4));
        hh = int32_t(Le32(info + 8));
        h->bits = Le16(info + 14);
        h->compression = size >= 20 ? Le32(info + 16) : kRgb;
    }
    // OS/2 2.x's compressions 3 and 4 are Huffman and RLE24, not bit fields
    // and JPEG.
    if ((size == 16 || size == 64) && h->compression > kRle4) {
        if (h->compression != 4) return false;
        h->compression = kRle24;
    }
    h->topDown = hh < 0;
    hh = hh < 0 ? -hh : hh;
    if (w < 1 || w > kMaxSide || hh < 1 || hh > kMaxSide) return false;
    h->width = int(w);
    h->height = int(hh);

    uint64_t after = 14 + uint64_t(size);  // what follows the header: masks or the palette
    const int bits = h->bits;
    switch (h->compression) {
        case kRgb:
            if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
            if (bits == 16) {
                h->masks[0] = 0x7C00, h->masks[1] = 0x03E0, h->masks[2] = 0x001F;
            } else if (bits == 32) {
                h->masks[0] = 0xFF0000, h->masks[1] = 0xFF00, h->masks[2] = 0xFF;
            }
            // A V4 or V5 header's alpha mask counts here too; one that does
            // not fit the pixel (the 32-bit one over 16 bits) is no alpha.
            if ((bits == 16 || bits == 32) && size >= 108 && MaskFits(Le32(info + 52), bits))
                h->masks[3] = Le32(info + 52);
            break;
        case kRle8:
        case kRle4:
        case kRle24:
            if (bits != (h->compression == kRle8 ? 8 : h->compression == kRle4 ? 4 : 24)) return false;
            break;
        case kBitFields:
        case kAlphaBitFields: {
            if (bits != 16 && bits != 32) return false;
            const int count = h->compression == kAlphaBitFields ? 4 : 3;
            const uint8_t* m = info + 40;
            if (size == 40) {
                // The masks follow the header.
                if (uint64_t(n) < after + uint64_t(count) * 4) return false;
                after += uint64_t(count) * 4;
            } else if (size < 52) {
                return false;
            }
            for (int c = 0; c < 3; ++c) h->masks[c] = Le32(m + 4 * c);
            if (count == 4 || size >= 56) h->masks[3] = Le32(m + 12);
            break;
        }
        default:
            return false;  // JPEG, PNG, or what nobody writes
    }
    for (uint32_t mask : h->masks)
        if (!MaskFits(mask, bits)) return false;
    // An alpha mask over the colours' bits is no alpha.
    if (h->masks[3] & (h->masks[0] | h->masks[1] | h->masks[2])) h->masks[3] = 0;

    // The pixels cannot start inside the header or its masks.
    if (h->dataOffset < after) return false;
    if (bits <= 8) {
        h->paletteOffset = after;
        h->paletteEntry = core ? 3 : 4;
        h->colours = 1 << bits;
        const uint32_t used = size >= 36 ? Le32(info + 32) : 0;
        if (used > 0 && used < uint32_t(h->colours)) h->colours = int(used);
        // A palette ends where the pixels begin.
        h->colours = int(std::min<uint64_t>(uint64_t(h->colours), (h->dataOffset - after) / uint64_t(h->paletteEntry)));
    }
    h->rowBytes = (uint64_t(h->width) * uint64_t(bits) + 7) / 8;
    h->stride = (uint64_t(h->width) * uint64_t(bits) + 31) / 32 * 4;
    return true;
}

bool Sniff(const uint8_t* head, size_t n) {
    return n >= 18 && head[0] == 'B' && head[1] == 'M' && KnownHeaderSize(Le32(head + 14));
}

bool Probe(const PictureFile& file, PictureInfo* info) {
    Header h;
    if (!ReadHeader(file, &h)) return false;
    info->width = h.width;
    info->height = h.height;
    info->orientation = 1;
    return true;
}

// One colour of a 16- or 32-bit pixel: where its bits lie, and each value
// they can hold scaled to 0..255, rounded (a 5-bit 31 and an 8-bit 255 are
// both 255).
class Field {
public:
    explicit Field(uint32_t mask) : mask_(mask) {
        if (!mask) return;
        shift_ = __builtin_ctz(mask);
        max_ = uint64_t(mask) >> shift_;
        if (max_ <= 0xFFFF) {
            scaled_.resize(size_t(max_) + 1);
            for (uint64_t v = 0; v <= max_; ++v) scaled_[size_t(v)] = Scale(v);
        }
    }
    uint8_t Of(uint32_t pixel) const {
        const uint32_t v = (pixel & mask_) >> shift_;
        return scaled_.empty() ? (mask_ ? Scale(v) : 0) : scaled_[v];
    }

private:
    uint8_t Scale(uint64_t v) const { return uint8_t((v * 255 + max_ / 2) / max_); }

    uint32_t mask_;
    int shift_ = 0;
    uint64_t max_ = 0;
    std::vector<uint8_t> scaled_;
};

// Turns stored rows into RGB.
class Converter {
public:
    Converter(const Header& h, const uint8_t (*palette)[3], bool alpha)
        : h_(h), palette_(palette), alpha_(alpha), fields_{Field(h.masks[0]), Field(h.masks[1]), Field(h.masks[2]), Field(h.masks[3])} {
        plain32_ = h.bits == 32 && h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF &&
                   (!alpha || h.masks[3] == 0xFF000000u);
        if (h.bits == 16) {
            // Every pixel value's colour, transparency laid over black.
            lut_.resize(size_t(65536) * 3);
            for (uint32_t v = 0; v < 65536; ++v) Pixel(v, &lut_[size_t(v) * 3]);
        }
    }

    void Row(const uint8_t* in, uint8_t* out) const {
        const int w = h_.width;
        switch (h_.bits) {
            case 24:
                for (int x = 0; x < w; ++x, in += 3, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
                break;
            case 16:
                for (int x = 0; x < w; ++x, in += 2, out += 3) std::memcpy(out, &lut_[size_t(Le16(in)) * 3], 3);
                break;
            case 32:
                if (plain32_) {
                    for (int x = 0; x < w; ++x, in += 4, out += 3) {
                        const unsigned a = alpha_ ? in[3] : 255;
                        out[0] = OverBlack(in[2], a), out[1] = OverBlack(in[1], a), out[2] = OverBlack(in[0], a);
                    }
                } else {
                    for (int x = 0; x < w; ++x, in += 4, out += 3) Pixel(Le32(in), out);
                }
                break;
            default: {
                const int bits = h_.bits, perByte = 8 / bits;
                const unsigned low = (1u << bits) - 1;
                for (int x = 0; x < w; ++x, out += 3) {
                    const unsigned shift = unsigned(8 - bits * (x % perByte + 1));
                    std::memcpy(out, palette_[(unsigned(in[x / perByte]) >> shift) & low], 3);
                }
            }
        }
    }

private:
    void Pixel(uint32_t v, uint8_t* out) const {
        const unsigned a = alpha_ ? fields_[3].Of(v) : 255;
        for (int c = 0; c < 3; ++c) out[c] = OverBlack(fields_[c].Of(v), a);
    }

    const Header& h_;
    const uint8_t (*palette_)[3];
    bool alpha_, plain32_ = false;
    Field fields_[4];
    std::vector<uint8_t> lut_;
};

// Whether any pixel has alpha other than 0: read ahead through the whole
// picture if it must be.
bool AnyAlpha(const PictureFile& file, const Header& h, bool* any) {
    raster::StoredRows rows(file, h.dataOffset, h.stride, h.rowBytes, h.height, false);
    const uint32_t mask = h.masks[3];
    for (int y = 0; y < h.height; ++y) {
        const uint8_t* row = rows.Row(y);
        if (!row) return false;
        for (int x = 0; x < h.width; ++x)
            if ((h.bits == 16 ? Le16(row + 2 * x) : Le32(row + 4 * x)) & mask) return *any = true;
    }
    *any = false;
    return true;
}

bool DecodeRows(const PictureFile& file, const Header& h, const uint8_t (*palette)[3], RowSink& sink) {
    raster::StoredRows rows(file, h.dataOffset, h.stride, h.rowBytes, h.height, !h.topDown);
    // A file cut short is refused before anything is allocated for it.
    if (!rows.Whole()) return false;
    bool alpha = false;
    if (h.masks[3] && !AnyAlpha(file, h, &alpha)) return false;
    return raster::PushConverted(rows, h.width, h.height, Converter(h, palette, alpha), sink);
}

// Where the next RLE packets go: a column of a stored row.
struct Pos {
    int x = 0, y = 0;
    bool drew = false;  // whether a packet has put a pixel into the row
};

// Decodes the packets of stored row pos.y from column pos.x on into `rgb`
// (null: only reads past them) until the row ends; pos is then where the
// packets after them go (the next row after an end of line, further down
// after a delta, below the last row at the end of the bitmap). A run past
// the row's end is cut there. False when the file ends first. RLE24's
// packets are RLE8's with a pixel of three bytes (blue, green, red) where
// RLE8 has an index.
bool RleRow(FileCursor& c, const Header& h, const uint8_t (*palette)[3], Pos* pos, uint8_t* rgb) {
    const bool four = h.compression == kRle4, direct = h.compression == kRle24;
    const int y = pos->y;
    const auto put = [&](unsigned i, unsigned index) {
        const int x = pos->x + int(i);
        if (rgb && x < h.width) std::memcpy(rgb + 3 * x, palette[index], 3), pos->drew = true;
    };
    const auto putBgr = [&](unsigned i, const uint8_t* bgr) {
        const int x = pos->x + int(i);
        if (rgb && x < h.width) rgb[3 * x] = bgr[2], rgb[3 * x + 1] = bgr[1], rgb[3 * x + 2] = bgr[0], pos->drew = true;
    };
    for (;;) {
        const uint8_t* p;
        if (!c.Take(direct ? 1 : 2, &p)) return false;
        const unsigned n = p[0];
        if (n > 0 && direct) {
            if (!c.Take(3, &p)) return false;
            for (unsigned i = 0; i < n; ++i) putBgr(i, p);
            pos->x = std::min(pos->x + int(n), h.width);
            continue;
        }
        if (direct && !c.Take(1, &p)) return false;
        const unsigned v = direct ? p[0] : p[1];
        if (n > 0) {
            for (unsigned i = 0; i < n; ++i) put(i, four ? (i & 1 ? v & 15 : v >> 4) : v);
            pos->x = std::min(pos->x + int(n), h.width);
        } else if (v == 0) {
            pos->x = 0;
            pos->y = y + 1;
            return true;
        } else if (v == 1) {
            pos->y = h.height;
            return true;
        } else if (v == 2) {
            if (!c.Take(2, &p)) return false;
            pos->x = std::min(pos->x + int(p[0]), h.width);
            if (p[1] > 0) {
                pos->y = std::min(y + int(p[1]), h.height);
                return true;
            }
        } else {
            const unsigned bytes = direct ? 3 * v : four ? (v + 1) / 2 : v;
            if (!c.Take(bytes + (bytes & 1), &p)) return false;
            for (unsigned i = 0; i < v; ++i) {
                if (direct)
                    putBgr(i, p + 3 * i);
                else
                    put(i, four ? (i & 1 ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
            }
            pos->x = std::min(pos->x + int(v), h.width);
        }
    }
}

// Hands the rows shown, top to bottom, to the sink: `draw(i, &drew)` puts
// the packets of shown row i into the black `rgb` and says whether any put
// a pixel there. A row none did (passed over by an end of line, a delta or
// the end of the picture) is black, and a run of them goes to the sink as
// the same row again: a file of a few bytes that says "nothing more" for a
// picture of 65535 x 65535 costs the window's width a row, not its own.
template <class Draw>
bool PushRleRows(RowSink& sink, int height, std::vector<uint8_t>& rgb, Draw&& draw) {
    RowFeed feed(sink);
    bool black = true, blankBefore = false;
    for (int i = 0; i < height; ++i) {
        if (sink.Cancelled()) return false;
        if (!black) std::fill(rgb.begin(), rgb.end(), 0), black = true;
        bool drew = false;
        if (!draw(i, &drew)) return false;
        black = !drew;
        feed.Give(!drew && blankBefore, [&] { return static_cast<const uint8_t*>(rgb.data()); });
        blankBefore = !drew;
    }
    return true;
}

bool DecodeRle(const PictureFile& file, const Header& h, const uint8_t (*palette)[3], RowSink& sink) {
    FileCursor c(file, h.dataOffset);
    std::vector<uint8_t> rgb(size_t(h.width) * 3, 0);
    Pos pos;
    if (h.topDown) {
        if (!sink.Begin(h.width, h.height)) return false;
        return PushRleRows(sink, h.height, rgb, [&](int y, bool* drew) {
            if (pos.y != y) return true;
            pos.drew = false;
            const bool ok = RleRow(c, h, palette, &pos, rgb.data());
            *drew = pos.drew;
            return ok;
        });
    }
    // Bottom-up: the first packets are of the last row shown. Where each
    // row's packets are is learnt first (a row a delta jumps over has none).
    struct Start {
        uint64_t at = 0, end = 0;
        int x = -1;
    };
    std::vector<Start> starts(size_t(h.height));
    while (pos.y < h.height) {
        if (sink.Cancelled()) return false;
        Start& s = starts[size_t(pos.y)];
        s.at = c.Offset();
        s.x = pos.x;
        if (!RleRow(c, h, palette, &pos, nullptr)) return false;
        s.end = c.Offset();
    }
    if (!sink.Begin(h.width, h.height)) return false;
    raster::Loaded loaded;
    return PushRleRows(sink, h.height, rgb, [&](int i, bool* drew) {
        const int y = h.height - 1 - i;
        const Start& s = starts[size_t(y)];
        if (s.x < 0) return true;
        raster::SeekBackwards(c, s.at, s.end, h.dataOffset, &loaded);
        Pos at{s.x, y};
        const bool ok = RleRow(c, h, palette, &at, rgb.data());
        *drew = at.drew;
        return ok;
    });
}

bool Decode(const PictureFile& file, int, int, RowSink& sink) {
    Header h;
    if (!ReadHeader(file, &h)) return false;
    // Entries beyond the palette are black.
    uint8_t palette[256][3] = {};
    if (h.colours > 0) {
        std::vector<uint8_t> entries(size_t(h.colours) * size_t(h.paletteEntry));
        if (!file.ReadExact(h.paletteOffset, entries.data(), entries.size())) return false;
        for (int i = 0; i < h.colours; ++i) {
            const uint8_t* e = &entries[size_t(i) * size_t(h.paletteEntry)];
            palette[i][0] = e[2], palette[i][1] = e[1], palette[i][2] = e[0];
        }
    }
    const bool rle = h.compression == kRle8 || h.compression == kRle4 || h.compression == kRle24;
    return rle ? DecodeRle(file, h, palette, sink) : DecodeRows(file, h, palette, sink);
}

}  // namespace

const PictureReader kBmpReader{"bmp", Sniff, Probe, Decode};

}  // namespace host::gui
