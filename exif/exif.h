// exif.h - the EXIF decoder of Vintrel, one header, everything inline.
//
// USAGE
//
//   #include "exif.h"
//
//   std::string block = exif::extract_exif("photo.jpg");  // APP1 payload
//   exif::Info info;
//   if (block.empty())           { /* no APP1 segment where we look */ }
//   else if (!info.parse(block)) { /* not an EXIF block we accept */ }
//   else use(info.Make, info.PixelXDimension, info.Orientation, ...);
//
// What it reads
//   - extract_exif looks only at the head of a JPEG file: SOI, then APP1, or
//     SOI, one APP0, then APP1. It returns the APP1 payload as raw bytes (a
//     std::string used as a byte container) or the empty string.
//   - read_marker and read_segment_length read what starts a JPEG marker
//     segment, for extract_exif and for any other walk over the segments.
//   - Info::parse takes such a payload ("Exif" 00 00, then a TIFF structure
//     in either byte order), walks IFD0, the Exif sub-IFD and the GPS IFD
//     once each, and stores the tags it knows into members named after the
//     EXIF tags. It returns 1 on success and 0 on a rejected block.
//
// Things a caller should know
//   - Failure is a plain value: an empty string, 0.0, or a parse result of 0.
//     A value whose bytes lie outside the block reads as "" or 0.0.
//   - String members hold every byte of the value, including the NUL that
//     EXIF counts in ASCII values: read them with c_str() for display.
//   - parse does not reset the record: members whose tags the block lacks
//     keep what they held. Parse into a fresh Info for a fresh result.
//   - Results do not depend on the host's byte order or on alignment: every
//     number is put together byte by byte from the block's byte order.
//   - The decoder never reads a byte outside the block it was given, whatever
//     the offsets inside it say. Offsets are 32-bit values from the file, so
//     every "offset + size" is summed in 64 bits, where it cannot wrap.
//   - No exceptions of its own; only std::bad_alloc can leave it.
//   - Signed rationals (TIFF type 10) are read as signed by the entry's
//     conversion, so an exposure bias of -1/3 reads as -0.333...; the free
//     function to_rational always reads both halves as unsigned.
//
// Thread safety: no shared state; an Info must not be read while it is
// being parsed.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <string>

namespace exif {

// ---------------------------------------------------------------- public API

enum Endian : std::uint32_t { Little = 0, Big = 1 };  // anything but 0 reads as Big

// Numbers at p in byte order e; the caller guarantees the bytes exist.
inline std::uint16_t to_uint16(const unsigned char* p, Endian e);
inline std::uint32_t to_uint32(const unsigned char* p, Endian e);
inline double to_rational(const unsigned char* p, Endian e);  // unsigned num/den, den 0 -> 0.0

class Entry;
template <class T> struct EntryParser;  // defined for std::string, double,
                                         // unsigned short and char only

// One 12-byte IFD entry. `value` is the value field as it stands in the
// block; base is the TIFF header (offsets count from it), end is one past
// the last byte of the block.
class Entry {
public:
    std::uint16_t tag;
    std::uint16_t format;
    std::uint32_t count;
    unsigned char value[4];
    Endian endian;

    Entry(const unsigned char* p, Endian e);
    void parse(const unsigned char* p, Endian e);

    std::uint8_t to_uint8() const;
    std::uint16_t to_uint16() const;
    std::uint32_t to_uint32() const;
    std::string to_string(const unsigned char* base, const unsigned char* end) const;
    double to_rational(const unsigned char* base, const unsigned char* end) const;

    template <class T>
    void parse_to(T& out, const unsigned char* base, const unsigned char* end) const;
};

// The decoded record. A fresh one has empty strings and zero numbers.
class Info {
public:
    Endian ByteOrder = Little;
    std::string ImageDescription;
    std::string Make;
    std::string Model;
    unsigned short Orientation = 0;
    unsigned short BitsPerSample = 0;
    std::string Software;
    std::string DateTime;
    std::string SubSecTimeOriginal;
    std::string Copyright;
    double ExposureTime = 0.0;
    double FNumber = 0.0;
    unsigned short ISOSpeedRatings = 0;
    std::string DateTimeOriginal;
    std::string DateTimeDigitized;
    double ShutterSpeedValue = 0.0;
    double ApertureValue = 0.0;
    double ExposureBiasValue = 0.0;
    double SubjectDistance = 0.0;
    unsigned short MeteringMode = 0;
    unsigned short Flash = 0;
    double FocalLength = 0.0;
    unsigned short FocalLengthIn35mmFilm = 0;
    std::uint32_t PixelXDimension = 0;
    std::uint32_t PixelYDimension = 0;

    struct Geolocation_t {
        struct Coord_t {
            double Degrees = 0.0;
            double Minutes = 0.0;
            double Seconds = 0.0;
            char Ref = 0;  // 'N'/'S' or 'E'/'W'
            double to_rational() const;  // decimal degrees, unsigned
        };
        double Latitude = 0.0;   // negative for south
        double Longitude = 0.0;  // negative for west
        double Altitude = 0.0;   // negative below sea level
        char AltitudeRef = 0;    // the byte 0 above, 1 below sea level
        Coord_t LatitudeCoord;
        Coord_t LongitudeCoord;
    } Geolocation;

    int parse(const std::string& block);
    int parse(const unsigned char* data, unsigned int length);
};

// The APP1 payload of a JPEG file, or "" when there is none where we look.
inline std::string extract_exif(std::istream& in);
inline std::string extract_exif(const std::string& filename);

// A JPEG marker segment starts with 0xFF and its marker code; all but SOI,
// EOI and RSTn then give their length, big-endian, counting its own two
// bytes but not the marker's. Both read at the stream's position, a byte at
// a time, and no further than they must.
// The marker code (0xD8 for SOI...), or -1 when no 0xFF stands there or the
// stream ends (a stream that failed before reads as ended).
inline int read_marker(std::istream& in);
// The length field after a marker, or -1 when the stream ends.
inline long read_segment_length(std::istream& in);

// ------------------------------------------------------------ implementation

namespace detail {

// The one bounds test of the decoder: do `size` bytes at `pos` lie within a
// block of `length` bytes? pos comes from 32-bit offsets in the file plus
// small constants, so pos + size stays far below 2^64 and cannot wrap; in
// 32 bits an offset near 0xFFFFFFFF would wrap to a small number and pass.
inline bool fits(std::uint64_t pos, std::uint64_t size, std::uint64_t length) {
    return pos + size <= length;
}

inline std::uint64_t span(const unsigned char* base, const unsigned char* end) {
    return end > base ? static_cast<std::uint64_t>(end - base) : 0;
}

// Two's complement reading of a 32-bit pattern without relying on how the
// compiler narrows out-of-range values.
inline std::int64_t as_signed(std::uint32_t u) {
    return u >= 0x80000000u ? static_cast<std::int64_t>(u) - 0x100000000LL
                            : static_cast<std::int64_t>(u);
}

constexpr std::uint16_t kSRational = 10;  // TIFF field type SRATIONAL

}  // namespace detail

inline std::uint16_t to_uint16(const unsigned char* p, Endian e) {
    if (e == Little) return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t to_uint32(const unsigned char* p, Endian e) {
    const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    if (e == Little) return b0 | b1 << 8 | b2 << 16 | b3 << 24;
    return b0 << 24 | b1 << 16 | b2 << 8 | b3;
}

inline double to_rational(const unsigned char* p, Endian e) {
    const double num = to_uint32(p, e);
    const double den = to_uint32(p + 4, e);
    return den > 1e-20 ? num / den : 0.0;
}

inline Entry::Entry(const unsigned char* p, Endian e) { parse(p, e); }

inline void Entry::parse(const unsigned char* p, Endian e) {
    tag = exif::to_uint16(p, e);
    format = exif::to_uint16(p + 2, e);
    count = exif::to_uint32(p + 4, e);
    std::memcpy(value, p + 8, 4);
    endian = e;
}

inline std::uint8_t Entry::to_uint8() const { return value[0]; }
inline std::uint16_t Entry::to_uint16() const { return exif::to_uint16(value, endian); }
inline std::uint32_t Entry::to_uint32() const { return exif::to_uint32(value, endian); }

inline std::string Entry::to_string(const unsigned char* base, const unsigned char* end) const {
    if (count <= 4) return std::string(reinterpret_cast<const char*>(value), count);
    const std::uint32_t offset = to_uint32();
    if (!detail::fits(offset, count, detail::span(base, end))) return std::string();
    return std::string(reinterpret_cast<const char*>(base + offset), count);
}

inline double Entry::to_rational(const unsigned char* base, const unsigned char* end) const {
    const std::uint32_t offset = to_uint32();
    if (!detail::fits(offset, 8, detail::span(base, end))) return 0.0;
    const unsigned char* p = base + offset;
    if (format != detail::kSRational) return exif::to_rational(p, endian);
    // SRATIONAL: both halves are signed. A negative denominator is legal
    // (-1/-3 is one third), so only a zero denominator gives 0.0 here,
    // unlike the unsigned rule "denominator above 1e-20".
    const std::int64_t num = detail::as_signed(exif::to_uint32(p, endian));
    const std::int64_t den = detail::as_signed(exif::to_uint32(p + 4, endian));
    if (den == 0) return 0.0;
    return static_cast<double>(num) / static_cast<double>(den);
}

template <class T>
inline void Entry::parse_to(T& out, const unsigned char* base, const unsigned char* end) const {
    EntryParser<T>::parse_to(*this, out, base, end);
}

// Each stores unconditionally: a value outside the block clears the target.
template <> struct EntryParser<std::string> {
    static void parse_to(const Entry& e, std::string& out, const unsigned char* base,
                         const unsigned char* end) {
        out = e.to_string(base, end);
    }
};
template <> struct EntryParser<double> {
    static void parse_to(const Entry& e, double& out, const unsigned char* base,
                         const unsigned char* end) {
        out = e.to_rational(base, end);
    }
};
template <> struct EntryParser<unsigned short> {
    static void parse_to(const Entry& e, unsigned short& out, const unsigned char*,
                         const unsigned char*) {
        out = e.to_uint16();
    }
};
template <> struct EntryParser<char> {
    static void parse_to(const Entry& e, char& out, const unsigned char*, const unsigned char*) {
        out = static_cast<char>(e.to_uint8());
    }
};

inline double Info::Geolocation_t::Coord_t::to_rational() const {
    return Degrees + Minutes / 60.0 + Seconds / 3600.0;
}

namespace detail {

// Visits the entries of the IFD at block index q; false when the count, the
// entries and the four-byte link do not all lie within the block.
template <class Visit>
inline bool walk_ifd(const unsigned char* data, std::uint64_t length, std::uint64_t q,
                     Endian e, Visit visit) {
    // The caller has checked that the two count bytes at q fit.
    const std::uint64_t n = to_uint16(data + q, e);
    if (!fits(q, 2 + 12 * n + 4, length)) return false;
    for (std::uint64_t i = 0; i < n; ++i) visit(Entry(data + q + 2 + 12 * i, e));
    return true;
}

}  // namespace detail

inline int Info::parse(const std::string& block) {
    return parse(reinterpret_cast<const unsigned char*>(block.data()),
                 static_cast<unsigned int>(block.size()));
}

inline int Info::parse(const unsigned char* data, unsigned int length) {
    static const unsigned char kIdent[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (length < 14) return 0;
    if (std::memcmp(data, kIdent, 6) != 0) return 0;

    Endian e;
    if (data[6] == 'I' && data[7] == 'I')
        e = Little;
    else if (data[6] == 'M' && data[7] == 'M')
        e = Big;
    else
        return 0;
    ByteOrder = e;  // kept even when the magic number below is wrong
    if (exif::to_uint16(data + 8, e) != 42) return 0;

    // Block indexes are 64-bit: an IFD or value offset is any 32-bit number,
    // and offset + 6 + size must not wrap to something that looks in range.
    const std::uint64_t len = length;
    const unsigned char* base = data + 6;  // TIFF header: offsets count from here
    const unsigned char* end = data + length;
    const std::uint64_t ifd0 = std::uint64_t{exif::to_uint32(data + 10, e)} + 6;
    if (!detail::fits(ifd0, 2, len)) return 0;

    std::uint64_t exif_pos = len, gps_pos = len;  // "absent" until IFD0 says
    const bool ifd0_ok = detail::walk_ifd(data, len, ifd0, e, [&](const Entry& en) {
        switch (en.tag) {
            case 0x0102: en.parse_to(BitsPerSample, base, end); break;
            case 0x010E: en.parse_to(ImageDescription, base, end); break;
            case 0x010F: en.parse_to(Make, base, end); break;
            case 0x0110: en.parse_to(Model, base, end); break;
            case 0x0112: en.parse_to(Orientation, base, end); break;
            case 0x0131: en.parse_to(Software, base, end); break;
            case 0x0132: en.parse_to(DateTime, base, end); break;
            case 0x8298: en.parse_to(Copyright, base, end); break;
            case 0x8769: exif_pos = std::uint64_t{en.to_uint32()} + 6; break;
            case 0x8825: gps_pos = std::uint64_t{en.to_uint32()} + 6; break;
            default: break;
        }
    });
    if (!ifd0_ok) return 0;

    if (detail::fits(exif_pos, 4, len)) {
        const bool ok = detail::walk_ifd(data, len, exif_pos, e, [&](const Entry& en) {
            switch (en.tag) {
                case 0x829A: en.parse_to(ExposureTime, base, end); break;
                case 0x829D: en.parse_to(FNumber, base, end); break;
                case 0x8827: en.parse_to(ISOSpeedRatings, base, end); break;
                case 0x9003: en.parse_to(DateTimeOriginal, base, end); break;
                case 0x9004: en.parse_to(DateTimeDigitized, base, end); break;
                case 0x9201: en.parse_to(ShutterSpeedValue, base, end); break;
                case 0x9202: en.parse_to(ApertureValue, base, end); break;
                case 0x9204: en.parse_to(ExposureBiasValue, base, end); break;
                case 0x9206: en.parse_to(SubjectDistance, base, end); break;
                case 0x9207: en.parse_to(MeteringMode, base, end); break;
                case 0x9209: en.parse_to(Flash, base, end); break;
                case 0x920A: en.parse_to(FocalLength, base, end); break;
                case 0x9291: en.parse_to(SubSecTimeOriginal, base, end); break;
                case 0xA002:
                case 0xA003: {
                    std::uint32_t& dim = en.tag == 0xA002 ? PixelXDimension : PixelYDimension;
                    if (en.format == 4) dim = en.to_uint32();       // LONG
                    else if (en.format == 3) dim = en.to_uint16();  // SHORT
                    break;                                          // others: unchanged
                }
                case 0xA405: en.parse_to(FocalLengthIn35mmFilm, base, end); break;
                default: break;
            }
        });
        if (!ok) return 0;
    }

    // With fewer than four bytes left there is no GPS IFD to speak of; the
    // block is still good, and no sign rule applies.
    if (!detail::fits(gps_pos, 4, len)) return 1;
    Geolocation_t& g = Geolocation;
    auto coord = [&](const Entry& en, Geolocation_t::Coord_t& c, double& decimal) {
        if (en.format != 5 || en.count != 3) return;  // RATIONAL[3] only
        // Each element passes its own bounds test: base + 8k moves the
        // window, end stays. base + 16 still lies within the block, as the
        // IFD holding this entry does.
        c.Degrees = en.to_rational(base, end);
        c.Minutes = en.to_rational(base + 8, end);
        c.Seconds = en.to_rational(base + 16, end);
        decimal = c.to_rational();
    };
    const bool gps_ok = detail::walk_ifd(data, len, gps_pos, e, [&](const Entry& en) {
        switch (en.tag) {
            case 1: en.parse_to(g.LatitudeCoord.Ref, base, end); break;
            case 2: coord(en, g.LatitudeCoord, g.Latitude); break;
            case 3: en.parse_to(g.LongitudeCoord.Ref, base, end); break;
            case 4: coord(en, g.LongitudeCoord, g.Longitude); break;
            case 5: en.parse_to(g.AltitudeRef, base, end); break;
            case 6: en.parse_to(g.Altitude, base, end); break;
            default: break;
        }
    });
    if (!gps_ok) return 0;

    // After the walk, so that the order of the GPS tags does not matter.
    if (g.LatitudeCoord.Ref == 'S') g.Latitude = -g.Latitude;
    if (g.LongitudeCoord.Ref == 'W') g.Longitude = -g.Longitude;
    if (g.AltitudeRef == 1) g.Altitude = -g.Altitude;  // the byte 1, not '1'
    return 1;
}

namespace detail {

// Passes over n bytes: by a seek where the stream can seek, else (a pipe,
// standard input) by reading them, since a failed seek would end the scan.
// The buffer is asked directly, so that a refused seek leaves the stream's
// state and its buffered bytes as they were.
inline void skip(std::istream& in, long n) {
    if (n == 0) return;
    if (in.rdbuf()->pubseekoff(n, std::ios::cur, std::ios::in) != std::streampos(std::streamoff(-1))) return;
    in.ignore(n);
}

}  // namespace detail

// get() yields 0..255, or EOF (never a byte value) once the stream fails.
inline int read_marker(std::istream& in) {
    if (in.get() != 0xFF) return -1;
    const int code = in.get();
    return code < 0 ? -1 : code;
}

inline long read_segment_length(std::istream& in) {
    const int hi = in.get();
    const int lo = in.get();
    if (hi < 0 || lo < 0) return -1;
    return hi * 256L + lo;
}

inline std::string extract_exif(std::istream& in) {
    if (read_marker(in) != 0xD8) return std::string();  // SOI
    int marker = read_marker(in);
    if (marker == 0xE0) {  // one APP0 may come first: passed over, never looked at
        const long l = read_segment_length(in);
        if (l < 2) return std::string();
        detail::skip(in, l - 2);
        marker = read_marker(in);  // also -1 after a skip past the end
    }
    if (marker != 0xE1) return std::string();  // only APP1 holds our block
    const long l = read_segment_length(in);
    if (l < 2) return std::string();

    // One block read of exactly the payload (at most 65533 bytes).
    const std::streamsize want = l - 2;
    std::string payload(static_cast<std::size_t>(want), '\0');
    if (want > 0) in.read(&payload[0], want);
    if (want == 0 || in.gcount() != want) return std::string();
    return payload;
}

inline std::string extract_exif(const std::string& filename) {
    // A buffer of our own on the stack spares the file stream's heap buffer;
    // it must be installed before the file is opened.
    char buffer[4096];
    std::ifstream file;
    file.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    file.open(filename, std::ios::in | std::ios::binary);
    return extract_exif(file);  // an unopened stream delivers no bytes: ""
}

}  // namespace exif
