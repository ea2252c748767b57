// Every byte of the file comes through Input::Take, which checks that the
// file holds it; BODY bytes also through Body::Raw, and those of a SHAM,
// CTBL or PCHG chunk through LineMaps::Raw, which check that the chunk holds
// them. Offsets are 64 bits and every size added to one is a 32-bit number
// from the file, so no offset sum can wrap.
#include "ilbm_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_order.h"
#include "row_scaler.h"

namespace host::gui::ilbm {

namespace {

constexpr uint32_t kCamgHam = 0x800;
constexpr uint32_t kCamgHalfBrite = 0x80;
constexpr uint8_t kMaskPlane = 1, kMaskTransparentColour = 2;
constexpr uint8_t kByteRun1 = 1;
// BMHD flags (the byte after the compression): the CMAP holds 8 good bits a
// gun. Without it, a CMAP whose low nibbles are all 0 is an old 4-bit one.
constexpr uint8_t kCmapOk = 0x80;

bool Is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Byte i of kSpread[b] is bit 7 - i of b: eight pixels of one bit plane,
// one byte each, leftmost first.
struct Spread {
    uint64_t v[256];
    constexpr Spread() : v() {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i) v[b] |= uint64_t((b >> (7 - i)) & 1) << (8 * i);
    }
};
constexpr Spread kSpread;

// N bit planes of pb bytes each, one after the other, as one byte a pixel,
// the first plane the lowest bit. N is a constant so that the loops unroll.
template <int N>
void GatherPlanes(const uint8_t* planes, size_t pb, uint8_t* out) {
    for (size_t xb = 0; xb < pb; ++xb, out += 8) {
        uint64_t v = 0;
#pragma GCC unroll 8
        for (int p = 0; p < N; ++p) v |= kSpread.v[planes[size_t(p) * pb + xb]] << p;
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(v >> 8);
        out[2] = static_cast<uint8_t>(v >> 16);
        out[3] = static_cast<uint8_t>(v >> 24);
        out[4] = static_cast<uint8_t>(v >> 32);
        out[5] = static_cast<uint8_t>(v >> 40);
        out[6] = static_cast<uint8_t>(v >> 48);
        out[7] = static_cast<uint8_t>(v >> 56);
    }
}
using Gatherer = void (*)(const uint8_t*, size_t, uint8_t*);
constexpr Gatherer kGather[9] = {nullptr,         GatherPlanes<1>, GatherPlanes<2>, GatherPlanes<3>, GatherPlanes<4>,
                                 GatherPlanes<5>, GatherPlanes<6>, GatherPlanes<7>, GatherPlanes<8>};

// The unpacked bytes of the BODY, in order.
class Body {
public:
    Body(Input& in, uint32_t size, bool packed) : in_(in), left_(size), packed_(packed) {}
    bool Read(uint8_t* out, size_t n) { return packed_ ? Unpack(out, n) : Copy(out, n); }

private:
    // Bytes of the chunk, never more than it holds.
    bool Raw(size_t n, const uint8_t** p) {
        if (n > left_) return false;
        left_ -= n;
        return in_.Take(n, p);
    }
    bool Copy(uint8_t* out, size_t n) {
        while (n > 0) {
            const size_t k = std::min(n, Input::kWindow);
            const uint8_t* p;
            if (!Raw(k, &p)) return false;
            std::memcpy(out, p, k);
            out += k;
            n -= k;
        }
        return true;
    }
    // ByteRun1: a control byte c, then for 0..127 c + 1 bytes as they are,
    // for -127..-1 one byte that stands 1 - c times; -128 is nothing. Writers
    // pack each plane row by itself, but a run that goes on into the next
    // row does no harm, so the stream is read as one.
    bool Unpack(uint8_t* out, size_t n) {
        while (n > 0) {
            const uint8_t* p;
            if (run_ == 0) {
                if (!Raw(1, &p)) return false;
                const int c = static_cast<int8_t>(*p);
                if (c == -128) continue;
                literal_ = c >= 0;
                run_ = literal_ ? size_t(c) + 1 : size_t(1 - c);
                if (!literal_) {
                    if (!Raw(1, &p)) return false;
                    value_ = *p;
                }
            }
            const size_t k = std::min(n, run_);
            if (literal_) {
                if (!Raw(k, &p)) return false;
                std::memcpy(out, p, k);
            } else {
                std::memset(out, value_, k);
            }
            out += k;
            n -= k;
            run_ -= k;
        }
        return true;
    }

    Input& in_;
    uint64_t left_;
    bool packed_;
    size_t run_ = 0;
    bool literal_ = false;
    uint8_t value_ = 0;
};

enum class Kind { Palette, Ham, Direct };

// How the bytes of one BODY row become pixels.
struct Plan {
    Kind kind = Kind::Palette;
    int width = 0;
    bool chunky = false;
    int planes = 0;             // colour planes (planar rows)
    bool mask = false;          // a mask plane follows: 0 bits show black
    int transparent = -1;       // the colour index that shows black, or -1
    int hamBits = 0;            // HAM: bits of a hold-and-modify value
    int bits[4] = {};           // direct colour: red, green, blue, alpha
    size_t planeBytes = 0;      // one plane of a row, padded to 16 bits
    size_t colourBytes = 0;     // the colour part of a row
    size_t rowBytes = 0;        // a whole BODY row
    Rgb palette[256] = {};
    int registers = 0;          // colour map and HAM: the colour registers
    bool halfBrite = false;     // registers 32 to 63 are half of 0 to 31
    uint8_t scale[4][256] = {};  // direct colour: gun value to 8 bits
};

void MakePalette(const Format& f, int entries, bool halfBrite, Plan* plan) {
    if (f.colours == 0) {
        // No colour map: grey from black to white.
        for (int i = 0; i < entries; ++i) {
            const auto v = static_cast<uint8_t>(i * 255 / (entries - 1));
            plan->palette[i] = {v, v, v};
        }
    } else {
        std::copy(f.cmap, f.cmap + f.colours, plan->palette);  // entries beyond it stay black
        bool fourBit = !(f.bmh.bmh_Pad & kCmapOk), any = false;
        for (int i = 0; i < f.colours; ++i)
            for (uint8_t v : {f.cmap[i].r, f.cmap[i].g, f.cmap[i].b}) {
                fourBit = fourBit && (v & 0x0F) == 0;
                any = any || v != 0;
            }
        if (fourBit && any)
            for (Rgb& c : plan->palette) c = {uint8_t(c.r | c.r >> 4), uint8_t(c.g | c.g >> 4), uint8_t(c.b | c.b >> 4)};
    }
    if (halfBrite)
        for (int i = 32; i < 64; ++i) {
            const Rgb c = plan->palette[i - 32];
            plan->palette[i] = {uint8_t(c.r >> 1), uint8_t(c.g >> 1), uint8_t(c.b >> 1)};
        }
}

bool MakePlan(const Format& f, Plan* plan) {
    const BitMapHeader& h = f.bmh;
    const int planes = h.bmh_Depth;
    if (h.bmh_Width == 0 || h.bmh_Height == 0 || h.bmh_Compression > kByteRun1) return false;
    plan->width = h.bmh_Width;
    plan->chunky = f.chunky;
    plan->planes = planes;
    plan->mask = h.bmh_Masking == kMaskPlane;
    plan->planeBytes = (size_t(h.bmh_Width) + 15) / 16 * 2;
    if (f.chunky) {
        if (planes < 1 || planes > 8) return false;
        plan->colourBytes = size_t(h.bmh_Width) + (h.bmh_Width & 1);
    } else {
        plan->colourBytes = plan->planeBytes * size_t(planes);
    }
    plan->rowBytes = plan->colourBytes + (plan->mask ? plan->planeBytes : 0);

    const bool ham = f.hasCamg && (f.camg & kCamgHam);
    if (!f.chunky && (f.hasDcol || planes > 8)) {
        plan->kind = Kind::Direct;
        if (f.hasDcol) {
            std::copy(f.dcol, f.dcol + 3, plan->bits);
        } else if (planes == 24 || planes == 32) {
            plan->bits[0] = plan->bits[1] = plan->bits[2] = 8;
            plan->bits[3] = planes == 32 ? 8 : 0;
        } else {
            return false;
        }
        if (plan->bits[0] + plan->bits[1] + plan->bits[2] + plan->bits[3] != planes) return false;
        for (int g = 0; g < 4; ++g) {
            if (plan->bits[g] > 8) return false;
            const int top = (1 << plan->bits[g]) - 1;
            for (int v = 0; v < 256; ++v) plan->scale[g][v] = static_cast<uint8_t>(top ? ((v & top) * 255 + top / 2) / top : 0);
        }
        return true;
    }
    if (planes < 1 || planes > 8) return false;
    if (ham && !f.chunky) {
        // Two planes say what to do, the others hold the value: HAM6 and
        // HAM8 as the hardware shows them, other depths as netpbm writes them.
        if (planes < 3) return false;
        plan->kind = Kind::Ham;
        plan->hamBits = planes - 2;
        plan->registers = 1 << plan->hamBits;
        MakePalette(f, plan->registers, false, plan);
        return true;
    }
    plan->kind = Kind::Palette;
    if (h.bmh_Masking == kMaskTransparentColour) plan->transparent = h.bmh_Transparent;
    // Extra half-brite: said by CAMG, or a 6-plane picture with no CAMG
    // whose colour map has only the 32 colours the hardware holds.
    const bool halfBrite = !f.chunky && planes == 6 &&
                           (f.hasCamg ? (f.camg & kCamgHalfBrite) != 0 : f.colours > 0 && f.colours <= 32);
    plan->registers = halfBrite ? 32 : 1 << planes;
    plan->halfBrite = halfBrite;
    MakePalette(f, plan->registers, halfBrite, plan);
    return true;
}

// Colour maps that change from line to line, read along with the rows
// through a cursor of their own, so that only the registers are held.
class LineMaps {
public:
    LineMaps(Input& file, const Format& f, Plan* plan)
        : in_(file), map_(f.lineMap), at_(f.lineMapAt), left_(f.lineMapSize), plan_(plan),
          laced_(f.hasCamg && (f.camg & kCamgLaced)) {}

    // Reads what comes before the first line. False for a chunk that is
    // short or not of a kind this reader knows.
    bool Start() {
        if (map_ == Format::LineMap::None) return true;
        if (plan_->kind == Kind::Direct) {  // no registers to change
            map_ = Format::LineMap::None;
            return true;
        }
        const uint8_t* p;
        in_.Seek(at_);
        if (map_ == Format::LineMap::Sham && !Raw(2, &p)) return false;  // the version, 0
        if (map_ != Format::LineMap::Pchg) return true;

        if (!Raw(20, &p)) return false;
        const uint16_t compression = Be16(p), flags = Be16(p + 2);
        first_ = static_cast<int16_t>(Be16(p + 4));
        lines_ = Be16(p + 6);
        // The counts that follow (changed lines, lowest and highest
        // register, changes) are not needed: the mask and the changes
        // themselves say it all.
        if (compression != 0 || !(flags & (kPchgSmall | kPchgBig))) return false;
        big_ = !(flags & kPchgSmall);
        const size_t maskBytes = (size_t(lines_) + 31) / 32 * 4;
        if (!Raw(maskBytes, &p)) return false;
        mask_.assign(p, p + maskBytes);
        // Changes above the picture are in force at its first line.
        for (int i = 0; i < lines_ && first_ + i < 0; ++i)
            if (!Change(i)) return false;
        return true;
    }

    // Sets the registers for line y; called for every line, in order.
    bool Line(int y) {
        switch (map_) {
            case Format::LineMap::None: return true;
            case Format::LineMap::Sham:
            case Format::LineMap::Ctbl: {
                // A laced picture's SHAM gives the colours of every second
                // line. A chunk that ends early leaves the last ones.
                if (map_ == Format::LineMap::Sham && laced_ && (y & 1)) return true;
                const uint8_t* p;
                if (!Raw(32, &p)) return true;
                for (int r = 0; r < 16; ++r) Set(r, Colour12(Be16(p + 2 * r)));
                break;
            }
            case Format::LineMap::Pchg:
                if (y - first_ < 0 || y - first_ >= lines_) return true;
                return Change(y - first_);
        }
        return true;
    }

private:
    static constexpr uint32_t kCamgLaced = 0x4;
    static constexpr uint16_t kPchgSmall = 1, kPchgBig = 2;  // 12-bit and 32-bit changes

    static Rgb Colour12(uint16_t v) {
        return {uint8_t((v >> 8 & 15) * 17), uint8_t((v >> 4 & 15) * 17), uint8_t((v & 15) * 17)};
    }
    // Registers the picture does not have are left alone. The half-bright
    // copy follows its register, as on the display.
    void Set(int r, Rgb c) {
        if (r >= plan_->registers) return;
        plan_->palette[r] = c;
        if (plan_->halfBrite) plan_->palette[r + 32] = {uint8_t(c.r >> 1), uint8_t(c.g >> 1), uint8_t(c.b >> 1)};
    }
    // Bytes of the chunk, never more than it holds.
    bool Raw(size_t n, const uint8_t** p) {
        if (n > left_) return false;
        left_ -= n;
        return in_.Take(n, p);
    }

    // The changes of line `first_ + i`, if the mask says it has any.
    bool Change(int i) {
        if (!((mask_[size_t(i) / 8] >> (7 - i % 8)) & 1)) return true;
        const uint8_t* p;
        if (!big_) {
            // Changes of registers 0 to 15, then of 16 to 31: the register
            // in the top nibble, the colour in 12 bits.
            if (!Raw(2, &p)) return false;
            const int low = p[0], n = p[0] + p[1];
            if (!Raw(size_t(n) * 2, &p)) return false;
            for (int k = 0; k < n; ++k) {
                const uint16_t v = Be16(p + 2 * k);
                Set((v >> 12) + (k < low ? 0 : 16), Colour12(v));
            }
            return true;
        }
        // A register word, then alpha, red, blue and green.
        if (!Raw(2, &p)) return false;
        for (size_t n = Be16(p); n > 0;) {
            const size_t k = std::min<size_t>(n, 1024);
            if (!Raw(k * 6, &p)) return false;
            for (size_t j = 0; j < k; ++j, p += 6) Set(Be16(p), {p[3], p[5], p[4]});
            n -= k;
        }
        return true;
    }

    Input in_;
    Format::LineMap map_;
    uint64_t at_;
    uint64_t left_;  // bytes of the chunk not yet read
    Plan* plan_;
    bool laced_;
    // PCHG: the lines first_ to first_ + lines_ - 1, one bit each in mask_.
    int first_ = 0, lines_ = 0;
    bool big_ = false;
    std::vector<uint8_t> mask_;
};

// Turns BODY rows into rows of RGB.
class Converter {
public:
    explicit Converter(const Plan& plan)
        : plan_(plan), bytes_(plan.planeBytes * 8), index_(bytes_), gun_{} {
        if (plan.kind == Kind::Direct)
            for (auto& gun : gun_) gun.assign(bytes_, 0);
    }

    void Convert(const uint8_t* raw, uint8_t* rgb) {
        const int w = plan_.width;
        switch (plan_.kind) {
            case Kind::Palette: {
                const uint8_t* index = Indices(raw);
                for (int x = 0; x < w; ++x) {
                    const Rgb c = index[x] == plan_.transparent ? Rgb{0, 0, 0} : plan_.palette[index[x]];
                    Put(rgb, x, c);
                }
                break;
            }
            case Kind::Ham: {
                const uint8_t* index = Indices(raw);
                const int bits = plan_.hamBits, low = (1 << bits) - 1;
                const int keep = (1 << (8 - bits)) - 1;
                Rgb c = plan_.palette[0];  // every row starts from the background colour
                for (int x = 0; x < w; ++x) {
                    const int v = index[x] & low;
                    // As the display hardware does it: the value replaces the
                    // top bits of one gun, the low bits stay as they were.
                    auto modify = [&](uint8_t& gun) { gun = static_cast<uint8_t>(v << (8 - bits) | (gun & keep)); };
                    switch (index[x] >> bits) {
                        case 0: c = plan_.palette[v]; break;
                        case 1: modify(c.b); break;
                        case 2: modify(c.r); break;
                        default: modify(c.g); break;
                    }
                    Put(rgb, x, c);
                }
                break;
            }
            case Kind::Direct: {
                int plane = 0;
                for (int g = 0; g < 4; ++g) {
                    if (plan_.bits[g]) Gather(raw, plane, plan_.bits[g], gun_[g].data());
                    plane += plan_.bits[g];
                }
                // A gun without bits stays all 0, and its scale maps 0 to 0.
                const uint8_t *r = gun_[0].data(), *g = gun_[1].data(), *b = gun_[2].data();
                const auto& scale = plan_.scale;
                if (plan_.bits[0] == 8 && plan_.bits[1] == 8 && plan_.bits[2] == 8) {
                    for (int x = 0; x < w; ++x) Put(rgb, x, {r[x], g[x], b[x]});
                } else {
                    for (int x = 0; x < w; ++x) Put(rgb, x, {scale[0][r[x]], scale[1][g[x]], scale[2][b[x]]});
                }
                if (plan_.bits[3]) {  // alpha, laid over black
                    const uint8_t* a = gun_[3].data();
                    for (size_t i = 0; i < size_t(w) * 3; ++i) {
                        const unsigned alpha = scale[3][a[i / 3]];
                        rgb[i] = OverBlack(rgb[i], alpha);
                    }
                }
                break;
            }
        }
        if (plan_.mask) {
            const uint8_t* m = raw + plan_.colourBytes;
            for (int x = 0; x < w; ++x)
                if (!((m[x >> 3] >> (7 - (x & 7))) & 1)) Put(rgb, x, {0, 0, 0});
        }
    }

private:
    static void Put(uint8_t* rgb, int x, Rgb c) {
        uint8_t* p = rgb + size_t(x) * 3;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    const uint8_t* Indices(const uint8_t* raw) {
        if (plan_.chunky) return raw;
        Gather(raw, 0, plan_.planes, index_.data());
        return index_.data();
    }

    // Planes from..from+n-1 of the row (1 <= n <= 8) as one byte a pixel.
    void Gather(const uint8_t* raw, int from, int n, uint8_t* out) const {
        kGather[n](raw + size_t(from) * plan_.planeBytes, plan_.planeBytes, out);
    }

    const Plan& plan_;
    size_t bytes_;
    std::vector<uint8_t> index_;
    std::vector<uint8_t> gun_[4];
};

}  // namespace

bool ReadFormat(Input& in, Format* f) {
    const uint8_t* p;
    in.Seek(0);
    if (!in.Take(12, &p) || !Is(p, "FORM")) return false;
    if (Is(p + 8, "ILBM"))
        f->chunky = false;
    else if (Is(p + 8, "PBM "))
        f->chunky = true;
    else
        return false;
    // The FORM's size is not trusted to end the chunks: some writers get it
    // wrong, and the BODY ends the walk anyway. Each step moves on by at
    // least 8 bytes, up to the end of the file.
    bool header = false;
    for (uint64_t at = 12;;) {
        in.Seek(at);
        if (!in.Take(8, &p)) break;
        const uint32_t size = Be32(p + 4);
        if (Is(p, "BODY")) {
            f->hasBody = true;
            f->body = at + 8;
            f->bodySize = size;
            break;
        }
        if (Is(p, "BMHD") && size >= 20 && in.Take(20, &p)) {
            BitMapHeader& h = f->bmh;
            h.bmh_Width = Be16(p);
            h.bmh_Height = Be16(p + 2);
            h.bmh_Left = static_cast<int16>(Be16(p + 4));
            h.bmh_Top = static_cast<int16>(Be16(p + 6));
            h.bmh_Depth = p[8];
            h.bmh_Masking = p[9];
            h.bmh_Compression = p[10];
            h.bmh_Pad = p[11];
            h.bmh_Transparent = Be16(p + 12);
            h.bmh_XAspect = p[14];
            h.bmh_YAspect = p[15];
            h.bmh_PageWidth = static_cast<int16>(Be16(p + 16));
            h.bmh_PageHeight = static_cast<int16>(Be16(p + 18));
            header = true;
        } else if (Is(p, "CMAP")) {
            // A short map gives fewer colours; a byte or two beyond the
            // last whole entry is ignored.
            const int n = static_cast<int>(std::min<uint32_t>(size / 3, 256));
            if (in.Take(size_t(n) * 3, &p)) {
                for (int i = 0; i < n; ++i) f->cmap[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
                f->colours = n;
            }
        } else if (Is(p, "CAMG") && size >= 4 && in.Take(4, &p)) {
            f->hasCamg = true;
            f->camg = Be32(p);
        } else if (Is(p, "DCOL") && size >= 4 && in.Take(4, &p)) {
            f->hasDcol = true;
            std::copy(p, p + 3, f->dcol);
        } else if (f->lineMap == Format::LineMap::None && (Is(p, "SHAM") || Is(p, "CTBL") || Is(p, "PCHG"))) {
            // Read along with the BODY, line by line.
            f->lineMap = Is(p, "SHAM")   ? Format::LineMap::Sham
                         : Is(p, "CTBL") ? Format::LineMap::Ctbl
                                         : Format::LineMap::Pchg;
            f->lineMapAt = at + 8;
            f->lineMapSize = size;
        }
        at += 8 + uint64_t(size) + (size & 1);  // chunks are padded to even length
    }
    return header;
}

bool DecodeRows(Input& in, const Format& format, RowSink& sink) {
    Plan plan;
    if (!format.hasBody || !MakePlan(format, &plan)) return false;
    in.Seek(format.body);
    const int w = format.bmh.bmh_Width, h = format.bmh.bmh_Height;
    Body body(in, format.bodySize, format.bmh.bmh_Compression == kByteRun1);
    std::vector<uint8_t> raw(plan.rowBytes);
    // Nothing more is set up for a BODY that does not hold even one row.
    if (!body.Read(raw.data(), raw.size())) return false;
    LineMaps maps(in, format, &plan);
    if (!maps.Start()) return false;
    Converter converter(plan);
    std::vector<uint8_t> rgb(size_t(w) * 3);
    if (!sink.Begin(w, h)) return false;
    // Every row is read, also the ones the sink skips: the picture is whole
    // only when the BODY holds all of them. The colours of every line are
    // read too, as changes stay in force.
    return PushRows(
        sink, h, [&](int y) { return (y == 0 || body.Read(raw.data(), raw.size())) && maps.Line(y); },
        [&](int) {
            converter.Convert(raw.data(), rgb.data());
            return rgb.data();
        });
}

namespace {

// Stretches the rows as they come.
class ScalerSink : public RowSink {
public:
    ScalerSink(int width, int height, uint32_t quality, const std::function<void(int y, const uint8_t* rgb)>& row)
        : width_(width), height_(height), quality_(quality), row_(row) {}
    bool Begin(int w, int h) override {
        scaler_ = std::make_unique<RowScaler>(w, h, width_, height_, quality_, row_);
        return true;
    }
    bool Wants() const override { return scaler_->Wants(); }
    void Push(const uint8_t* rgb) override { scaler_->Push(rgb); }
    void Skip() override { scaler_->Skip(); }
    bool Cancelled() const override { return false; }
    bool Done() const { return scaler_ && scaler_->Done(); }

private:
    int width_, height_;
    uint32_t quality_;
    const std::function<void(int y, const uint8_t* rgb)>& row_;
    std::unique_ptr<RowScaler> scaler_;
};

}  // namespace

bool Decode(Input& in, const Format& format, int width, int height, uint32_t quality,
            const std::function<void(int y, const uint8_t* rgb)>& row) {
    if (width < 1 || height < 1) return false;
    ScalerSink sink(width, height, quality, row);
    return DecodeRows(in, format, sink) && sink.Done();
}

}  // namespace host::gui::ilbm
