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
//   std::ifstream photo("IMG_0043.HEIC", std::ios::binary);  // or a RAW, a PNG...
//   exif::Info any;
//   int r = exif::read_exif(photo, any);  // 0 filled, -1 no block, -2 rejected
//
// What it reads
//   - extract_exif looks only at the head of a JPEG file: SOI, then APP1, or
//     SOI, one APP0, then APP1. It returns the APP1 payload as raw bytes (a
//     std::string used as a byte container) or the empty string.
//   - read_marker and read_segment_length read what starts a JPEG marker
//     segment, for extract_exif and for any other walk over the segments.
//   - read_exif takes a photo file of any kind it knows, told by its first
//     bytes: a JPEG file goes through extract_exif; TIFF and the TIFF-based
//     RAW files are their own TIFF structure; HEIF/HEIC, AVIF, CR3, RAF,
//     PNG, WebP and JPEG XL hold the block in boxes or chunks of their own.
//     Each container walk is bounded by the sizes it reads and by the file:
//     a container that lies about them gives -1, like one without EXIF.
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

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <vector>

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
    // A TIFF structure with no identifier in front whose first IFD holds the
    // Exif IFD's tags (Canon's CR3 keeps them apart from IFD0): stored as
    // the Exif IFD's are. 1, or 0 for a rejected structure.
    int parse_exif_ifd(const std::string& tiff);

private:
    bool walk_exif_ifd(const unsigned char* data, std::uint64_t len, std::uint64_t pos, Endian e,
                       const unsigned char* base);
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

// The EXIF of a photo file of any kind we know, decoded into info. The kind
// is told by the file's first bytes, never by its name: JPEG (extract_exif,
// as above), TIFF and the TIFF-based RAW files (CR2, NEF, ARW, DNG, PEF,
// SRW, ORF, RW2), HEIF/HEIC and AVIF, CR3, RAF, PNG, WebP and JPEG XL.
// 0: info holds the file's EXIF; -1: no EXIF block was found, or the
// container around it does not hold together; -2: a block was found and
// parse rejected it. Reads the stream from its position, which must be the
// file's first byte; where it cannot seek (a pipe) it only goes forward.
inline int read_exif(std::istream& in, Info& info);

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

inline bool Info::walk_exif_ifd(const unsigned char* data, std::uint64_t len, std::uint64_t pos,
                                Endian e, const unsigned char* base) {
    const unsigned char* end = data + len;
    return detail::walk_ifd(data, len, pos, e, [&](const Entry& en) {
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
}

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

    if (detail::fits(exif_pos, 4, len) && !walk_exif_ifd(data, len, exif_pos, e, base)) return 0;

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

inline int Info::parse_exif_ifd(const std::string& tiff) {
    const auto* data = reinterpret_cast<const unsigned char*>(tiff.data());
    const std::uint64_t len = tiff.size();
    if (len < 8) return 0;
    Endian e;
    if (data[0] == 'I' && data[1] == 'I')
        e = Little;
    else if (data[0] == 'M' && data[1] == 'M')
        e = Big;
    else
        return 0;
    if (exif::to_uint16(data + 2, e) != 42) return 0;
    const std::uint64_t ifd = exif::to_uint32(data + 4, e);
    if (!detail::fits(ifd, 2, len)) return 0;
    return walk_exif_ifd(data, len, ifd, e, data) ? 1 : 0;
}

// ------------------------------------------------------- photo containers

namespace detail {

// The most we take from a container for one EXIF block: an item, a chunk or
// a box, and the box that holds it. EXIF is a few hundred kilobytes at most,
// so a larger size is a lie, and it never becomes an allocation: what is
// read grows with the bytes that really come.
constexpr std::uint64_t kMaxPiece = std::uint64_t{16} << 20;
// A box whose size is 0 runs to the end of the file, which a stream does not
// tell: its end is "not known".
constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t{static_cast<unsigned char>(s[0])} << 24 |
           std::uint32_t{static_cast<unsigned char>(s[1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(s[2])} << 8 | static_cast<unsigned char>(s[3]);
}

inline std::uint64_t to_uint64(const unsigned char* p) {
    return std::uint64_t{to_uint32(p, Big)} << 32 | to_uint32(p + 4, Big);
}

// A photo file read through its stream, at positions counted from where the
// stream stood at the start. A pipe cannot seek: there it goes forward by
// reading, never back. Reads stop at the file's end.
class Source {
public:
    explicit Source(std::istream& in) : buf_(in.rdbuf()) {}
    std::uint64_t pos() const { return pos_; }

    bool seek(std::uint64_t to) {
        if (!buf_) return false;
        if (to == pos_) return true;
        const std::uint64_t dist = to > pos_ ? to - pos_ : pos_ - to;
        // A short way on is read from the buffer: a seek would drop it.
        if (dist <= kMaxOff && (to < pos_ || dist > kShort)) {
            const auto off = static_cast<std::streamoff>(dist);
            if (buf_->pubseekoff(to > pos_ ? off : -off, std::ios::cur, std::ios::in) !=
                std::streampos(std::streamoff(-1))) {
                pos_ = to;
                return true;
            }
        }
        if (to < pos_) return false;
        char scratch[4096];
        while (pos_ < to) {
            const std::uint64_t left = to - pos_;
            const auto step = static_cast<std::streamsize>(left < sizeof scratch ? left : sizeof scratch);
            const std::streamsize got = buf_->sgetn(scratch, step);
            pos_ += static_cast<std::uint64_t>(got > 0 ? got : 0);
            if (got < step) return false;
        }
        return true;
    }

    // Appends the n bytes at the position to out, in steps, so that a size
    // from the file allocates no more than the bytes that came; false when
    // the file ended first (out then holds what there was).
    bool read(std::string& out, std::uint64_t n) {
        while (n > 0) {
            if (!buf_) return false;
            const std::size_t step = static_cast<std::size_t>(n < kStep ? n : kStep);
            const std::size_t at = out.size();
            out.resize(at + step);
            const std::streamsize got = buf_->sgetn(&out[at], static_cast<std::streamsize>(step));
            const std::size_t have = got > 0 ? static_cast<std::size_t>(got) : 0;
            out.resize(at + have);
            pos_ += have;
            n -= have;
            if (have < step) return false;
        }
        return true;
    }
    // Whether the stream can seek (a file) or not (a pipe).
    bool can_seek() const {
        return buf_ && buf_->pubseekoff(0, std::ios::cur, std::ios::in) != std::streampos(std::streamoff(-1));
    }
    // The file's size, from the same origin; kUnknown where the stream
    // cannot tell.
    std::uint64_t size() {
        const std::streampos fail(std::streamoff(-1));
        if (!buf_) return kUnknown;
        const std::streampos here = buf_->pubseekoff(0, std::ios::cur, std::ios::in);
        if (here == fail) return kUnknown;
        const std::streampos end = buf_->pubseekoff(0, std::ios::end, std::ios::in);
        if (buf_->pubseekpos(here, std::ios::in) != here || end == fail || end < here) return kUnknown;
        return pos_ + static_cast<std::uint64_t>(end - here);
    }

    bool read(unsigned char* p, std::size_t n) {
        if (!buf_) return false;
        const std::streamsize got = buf_->sgetn(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
        pos_ += static_cast<std::uint64_t>(got > 0 ? got : 0);
        return got == static_cast<std::streamsize>(n);
    }

private:
    static constexpr std::uint64_t kStep = 64 << 10;
    static constexpr std::uint64_t kShort = 4096;
    static constexpr std::uint64_t kMaxOff = 0x7FFFFFFFFFFFFFFFull;
    std::streambuf* buf_;
    std::uint64_t pos_ = 0;
};

// The decoder's block from bytes that start with the TIFF header, or with
// "Exif" 00 00 and then the header, as some writers put it where the
// container's own form has the header alone.
inline std::string block_from(const std::string& bytes, std::size_t from) {
    static const char kIdent[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (bytes.compare(from, 6, kIdent, 6) == 0) return bytes.substr(from);
    return std::string(kIdent, 6) + bytes.substr(from);
}

inline int parse_block(const std::string& block, Info& info) { return info.parse(block) ? 0 : -2; }

// An Exif item (HEIF) or box (JPEG XL): a 4-byte big-endian count of the
// bytes between it and the TIFF header, then the EXIF data.
inline int parse_after_offset(const std::string& item, Info& info) {
    if (item.size() < 4) return -1;
    const std::uint64_t header = 4 + std::uint64_t{to_uint32(reinterpret_cast<const unsigned char*>(item.data()), Big)};
    if (header > item.size()) return -1;
    return parse_block(block_from(item, static_cast<std::size_t>(header)), info);
}

// ------------------------------------------ TIFF and the TIFF-based RAW files

// Bytes per value of a TIFF field type; unknown types count as bytes, as
// the record's text conversion reads them.
inline std::uint64_t type_size(std::uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;             // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;   // RATIONAL, SRATIONAL, DOUBLE
        default: return 1;
    }
}

// The file is the TIFF structure: the block is "Exif" 00 00 and the file's
// bytes, as far as IFD0, the Exif and the GPS IFD and their values reach;
// the picture data is never read. Directories within the first 64 KiB
// (a camera RAW's take a few kilobytes) are read with all that stands before
// them, in order, as a pipe can. Further on, where a writer has put them
// behind the picture data, they are sought out when the file can seek: the
// block then has the file's size, zero where nothing is read, so that
// offsets stay as the file gives them, and only the pieces read are
// stored. Either way the decoder finds in the block exactly what it would
// find in the whole file. ORF and RW2 have a number of their own where TIFF
// has 42.
inline int read_tiff(Source& src, const unsigned char (&head)[12], Info& info) {
    constexpr std::uint64_t kMost = 0xFFFFFFFFu - 6;  // what parse's length can say
    constexpr std::uint64_t kNear = 64 << 10;
    std::string block("Exif\0\0", 6);
    block.append(reinterpret_cast<const char*>(head), sizeof head);
    bool ended = false;
    // Whether the file's first n bytes are in the block; reads on to them,
    // no further.
    auto have = [&](std::uint64_t n) {
        const std::uint64_t want = (n < kMost ? n : kMost) + 6;
        if (block.size() < want && !ended) {
            if (!src.seek(block.size() - 6) || !src.read(block, want - block.size())) ended = true;
        }
        return block.size() >= want;
    };
    int can_seek = -1;  // not asked yet
    auto far = [&](std::uint64_t end) {
        if (end <= kNear) return false;
        if (can_seek < 0) can_seek = src.can_seek() ? 1 : 0;
        return can_seek == 1;
    };
    std::string scratch;
    // The n bytes at `at`, or null when the file ends before their end.
    auto bytes_at = [&](std::uint64_t at, std::uint64_t n) -> const unsigned char* {
        if (far(at + n)) {
            scratch.clear();
            if (!src.seek(at) || !src.read(scratch, n)) return nullptr;
            return reinterpret_cast<const unsigned char*>(scratch.data());
        }
        if (!have(at + n)) return nullptr;
        return reinterpret_cast<const unsigned char*>(block.data()) + 6 + at;
    };

    // What the decoder will read, as offset and size: the IFDs, and the
    // values they give by offset. A maker note can be large, and the record
    // never reads it.
    struct Piece {
        std::uint64_t at, size;
    };
    std::vector<Piece> pieces;
    const Endian e = head[0] == 'I' ? Little : Big;
    std::uint64_t sub[2] = {};  // the Exif and the GPS IFD's offsets
    bool has_sub[2] = {false, false};
    auto ifd = [&](std::uint64_t at, bool first) {
        pieces.push_back({at, 2});
        const unsigned char* count = bytes_at(at, 2);
        if (!count) return;
        const std::uint64_t size = 2 + 12 * std::uint64_t{to_uint16(count, e)} + 4;
        pieces.push_back({at, size});
        const unsigned char* p = bytes_at(at, size);
        if (!p) return;
        for (std::uint64_t i = 0; i < (size - 6) / 12; ++i) {
            const Entry en(p + 2 + 12 * i, e);
            if (first && (en.tag == 0x8769 || en.tag == 0x8825)) {
                const int k = en.tag == 0x8769 ? 0 : 1;
                sub[k] = en.to_uint32();
                has_sub[k] = true;
            }
            const std::uint64_t value = en.count * type_size(en.format);
            if (en.tag != 0x927C && value > 4) pieces.push_back({en.to_uint32(), value});  // else inline
        }
    };
    ifd(to_uint32(head + 4, e), true);
    for (int k = 0; k < 2; ++k)
        if (has_sub[k]) ifd(sub[k], false);
    std::uint64_t reach = 0;
    for (const Piece& piece : pieces) reach = piece.at + piece.size > reach ? piece.at + piece.size : reach;

    if (!far(reach)) {
        have(reach);
        block[8] = e == Little ? 42 : 0;  // the decoder knows only 42 there
        block[9] = e == Little ? 0 : 42;
        return parse_block(block, info);
    }
    std::uint64_t length = src.size();
    if (reach < length) length = reach;
    if (length > kMost) length = kMost;
    // Pages of a large zeroed allocation that are never written are never
    // touched either: the block costs what is read into it.
    const std::unique_ptr<unsigned char, void (*)(void*)> far_block(
        static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(6 + length), 1)), std::free);
    if (!far_block || 6 + length != static_cast<std::size_t>(6 + length)) return -1;
    unsigned char* data = far_block.get();
    const std::uint64_t near = block.size() - 6 < length ? block.size() - 6 : length;
    std::memcpy(data, block.data(), static_cast<std::size_t>(6 + near));
    // In file order, and pieces less than a buffer apart read as one.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
    for (std::size_t i = 0; i < pieces.size();) {
        const std::uint64_t first = pieces[i].at;
        std::uint64_t last = first + pieces[i].size;
        for (++i; i < pieces.size() && pieces[i].at <= last + 4096; ++i)
            last = pieces[i].at + pieces[i].size > last ? pieces[i].at + pieces[i].size : last;
        const std::uint64_t from = first > near ? first : near;
        const std::uint64_t to = last < length ? last : length;
        if (from < to && (!src.seek(from) || !src.read(data + 6 + from, static_cast<std::size_t>(to - from))))
            return -1;  // the file shrank, or a read failed
    }
    data[8] = e == Little ? 42 : 0;
    data[9] = e == Little ? 0 : 42;
    return info.parse(data, static_cast<unsigned int>(6 + length)) ? 0 : -2;
}

// ------------------------------- ISO base media files (HEIF, AVIF, CR3) and JPEG XL

// A box: its type and where its content starts and ends, counted from the
// same origin as the position it was read at.
struct Box {
    std::uint32_t type = 0;
    std::uint64_t begin = 0, end = 0;
    unsigned char uuid[16] = {};
};

// The box whose header is in head (have bytes of it, read at `at`), inside a
// parent that ends at limit: false when the header is cut short, its size is
// smaller than its header or reaches past the parent.
// A size of 1 is followed by a 64-bit size, one of 0 runs to the parent's end;
// a "uuid" box has its 16-byte user type after the header.
inline bool box_header(const unsigned char* head, std::uint64_t have, std::uint64_t at,
                       std::uint64_t limit, Box& box) {
    if (have < 8 || at > limit) return false;
    std::uint64_t size = to_uint32(head, Big);
    box.type = to_uint32(head + 4, Big);
    std::uint64_t header = 8;
    if (size == 1) {
        if (have < 16) return false;
        size = to_uint64(head + 8);
        header = 16;
    }
    if (box.type == fourcc("uuid")) {
        if (have < header + 16) return false;
        std::memcpy(box.uuid, head + header, 16);
        header += 16;
    }
    if (size == 0) {
        box.end = limit;
    } else {
        if (size < header || size > limit - at) return false;
        box.end = at + size;
    }
    if (header > box.end - at) return false;
    box.begin = at + header;
    return true;
}

// The first box of the type (and user type, when given) among the boxes
// between from and to in buf: 1 found, 0 not there, -1 when a box on the way
// does not hold together.
inline int find_box(const std::string& buf, std::uint64_t from, std::uint64_t to, std::uint32_t type,
                    const unsigned char* uuid, Box& out) {
    const auto* data = reinterpret_cast<const unsigned char*>(buf.data());
    if (to > buf.size()) to = buf.size();
    for (std::uint64_t at = from; at < to;) {
        Box b;
        if (!box_header(data + at, to - at, at, to, b)) return -1;
        if (b.type == type && (!uuid || std::memcmp(b.uuid, uuid, 16) == 0)) {
            out = b;
            return 1;
        }
        at = b.end;  // at least eight bytes on
    }
    return 0;
}

// The next top-level box of the file, its header read from the stream.
inline bool next_box(Source& src, Box& box) {
    unsigned char head[32];
    const std::uint64_t at = src.pos();
    if (!src.read(head, 8)) return false;
    std::size_t have = 8;
    if (to_uint32(head, Big) == 1) {
        if (!src.read(head + have, 8)) return false;
        have += 8;
    }
    if (to_uint32(head + 4, Big) == fourcc("uuid")) {
        if (!src.read(head + have, 16)) return false;
        have += 16;
    }
    return box_header(head, have, at, kUnknown, box);
}

// The first top-level box of the type from the stream's position on, the
// stream left at its content. Each box passed over moves on by its size, at
// least its header, so the walk ends with the file.
inline bool find_top_box(Source& src, std::uint32_t type, Box& box) {
    for (;;) {
        if (!next_box(src, box)) return false;
        if (box.type == type) return true;
        if (box.end == kUnknown || !src.seek(box.end)) return false;
    }
}

// A box's content, from the stream at its start; at most kMaxPiece bytes.
inline bool read_content(Source& src, const Box& box, std::string& out) {
    if (box.end == kUnknown) {
        src.read(out, kMaxPiece + 1);
        return out.size() <= kMaxPiece;
    }
    const std::uint64_t size = box.end - box.begin;
    return size <= kMaxPiece && src.read(out, size);
}

// Big-endian numbers of 0 to 8 bytes from a window of a buffer; a read past
// the window's end fails, and every one after it.
struct Cursor {
    const unsigned char* data;
    std::uint64_t at, end;
    bool ok = true;

    std::uint64_t number(std::uint64_t width) {
        if (!ok || !fits(at, width, end)) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::uint64_t i = 0; i < width; ++i) v = v << 8 | data[at + i];
        at += width;
        return v;
    }
    void skip(std::uint64_t n) {
        if (!ok || !fits(at, n, end)) ok = false;
        else at += n;
    }
};

// The ID of the first item of type "Exif" that the item information box
// lists (entries of version 2 and 3; older ones carry no type).
inline bool exif_item_id(const std::string& meta, const Box& iinf, std::uint64_t& id) {
    const auto* data = reinterpret_cast<const unsigned char*>(meta.data());
    Cursor c{data, iinf.begin, iinf.end};
    const std::uint64_t version = c.number(1);
    c.skip(3);
    const std::uint64_t count = c.number(version == 0 ? 2 : 4);
    if (!c.ok) return false;
    std::uint64_t at = c.at;
    for (std::uint64_t i = 0; i < count && at < iinf.end; ++i) {
        Box e;
        if (!box_header(data + at, iinf.end - at, at, iinf.end, e)) return false;
        if (e.type == fourcc("infe")) {
            Cursor f{data, e.begin, e.end};
            const std::uint64_t v = f.number(1);
            f.skip(3);
            if (v >= 2) {
                const std::uint64_t item = f.number(v == 2 ? 2 : 4);
                f.skip(2);  // protection index
                if (f.number(4) == fourcc("Exif") && f.ok) {
                    id = item;
                    return true;
                }
            }
        }
        at = e.end;
    }
    return false;
}

// The item's bytes, through its extents in the item location box: in the
// file (construction method 0) or in the meta box's idat (method 1), one
// after the other. Extents outside the file, in another file, or built from
// other items (method 2) give false.
inline bool read_item(Source& src, const std::string& meta, const Box& iloc, const Box* idat,
                      std::uint64_t id, std::string& item) {
    Cursor c{reinterpret_cast<const unsigned char*>(meta.data()), iloc.begin, iloc.end};
    const std::uint64_t version = c.number(1);
    c.skip(3);
    const std::uint64_t sizes = c.number(1), more = c.number(1);
    const std::uint64_t offset_size = sizes >> 4, length_size = sizes & 15, base_size = more >> 4;
    const std::uint64_t index_size = version == 1 || version == 2 ? more & 15 : 0;
    for (std::uint64_t w : {offset_size, length_size, base_size, index_size})
        if (w != 0 && w != 4 && w != 8) return false;
    if (version > 2) return false;
    const std::uint64_t items = c.number(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; c.ok && i < items; ++i) {
        const std::uint64_t item_id = c.number(version < 2 ? 2 : 4);
        const std::uint64_t method = version == 0 ? 0 : c.number(2) & 15;
        const std::uint64_t reference = c.number(2);
        const std::uint64_t base = c.number(base_size);
        const std::uint64_t extents = c.number(2);
        if (item_id != id) {
            c.skip(extents * (index_size + offset_size + length_size));
            continue;
        }
        if (!c.ok || reference != 0 || method > 1 || extents == 0 || (method == 1 && !idat)) return false;
        for (std::uint64_t k = 0; k < extents; ++k) {
            c.skip(index_size);
            const std::uint64_t offset = c.number(offset_size), length = c.number(length_size);
            if (!c.ok || offset > kUnknown - base) return false;
            const std::uint64_t start = base + offset;
            const std::uint64_t room = kMaxPiece - item.size();
            if (method == 1) {
                const std::uint64_t in_idat = idat->end - idat->begin;
                if (start > in_idat) return false;
                const std::uint64_t n = length ? length : in_idat - start;  // 0: to its end
                if (!fits(start, n, in_idat) || n > room) return false;
                item.append(meta, static_cast<std::size_t>(idat->begin + start), static_cast<std::size_t>(n));
            } else {
                if (!src.seek(start)) return false;
                if (length == 0) {  // to the end of the file
                    src.read(item, room + 1);
                    if (item.size() > kMaxPiece) return false;
                } else if (length > room || !src.read(item, length)) {
                    return false;
                }
            }
        }
        return true;
    }
    return false;
}

// HEIF/HEIC and AVIF: the Exif item, found through the meta box's item
// information (iinf) and item location (iloc).
inline int read_heif(Source& src, Info& info) {
    Box meta, iinf, iloc, idat;
    std::string m;
    if (!find_top_box(src, fourcc("meta"), meta) || !read_content(src, meta, m)) return -1;
    const std::uint64_t inside = 4;  // meta is a full box: version and flags first
    if (find_box(m, inside, m.size(), fourcc("iinf"), nullptr, iinf) != 1 ||
        find_box(m, inside, m.size(), fourcc("iloc"), nullptr, iloc) != 1)
        return -1;
    const int has_idat = find_box(m, inside, m.size(), fourcc("idat"), nullptr, idat);
    if (has_idat < 0) return -1;
    std::uint64_t id = 0;
    std::string item;
    if (!exif_item_id(m, iinf, id) || !read_item(src, m, iloc, has_idat ? &idat : nullptr, id, item))
        return -1;
    return parse_after_offset(item, info);
}

// CR3: Canon's box in moov holds IFD0 (CMT1) and the Exif IFD (CMT2), each
// a TIFF structure of its own; read together they give one record.
inline int read_cr3(Source& src, Info& info) {
    static const unsigned char kCanon[16] = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                             0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
    Box moov, canon, cmt1, cmt2;
    std::string m;
    if (!find_top_box(src, fourcc("moov"), moov) || !read_content(src, moov, m)) return -1;
    if (find_box(m, 0, m.size(), fourcc("uuid"), kCanon, canon) != 1 ||
        find_box(m, canon.begin, canon.end, fourcc("CMT1"), nullptr, cmt1) != 1)
        return -1;
    const int has_cmt2 = find_box(m, canon.begin, canon.end, fourcc("CMT2"), nullptr, cmt2);
    if (has_cmt2 < 0) return -1;
    const auto content = [&](const Box& b) {
        return m.substr(static_cast<std::size_t>(b.begin), static_cast<std::size_t>(b.end - b.begin));
    };
    const int r = parse_block(block_from(content(cmt1), 0), info);
    if (r != 0 || !has_cmt2) return r;
    return info.parse_exif_ifd(content(cmt2)) ? 0 : -2;
}

// JPEG XL in its container: the Exif box. (A Brotli-compressed one, "brob",
// is not read.)
inline int read_jxl(Source& src, Info& info) {
    Box box;
    std::string content;
    if (!find_top_box(src, fourcc("Exif"), box) || !read_content(src, box, content)) return -1;
    return parse_after_offset(content, info);
}

// ---------------------------------------------------------- PNG, WebP, RAF

// PNG: the eXIf chunk, a TIFF structure. head holds the signature and the
// first chunk's length.
inline int read_png(Source& src, const unsigned char (&head)[12], Info& info) {
    std::uint64_t length = to_uint32(head + 8, Big);
    for (;;) {
        unsigned char type[4], next[4];
        if (length > 0x7FFFFFFF || !src.read(type, 4)) return -1;
        const std::uint32_t t = to_uint32(type, Big);
        if (t == fourcc("eXIf")) {
            std::string data;
            if (length > kMaxPiece || !src.read(data, length)) return -1;
            return parse_block(block_from(data, 0), info);
        }
        if (t == fourcc("IEND")) return -1;
        if (!src.seek(src.pos() + length + 4) || !src.read(next, 4)) return -1;  // data and CRC
        length = to_uint32(next, Big);
    }
}

// WebP: the EXIF chunk of the RIFF file, a TIFF structure; chunk sizes are
// little-endian and a chunk of odd size is followed by a pad byte.
inline int read_webp(Source& src, const unsigned char (&head)[12], Info& info) {
    const std::uint64_t end = 8 + std::uint64_t{to_uint32(head + 4, Little)};
    while (src.pos() + 8 <= end) {
        unsigned char chunk[8];
        if (!src.read(chunk, 8)) return -1;
        const std::uint64_t size = to_uint32(chunk + 4, Little);
        if (size > end - src.pos()) return -1;
        if (to_uint32(chunk, Big) == fourcc("EXIF")) {
            std::string data;
            if (size > kMaxPiece || !src.read(data, size)) return -1;
            return parse_block(block_from(data, 0), info);
        }
        if (!src.seek(src.pos() + size + (size & 1))) return -1;
    }
    return -1;
}

// RAF: its header gives the offset of the embedded JPEG, whose EXIF the
// JPEG path takes.
inline int read_raf(Source& src, std::istream& in, Info& info) {
    unsigned char rest[4], at[4];
    if (!src.read(rest, 4) || std::memcmp(rest, "RAW ", 4) != 0) return -1;
    if (!src.seek(0x54) || !src.read(at, 4) || !src.seek(to_uint32(at, Big))) return -1;
    const std::string block = extract_exif(in);
    if (block.empty()) return -1;
    return parse_block(block, info);
}

}  // namespace detail

inline int read_exif(std::istream& in, Info& info) {
    // A JPEG file, or nothing at all: the JPEG path, as it always was.
    const int first = in.peek();
    if (first == 0xFF || first < 0) {
        const std::string block = extract_exif(in);
        if (block.empty()) return -1;
        return detail::parse_block(block, info);
    }
    // Twelve bytes tell every other kind; the readers go on from there, so
    // that a pipe need not go back.
    detail::Source src(in);
    unsigned char head[12];
    if (!src.read(head, sizeof head)) return -1;
    auto is = [&](std::size_t at, const char* magic, std::size_t n) {
        return std::memcmp(head + at, magic, n) == 0;
    };
    // TIFF, then Olympus' and Panasonic's own numbers in its place.
    static const char* const kTiff[] = {"II*\0", "MM\0*", "IIRO", "IIRS", "MMOR", "IIU\0"};
    for (const char* magic : kTiff)
        if (is(0, magic, 4)) return detail::read_tiff(src, head, info);
    if (is(0, "\x89PNG\r\n\x1a\n", 8)) return detail::read_png(src, head, info);
    if (is(0, "RIFF", 4) && is(8, "WEBP", 4)) return detail::read_webp(src, head, info);
    if (is(0, "FUJIFILMCCD-", 12)) return detail::read_raf(src, in, info);
    if (is(0, "\0\0\0\x0cJXL \r\n\x87\n", 12)) return detail::read_jxl(src, info);  // its signature box
    if (is(4, "ftyp", 4)) {
        detail::Box ftyp;
        if (!detail::box_header(head, sizeof head, 0, detail::kUnknown, ftyp) || ftyp.end == detail::kUnknown ||
            !src.seek(ftyp.end))
            return -1;
        if (is(8, "crx ", 4)) return detail::read_cr3(src, info);  // Canon's major brand
        return detail::read_heif(src, info);
    }
    return -1;
}

}  // namespace exif
