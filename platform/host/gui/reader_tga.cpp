// Truevision TGA of our own, a row at a time: colour-mapped, true-colour and
// grey pictures (image types 1, 2, 3) and their RLE forms (9, 10, 11);
// colour maps of 15/16, 24 and 32 bits whose first entry may have any index;
// pixels of 8, 15, 16, 24 and 32 bits. 15- and 16-bit colours are 5-5-5,
// red in the high bits; the top bit is alpha only where the descriptor
// gives the picture one attribute bit, a 32-bit pixel's (or map entry's)
// fourth byte only where it gives eight, and in a TGA 2.0 file with an
// extension area only where that says the bits hold alpha: writers set the
// descriptor's bits for a fourth byte they fill with zeros and mark so.
// Alpha is laid over black; a map index outside the map is black.
//
// The first row stored is the bottom one unless the descriptor says
// otherwise (it may say right to left too). A bottom-up picture is read from
// its last row backwards, a band at a time; an RLE one, whose packets may
// run on from one row into the next, is walked through once to learn where
// each row begins, then decoded from the last row to the first.
//
// TGA has no signature: the header is taken only when every field is one a
// writer gives (a known image type, a colour map where the type needs one
// and none described where there is none, a depth the type has), so that
// other files are not taken for it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "picture_stream.h"
#include "raster_io.h"
#include "row_scaler.h"

namespace host::gui {

namespace {

enum class Kind { Mapped, True, Grey };

struct Header {
    Kind kind = Kind::True;
    bool rle = false;
    int width = 0, height = 0;
    int depth = 0, bytes = 0;  // bits and bytes a pixel
    int alphaBits = 0;
    bool topDown = false, rightToLeft = false;
    bool mapped = false;  // a colour map is stored (whether the type uses it or not)
    int mapFirst = 0, mapLength = 0, mapBits = 0;
    uint64_t mapOffset = 0, dataOffset = 0;
};

constexpr size_t kHeaderBytes = 18;

int BytesOf(int bits) { return (bits + 7) / 8; }

bool Parse(const uint8_t* b, Header* h) {
    const int idLength = b[0], mapType = b[1], type = b[2];
    const int mapFirst = Le16(b + 3), mapLength = Le16(b + 5), mapBits = b[7];
    const int width = Le16(b + 12), height = Le16(b + 14), depth = b[16], descriptor = b[17];
    if (mapType > 1 || (descriptor & 0xC0) != 0 || (descriptor & 15) > 8 || width == 0 || height == 0) return false;
    switch (type & ~8) {
        case 1:
            if (mapType != 1 || (depth != 8 && depth != 16)) return false;
            h->kind = Kind::Mapped;
            break;
        case 2:
            if (depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
            h->kind = Kind::True;
            break;
        case 3:
            if (depth != 8 && depth != 16) return false;
            h->kind = Kind::Grey;
            break;
        default:
            return false;
    }
    const bool knownEntry = mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32;
    if (mapType == 1 ? !knownEntry || mapLength == 0 : mapFirst != 0 || mapLength != 0 || (mapBits && !knownEntry))
        return false;
    h->rle = type & 8;
    h->width = width;
    h->height = height;
    h->depth = depth;
    h->bytes = BytesOf(depth);
    h->alphaBits = descriptor & 15;
    h->topDown = descriptor & 0x20;
    h->rightToLeft = descriptor & 0x10;
    h->mapped = mapType == 1;
    h->mapFirst = mapFirst;
    h->mapLength = mapType == 1 ? mapLength : 0;
    h->mapBits = mapBits;
    h->mapOffset = kHeaderBytes + uint64_t(idLength);
    h->dataOffset = h->mapOffset + uint64_t(h->mapLength) * uint64_t(BytesOf(mapBits));
    return true;
}

bool Sniff(const uint8_t* head, size_t n) {
    Header h;
    return n >= kHeaderBytes && Parse(head, &h);
}

// What a TGA 2.0 extension area says the attribute bits hold: 0 none, 1 and
// 2 data that is no alpha, 3 alpha, 4 premultiplied alpha (colours already
// as they show over black); -1 when the file has no extension area.
int AttributesType(const PictureFile& file) {
    constexpr size_t kFooter = 26, kExtension = 495;
    const uint64_t size = file.Size();
    uint8_t foot[kFooter];
    if (size < kHeaderBytes + kFooter || !file.ReadExact(size - kFooter, foot, kFooter) ||
        std::memcmp(foot + 8, "TRUEVISION-XFILE.", 18) != 0)
        return -1;
    const uint64_t at = Le32(foot);
    uint8_t e[kExtension];
    if (at < kHeaderBytes || at + kExtension > size - kFooter || !file.ReadExact(at, e, kExtension) ||
        Le16(e) < kExtension)
        return -1;
    return e[kExtension - 1];
}

bool ReadHeader(const PictureFile& file, Header* h) {
    uint8_t b[kHeaderBytes];
    if (!file.ReadExact(0, b, sizeof b) || !Parse(b, h)) return false;
    const int attributes = AttributesType(file);
    if (attributes >= 0 && attributes != 3) h->alphaBits = 0;
    return true;
}

bool Probe(const PictureFile& file, PictureInfo* info) {
    Header h;
    if (!ReadHeader(file, &h)) return false;
    info->width = h.width;
    info->height = h.height;
    info->orientation = 1;
    return true;
}

uint8_t Five(unsigned v) { return uint8_t((v * 255 + 15) / 31); }

// A colour of `bits` (15, 16, 24, 32) as RGB over black; alpha only where
// the picture has as many attribute bits as the colour has room for.
void Colour(const uint8_t* in, int bits, int alphaBits, uint8_t* out) {
    if (bits <= 16) {
        const unsigned v = Le16(in);
        const unsigned a = bits == 16 && alphaBits == 1 && !(v & 0x8000) ? 0 : 255;
        out[0] = OverBlack(Five(v >> 10 & 31), a), out[1] = OverBlack(Five(v >> 5 & 31), a);
        out[2] = OverBlack(Five(v & 31), a);
    } else {
        const unsigned a = bits == 32 && alphaBits == 8 ? in[3] : 255;
        out[0] = OverBlack(in[2], a), out[1] = OverBlack(in[1], a), out[2] = OverBlack(in[0], a);
    }
}

// Turns stored pixels into a row of RGB as shown.
class Converter {
public:
    explicit Converter(const Header& h) : h_(h) {}

    bool ReadMap(const PictureFile& file) {
        if (h_.kind != Kind::Mapped) return true;
        const int entry = BytesOf(h_.mapBits);
        std::vector<uint8_t> stored(size_t(h_.mapLength) * size_t(entry));
        if (!file.ReadExact(h_.mapOffset, stored.data(), stored.size())) return false;
        map_.resize(size_t(h_.mapLength) * 3);
        for (int i = 0; i < h_.mapLength; ++i) Colour(&stored[size_t(i) * size_t(entry)], h_.mapBits, h_.alphaBits, &map_[size_t(i) * 3]);
        return true;
    }

    void Row(const uint8_t* in, uint8_t* out) const {
        const int w = h_.width;
        switch (h_.kind) {
            case Kind::Mapped:
                for (int x = 0; x < w; ++x, in += h_.bytes, out += 3) {
                    const int i = (h_.bytes == 1 ? in[0] : Le16(in)) - h_.mapFirst;
                    if (i >= 0 && i < h_.mapLength)
                        std::memcpy(out, &map_[size_t(i) * 3], 3);
                    else
                        std::memset(out, 0, 3);
                }
                break;
            case Kind::True:
                if (h_.depth == 24) {
                    // The common case, without a test a pixel.
                    for (int x = 0; x < w; ++x, in += 3, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
                } else {
                    for (int x = 0; x < w; ++x, in += h_.bytes, out += 3) Colour(in, h_.depth, h_.alphaBits, out);
                }
                break;
            case Kind::Grey:
                ToRgb(in, size_t(w), unsigned(h_.bytes), h_.bytes == 2 && h_.alphaBits == 8, out);
                out += size_t(w) * 3;
                break;
        }
        if (h_.rightToLeft) {
            out -= size_t(w) * 3;
            for (int a = 0, b = w - 1; a < b; ++a, --b) std::swap_ranges(out + 3 * a, out + 3 * a + 3, out + 3 * b);
        }
    }

private:
    const Header& h_;
    std::vector<uint8_t> map_;  // RGB of the stored entries, from mapFirst on
};

bool DecodeRows(const PictureFile& file, const Header& h, const Converter& convert, RowSink& sink) {
    const uint64_t rowBytes = uint64_t(h.width) * uint64_t(h.bytes);
    raster::StoredRows rows(file, h.dataOffset, rowBytes, rowBytes, h.height, !h.topDown);
    // A file cut short is refused before anything is allocated for it.
    if (!rows.Whole()) return false;
    return raster::PushConverted(rows, h.width, h.height, convert, sink);
}

// Where the RLE decode stands: the packet it is in, how many pixels it has
// and how many of them are decoded.
struct Packet {
    uint64_t at = 0;
    int count = 0, done = 0;
    bool run = false;
    uint8_t value[4] = {};
};

// The next `width` pixels into `out` (null: only read past them), with the
// packets after `p` as they come. False when the file ends first.
bool RleRow(FileCursor& c, int bytes, int width, Packet* p, uint8_t* out) {
    for (int x = 0; x < width;) {
        const uint8_t* in;
        if (p->done == p->count) {
            p->at = c.Offset();
            if (!c.Take(1, &in)) return false;
            p->count = (in[0] & 127) + 1;
            p->run = in[0] & 128;
            p->done = 0;
            if (p->run) {
                if (!c.Take(size_t(bytes), &in)) return false;
                std::memcpy(p->value, in, size_t(bytes));
            }
        }
        const int k = std::min(p->count - p->done, width - x);
        if (p->run) {
            for (int i = 0; out && i < k; ++i) std::memcpy(out + size_t(x + i) * size_t(bytes), p->value, size_t(bytes));
        } else {
            if (!c.Take(size_t(k) * size_t(bytes), &in)) return false;
            if (out) std::memcpy(out + size_t(x) * size_t(bytes), in, size_t(k) * size_t(bytes));
        }
        p->done += k;
        x += k;
    }
    return true;
}

bool DecodeRle(const PictureFile& file, const Header& h, const Converter& convert, RowSink& sink) {
    FileCursor c(file, h.dataOffset);
    std::vector<uint8_t> pixels(size_t(h.width) * size_t(h.bytes)), rgb(size_t(h.width) * 3);
    Packet p;
    const auto make = [&](int) {
        convert.Row(pixels.data(), rgb.data());
        return rgb.data();
    };
    if (h.topDown) {
        if (!sink.Begin(h.width, h.height)) return false;
        return PushRows(
            sink, h.height, [&](int) { return RleRow(c, h.bytes, h.width, &p, pixels.data()); }, make);
    }
    // Bottom-up: where each stored row begins (in which packet, after how
    // many of its pixels) and where its bytes end.
    struct Start {
        uint64_t at, end;
        int done;
    };
    std::vector<Start> starts(size_t(h.height));
    for (Start& s : starts) {
        if (sink.Cancelled()) return false;
        const bool inPacket = p.done < p.count;
        s.at = inPacket ? p.at : c.Offset();
        s.done = inPacket ? p.done : 0;
        if (!RleRow(c, h.bytes, h.width, &p, nullptr)) return false;
        s.end = c.Offset();
    }
    if (!sink.Begin(h.width, h.height)) return false;
    raster::Loaded loaded;
    return PushRows(
        sink, h.height,
        [&](int i) {
            const Start& s = starts[size_t(h.height - 1 - i)];
            raster::SeekBackwards(c, s.at, s.end, h.dataOffset, &loaded);
            // The packet the row begins in, from its header on.
            const uint8_t* in;
            if (!c.Take(1, &in)) return false;
            Packet q;
            q.at = s.at;
            q.count = (in[0] & 127) + 1;
            q.run = in[0] & 128;
            q.done = s.done;
            if (q.run) {
                if (!c.Take(size_t(h.bytes), &in)) return false;
                std::memcpy(q.value, in, size_t(h.bytes));
            } else {
                c.Seek(s.at + 1 + uint64_t(s.done) * uint64_t(h.bytes));
            }
            return RleRow(c, h.bytes, h.width, &q, pixels.data());
        },
        make);
}

bool Decode(const PictureFile& file, int, int, RowSink& sink) {
    Header h;
    if (!ReadHeader(file, &h)) return false;
    Converter convert(h);
    if (!convert.ReadMap(file)) return false;
    return h.rle ? DecodeRle(file, h, convert, sink) : DecodeRows(file, h, convert, sink);
}

}  // namespace

const PictureReader kTgaReader{"tga", Sniff, Probe, Decode};

}  // namespace host::gui
