// Builders of EXIF blocks and JPEG segment layouts for the decoder's tests,
// the fuzz seeds and the bundled sample. Header-only; needs the decoder's
// Endian and the standard library, nothing else.
//
//   fixture::Tiff t(exif::Big);
//   t.ascii(fixture::IFD0, 0x010F, "Kamerawerk");       // Make
//   t.shorts(fixture::IFD0, 0x0112, {6});               // Orientation
//   t.rationals(fixture::EXIF, 0x829A, {{1, 250}});     // ExposureTime
//   std::string block = t.exif_block();                 // "Exif\0\0" + TIFF
//   std::string jpeg = fixture::soi() + fixture::segment(0xE1, block);
//   std::string heic = fixture::heif(t.tiff());         // the same in a HEIC
//
// Values of more than four bytes go to a data area after the IFDs and the
// entry gets their offset. The Exif and GPS pointers in IFD0 are written
// automatically when those IFDs hold entries. For blocks that must be wrong
// in a precise way, use Writer and patch the bytes by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "exif.h"

namespace fixture {

// Appends numbers in a chosen byte order to a byte string.
struct Writer {
    exif::Endian order;
    std::string bytes;

    explicit Writer(exif::Endian e) : order(e) {}

    Writer& u8(std::uint8_t v) {
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    Writer& u16(std::uint16_t v) {
        const auto low = static_cast<std::uint8_t>(v & 0xFF), high = static_cast<std::uint8_t>(v >> 8);
        if (order == exif::Little) return u8(low).u8(high);
        return u8(high).u8(low);
    }
    Writer& u32(std::uint32_t v) {
        const auto low = static_cast<std::uint16_t>(v & 0xFFFF), high = static_cast<std::uint16_t>(v >> 16);
        if (order == exif::Little) return u16(low).u16(high);
        return u16(high).u16(low);
    }
    Writer& raw(const std::string& s) {
        bytes += s;
        return *this;
    }
    void patch_u32(std::size_t pos, std::uint32_t v) {
        Writer w(order);
        w.u32(v);
        bytes.replace(pos, 4, w.bytes);
    }
    std::size_t size() const { return bytes.size(); }
};

// Bytes from a list of numbers 0..255, for hand-written layouts.
inline std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

enum Ifd { IFD0 = 0, EXIF = 1, GPS = 2 };

// TIFF field types.
enum Type : std::uint16_t {
    BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7, SRATIONAL = 10
};

class Tiff {
public:
    explicit Tiff(exif::Endian e) : order_(e) {}

    // An entry whose value bytes (already in the block's byte order) are
    // placed inline when they fit in four bytes and in the data area when not.
    Tiff& entry(Ifd ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                const std::string& value) {
        ifds_[ifd].push_back(Item{tag, type, count, value, false});
        return *this;
    }
    // An entry with its four value-field bytes given as they stand; nothing
    // goes to the data area (for offsets that point anywhere at all).
    Tiff& raw_entry(Ifd ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                    std::uint32_t value_field) {
        Writer w(order_);
        w.u32(value_field);
        ifds_[ifd].push_back(Item{tag, type, count, w.bytes, true});
        return *this;
    }

    // Text with the terminating NUL that EXIF counts.
    Tiff& ascii(Ifd ifd, std::uint16_t tag, const std::string& text) {
        return entry(ifd, tag, ASCII, static_cast<std::uint32_t>(text.size() + 1),
                     text + std::string(1, '\0'));
    }
    Tiff& byte(Ifd ifd, std::uint16_t tag, std::uint8_t v) {
        return entry(ifd, tag, BYTE, 1, std::string(1, static_cast<char>(v)));
    }
    Tiff& shorts(Ifd ifd, std::uint16_t tag, std::initializer_list<std::uint16_t> vs) {
        Writer w(order_);
        for (auto v : vs) w.u16(v);
        return entry(ifd, tag, SHORT, static_cast<std::uint32_t>(vs.size()), w.bytes);
    }
    Tiff& longs(Ifd ifd, std::uint16_t tag, std::initializer_list<std::uint32_t> vs) {
        Writer w(order_);
        for (auto v : vs) w.u32(v);
        return entry(ifd, tag, LONG, static_cast<std::uint32_t>(vs.size()), w.bytes);
    }
    Tiff& rationals(Ifd ifd, std::uint16_t tag,
                    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> vs,
                    std::uint16_t type = RATIONAL) {
        Writer w(order_);
        for (auto v : vs) w.u32(v.first).u32(v.second);
        return entry(ifd, tag, type, static_cast<std::uint32_t>(vs.size()), w.bytes);
    }
    Tiff& srational(Ifd ifd, std::uint16_t tag, std::int32_t num, std::int32_t den) {
        return rationals(ifd, tag,
                         {{static_cast<std::uint32_t>(num), static_cast<std::uint32_t>(den)}},
                         SRATIONAL);
    }

    // Whether IFD0 links to the Exif or GPS IFD; by default when it has entries.
    Tiff& link_exif(bool on) { link_[EXIF] = on ? 1 : 0; return *this; }
    Tiff& link_gps(bool on) { link_[GPS] = on ? 1 : 0; return *this; }

    // The TIFF structure: header, IFD0, Exif IFD, GPS IFD, then the data area.
    std::string tiff() const {
        std::vector<Item> ifd[3] = {ifds_[0], ifds_[1], ifds_[2]};
        const bool has[3] = {true, linked(EXIF), linked(GPS)};
        // The pointer entries go first, their offsets patched in below.
        if (has[GPS]) ifd[IFD0].insert(ifd[IFD0].begin(), Item{0x8825, LONG, 1, "", true});
        if (has[EXIF]) ifd[IFD0].insert(ifd[IFD0].begin(), Item{0x8769, LONG, 1, "", true});

        std::uint32_t pos[3] = {};
        const std::uint32_t data_at = layout(ifd, has, pos);
        std::string data;

        Writer w(order_);
        w.raw(order_ == exif::Little ? "II" : "MM").u16(42).u32(8);
        for (int i = 0; i < 3; ++i) {
            if (!has[i]) continue;
            w.u16(static_cast<std::uint16_t>(ifd[i].size()));
            for (const Item& it : ifd[i]) {
                w.u16(it.tag).u16(it.type).u32(it.count);
                if (it.tag == 0x8769 && i == IFD0 && it.value.empty()) {
                    w.u32(pos[EXIF]);
                } else if (it.tag == 0x8825 && i == IFD0 && it.value.empty()) {
                    w.u32(pos[GPS]);
                } else if (it.raw || it.value.size() <= 4) {
                    std::string v = it.value;
                    v.resize(4, '\0');
                    w.raw(v);
                } else {
                    w.u32(data_at + static_cast<std::uint32_t>(data.size()));
                    data += it.value;
                    if (data.size() % 2) data.push_back('\0');  // TIFF word alignment
                }
            }
            w.u32(0);  // no next IFD
        }
        w.raw(data);
        return w.bytes;
    }

    // The APP1 payload: the EXIF identifier, then the TIFF structure.
    std::string exif_block() const { return std::string("Exif\0\0", 6) + tiff(); }

    // Where tiff() puts an IFD, counted from the TIFF header (0: not written).
    std::uint32_t ifd_offset(Ifd which) const {
        std::vector<Item> ifd[3] = {ifds_[0], ifds_[1], ifds_[2]};
        const bool has[3] = {true, linked(EXIF), linked(GPS)};
        ifd[IFD0].resize(ifd[IFD0].size() + has[EXIF] + has[GPS]);
        std::uint32_t pos[3] = {};
        layout(ifd, has, pos);
        return pos[which];
    }

private:
    struct Item {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::string value;
        bool raw;
    };
    // IFD positions after the 8-byte header, one after the other; returns
    // where the data area starts.
    static std::uint32_t layout(const std::vector<Item> (&ifd)[3], const bool (&has)[3],
                                std::uint32_t (&pos)[3]) {
        std::uint32_t at = 8;
        for (int i = 0; i < 3; ++i) {
            if (!has[i]) continue;
            pos[i] = at;
            at += static_cast<std::uint32_t>(2 + 12 * ifd[i].size() + 4);
        }
        return at;
    }
    bool linked(Ifd i) const { return link_[i] < 0 ? !ifds_[i].empty() : link_[i] == 1; }

    exif::Endian order_;
    std::vector<Item> ifds_[3];
    int link_[3] = {-1, -1, -1};
};

// ------------------------------------------------------------------- JPEG

inline std::string soi() { return bytes({0xFF, 0xD8}); }
inline std::string eoi() { return bytes({0xFF, 0xD9}); }

// A marker segment whose length field is given as it is to be written.
inline std::string segment_with_length(int marker, unsigned length, const std::string& payload) {
    return bytes({0xFF, marker, static_cast<int>((length >> 8) & 0xFF),
                  static_cast<int>(length & 0xFF)}) + payload;
}
// A well-formed marker segment: the length counts its own two bytes.
inline std::string segment(int marker, const std::string& payload) {
    return segment_with_length(marker, static_cast<unsigned>(payload.size() + 2), payload);
}
// A JFIF APP0 header segment, as encoders write it.
inline std::string jfif_app0() {
    return segment(0xE0, std::string("JFIF\0", 5) + bytes({1, 1, 0, 0, 1, 0, 1, 0, 0}));
}

// ------------------------------------------------ other kinds of photo file
//
// Each takes the TIFF structure (Tiff::tiff()) and wraps it as that kind of
// file does, with a little of what surrounds it in a real one. Sizes are
// big-endian unless the format says otherwise.

inline std::string be32(std::uint32_t v) {
    Writer w(exif::Big);
    w.u32(v);
    return w.bytes;
}
inline std::string le32(std::uint32_t v) {
    Writer w(exif::Little);
    w.u32(v);
    return w.bytes;
}

// A TIFF structure as a RAW file that puts its own number where TIFF has 42
// (Olympus' "RO", Panasonic's 0x55).
inline std::string with_magic(std::string tiff, std::uint8_t first, std::uint8_t second) {
    tiff[2] = static_cast<char>(first);
    tiff[3] = static_cast<char>(second);
    return tiff;
}

// An ISO base media box; a full box has a version and flags first.
inline std::string box(const std::string& type, const std::string& content) {
    return be32(static_cast<std::uint32_t>(8 + content.size())) + type + content;
}
inline std::string full_box(const std::string& type, int version, const std::string& content) {
    return box(type, bytes({version, 0, 0, 0}) + content);
}

// Where a HEIF file keeps its Exif item's bytes.
enum class Heif { InMdat, InIdat };

// A HEIF file (the major brand "heic", or "avif") with one image item and
// one Exif item: its 4-byte offset, then "Exif" 00 00 and the TIFF.
inline std::string heif(const std::string& tiff, Heif where = Heif::InMdat, const std::string& brand = "heic") {
    const std::string item = be32(6) + std::string("Exif\0\0", 6) + tiff;
    const std::string ftyp = box("ftyp", brand + be32(0) + "mif1" + brand);
    const std::string hdlr = full_box("hdlr", 0, be32(0) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
    const std::string pitm = full_box("pitm", 0, bytes({0, 1}));
    const std::string iinf = full_box(
        "iinf", 0,
        bytes({0, 2}) + full_box("infe", 2, bytes({0, 1, 0, 0}) + "hvc1" + std::string(1, '\0')) +
            full_box("infe", 2, bytes({0, 2, 0, 0}) + "Exif" + std::string(1, '\0')));
    const std::string picture = "picture bytes";
    // iloc version 1: 4-byte offsets and lengths, no base offset, no index.
    auto iloc = [&](std::uint32_t exif_at, int method) {
        return full_box("iloc", 1,
                        bytes({0x44, 0x00, 0, 2}) +
                            bytes({0, 1, 0, 0, 0, 0, 0, 1}) + be32(0) + be32(static_cast<std::uint32_t>(picture.size())) +
                            bytes({0, 2, 0, method, 0, 0, 0, 1}) + be32(exif_at) +
                            be32(static_cast<std::uint32_t>(item.size())));
    };
    if (where == Heif::InIdat) {
        const std::string meta = full_box("meta", 0, hdlr + pitm + iloc(0, 1) + iinf + box("idat", item));
        return ftyp + meta + box("mdat", picture);
    }
    // The mdat follows the meta box, whose size does not depend on the offset.
    const std::size_t meta_size = full_box("meta", 0, hdlr + pitm + iloc(0, 0) + iinf).size();
    const auto exif_at = static_cast<std::uint32_t>(ftyp.size() + meta_size + 8 + picture.size());
    return ftyp + full_box("meta", 0, hdlr + pitm + iloc(exif_at, 0) + iinf) + box("mdat", picture + item);
}

// A CR3 file: Canon's box in moov with IFD0 (CMT1) and the Exif IFD (CMT2)
// as TIFF structures of their own.
inline std::string cr3(const std::string& cmt1, const std::string& cmt2) {
    const std::string canon = bytes({0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0, 0x81, 0x11, 0xF4, 0xCE,
                                     0x46, 0x2B, 0x6A, 0x48});
    const std::string uuid = box("uuid", canon + box("CNCV", "CanonCR3_001/00.09.00/00.00.00") +
                                             box("CMT1", cmt1) + box("CMT2", cmt2) + box("THMB", "thumbnail"));
    return box("ftyp", "crx " + be32(1) + "crx isom") + box("moov", uuid + box("mvhd", std::string(100, '\0'))) +
           box("mdat", "raw data");
}

// A Fujifilm RAF file: its header points to the embedded JPEG.
inline std::string raf(const std::string& jpeg) {
    std::string header = "FUJIFILMCCD-RAW 0201FF383501" + std::string("X-T5") ;
    header.resize(0x54, '\0');
    const auto at = static_cast<std::uint32_t>(0x54 + 8 + 0x10);
    return header + be32(at) + be32(static_cast<std::uint32_t>(jpeg.size())) + std::string(0x10, '\0') + jpeg +
           "CFA data";
}

// CRC-32 of a PNG chunk's type and data.
inline std::uint32_t png_crc(const std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}
inline std::string png_chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(png_crc(type + data));
}
// A PNG file with an eXIf chunk holding the TIFF structure.
inline std::string png(const std::string& tiff) {
    return bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) +
           png_chunk("IHDR", be32(1) + be32(1) + bytes({8, 0, 0, 0, 0})) + png_chunk("eXIf", tiff) +
           png_chunk("IDAT", bytes({0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01})) +
           png_chunk("IEND", "");
}

// A RIFF chunk: little-endian size, a pad byte after odd sizes.
inline std::string riff_chunk(const std::string& type, const std::string& data) {
    return type + le32(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
// An extended WebP file (VP8X) with a 1 x 1 lossless picture and an EXIF
// chunk holding the TIFF structure.
inline std::string webp(const std::string& tiff) {
    const std::string body = "WEBP" + riff_chunk("VP8X", bytes({0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0})) +
                             riff_chunk("VP8L", bytes({0x2F, 0, 0, 0, 0x10, 0x07, 0x10, 0x11, 0x11, 0x88, 0x88,
                                                       0xFE, 0x07})) +
                             riff_chunk("EXIF", tiff);
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A JPEG XL file in its container: signature box, ftyp, the Exif box (a
// 4-byte offset of 0, then the TIFF) and the codestream.
inline std::string jxl(const std::string& tiff) {
    return bytes({0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}) +
           box("ftyp", "jxl " + be32(0) + "jxl ") + box("Exif", be32(0) + tiff) +
           box("jxlc", bytes({0xFF, 0x0A, 0xFA, 0x7F, 0x01, 0x90, 0x08}));
}

}  // namespace fixture
