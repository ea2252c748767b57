// The EXIF block of photo files other than JPEG: each kind found by its first
// bytes and read as the record a JPEG with the same block gives; the same
// from a stream that cannot seek (a pipe); containers that lie about their
// sizes refused without a read outside the file or a hang; and how much of
// a large file is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exif.h"
#include "exif_fixture.h"

namespace {

using namespace fixture;

// Make, Model, Orientation in IFD0; the date and the size in the Exif IFD.
Tiff camera(exif::Endian e) {
    Tiff t(e);
    t.ascii(IFD0, 0x010F, "Kamerawerk")
        .ascii(IFD0, 0x0110, "KW 100")
        .shorts(IFD0, 0x0112, {6})
        .ascii(EXIF, 0x9003, "2025:11:29 14:03:07")
        .longs(EXIF, 0xA002, {4000})
        .longs(EXIF, 0xA003, {3000});
    return t;
}

// The five values the summary shows, or the result code when not 0.
std::string summary(int r, const exif::Info& i) {
    if (r != 0) return "result " + std::to_string(r);
    return std::string(i.Make.c_str()) + "|" + i.Model.c_str() + "|" + i.DateTimeOriginal.c_str() + "|" +
           std::to_string(i.PixelXDimension) + "x" + std::to_string(i.PixelYDimension) + "|" +
           std::to_string(i.Orientation);
}
const std::string kCamera = "Kamerawerk|KW 100|2025:11:29 14:03:07|4000x3000|6";

std::string read_all(std::istream& in) {
    exif::Info info;
    const int r = exif::read_exif(in, info);
    return summary(r, info);
}
std::string read_seekable(const std::string& file) {
    std::istringstream in(file);
    return read_all(in);
}

// A stream buffer that cannot seek, as a pipe's, handing out a few bytes at
// a time.
class PipeBuf : public std::streambuf {
public:
    explicit PipeBuf(std::string bytes) : bytes_(std::move(bytes)) {}

protected:
    int_type underflow() override {
        if (pos_ >= bytes_.size()) return traits_type::eof();
        const std::size_t n = std::min<std::size_t>(7, bytes_.size() - pos_);
        char* p = &bytes_[pos_];
        pos_ += n;
        setg(p, p, p + n);
        return traits_type::to_int_type(*p);
    }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};
std::string read_piped(const std::string& file) {
    PipeBuf buf(file);
    std::istream in(&buf);
    return read_all(in);
}

// IFD0 alone, and the Exif IFD's tags as the first IFD of a TIFF of their
// own: Canon's CMT1 and CMT2.
std::string cmt1(exif::Endian e) {
    Tiff t(e);
    t.ascii(IFD0, 0x010F, "Kamerawerk").ascii(IFD0, 0x0110, "KW 100").shorts(IFD0, 0x0112, {6});
    return t.tiff();
}
std::string cmt2(exif::Endian e) {
    Tiff t(e);
    t.ascii(IFD0, 0x9003, "2025:11:29 14:03:07").longs(IFD0, 0xA002, {4000}).longs(IFD0, 0xA003, {3000});
    return t.tiff();
}

struct Kind {
    const char* what;
    std::string (*make)(exif::Endian);
};

const Kind kKinds[] = {
    {"TIFF (also CR2, NEF, ARW, DNG, PEF, SRW)", [](exif::Endian e) { return camera(e).tiff(); }},
    {"ORF", [](exif::Endian e) {
         return e == exif::Little ? with_magic(camera(e).tiff(), 'R', 'O') : with_magic(camera(e).tiff(), 'O', 'R');
     }},
    {"ORF, the other number", [](exif::Endian e) {
         return e == exif::Little ? with_magic(camera(e).tiff(), 'R', 'S') : with_magic(camera(e).tiff(), 'O', 'R');
     }},
    {"RW2", [](exif::Endian) { return with_magic(camera(exif::Little).tiff(), 0x55, 0); }},
    {"HEIC, the item in mdat", [](exif::Endian e) { return heif(camera(e).tiff()); }},
    {"HEIC, the item in idat", [](exif::Endian e) { return heif(camera(e).tiff(), Heif::InIdat); }},
    {"AVIF", [](exif::Endian e) { return heif(camera(e).tiff(), Heif::InMdat, "avif"); }},
    {"CR3", [](exif::Endian e) { return cr3(cmt1(e), cmt2(e)); }},
    {"RAF", [](exif::Endian e) { return raf(soi() + segment(0xE1, camera(e).exif_block()) + eoi()); }},
    {"PNG", [](exif::Endian e) { return png(camera(e).tiff()); }},
    {"PNG with the identifier in eXIf", [](exif::Endian e) { return png(camera(e).exif_block()); }},
    {"WebP", [](exif::Endian e) { return webp(camera(e).tiff()); }},
    {"JPEG XL", [](exif::Endian e) { return jxl(camera(e).tiff()); }},
};

TEST(Containers, EachKindGivesTheRecordOfItsBlockFromAFileOrAPipe) {
    for (const Kind& k : kKinds) {
        for (exif::Endian e : {exif::Little, exif::Big}) {
            const std::string file = k.make(e);
            const std::string order = e == exif::Little ? " (II)" : " (MM)";
            EXPECT_EQ(read_seekable(file), kCamera) << k.what << order;
            EXPECT_EQ(read_piped(file), kCamera) << k.what << order << ", piped";
        }
    }
}

TEST(Containers, AJpegStillTakesTheNarrowScan) {
    const std::string block = camera(exif::Big).exif_block();
    EXPECT_EQ(read_seekable(soi() + jfif_app0() + segment(0xE1, block)), kCamera);
    EXPECT_EQ(read_piped(soi() + segment(0xE1, block)), kCamera);
    EXPECT_EQ(read_seekable(soi() + segment(0xE2, "ICC") + segment(0xE1, block)), "result -1");
    EXPECT_EQ(read_seekable(soi() + segment(0xE1, "not EXIF")), "result -2");
    EXPECT_EQ(read_seekable(""), "result -1");
    std::istream none(nullptr);
    EXPECT_EQ(read_all(none), "result -1") << "a file that did not open";
}

// Replaces the first `from` in s, after `after` when given, by `to`.
std::string swap_bytes(std::string s, const std::string& from, const std::string& to, const std::string& after = "") {
    const std::size_t at = s.find(from, after.empty() ? 0 : s.find(after));
    if (at == std::string::npos) ADD_FAILURE() << "the fixture holds no such bytes";
    else s.replace(at, from.size(), to);
    return s;
}
// Sets the 32-bit big-endian size of the box of the type.
std::string resize_box(std::string s, const std::string& type, std::uint32_t size) {
    const std::size_t at = s.find(type) - 4;
    s.replace(at, 4, be32(size));
    return s;
}

// depth boxes, each the only content of the one around it.
std::string nested(const std::string& type, int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += be32(static_cast<std::uint32_t>(8 * (depth - i))) + type;
    return s;
}

TEST(Containers, OnesThatLieOrHoldNoExifGiveTheReadErrorAndBrokenExifTheParseError) {
    const std::string tiff = camera(exif::Big).tiff();
    const std::string heic = heif(tiff);
    const std::string ftyp = heic.substr(0, static_cast<unsigned char>(heic[3]));  // its first box
    // An iloc of 8-byte offsets whose base plus offset does not fit in 64 bits.
    const std::string overflow = ftyp +
        full_box("meta", 0,
                 full_box("iloc", 1, bytes({0x88, 0x80, 0, 1, 0, 2, 0, 0, 0, 0}) + std::string(8, '\xFF') +
                                         bytes({0, 1}) + std::string(7, '\0') + bytes({1}) + std::string(7, '\0') +
                                         bytes({8})) +
                     full_box("iinf", 0, bytes({0, 1}) + full_box("infe", 2, bytes({0, 2, 0, 0}) + "Exif")));
    // An iloc whose extents take no bytes: 65535 of them, for many items.
    std::string empty_extents = bytes({0x00, 0x00, 0xFF, 0xFF});
    for (int i = 0; i < 4000; ++i) empty_extents += bytes({0x7F, 0x7F, 0, 0, 0, 0, 0xFF, 0xFF});
    const std::string no_extents = ftyp + full_box("meta", 0, full_box("iloc", 1, empty_extents) +
        full_box("iinf", 0, bytes({0, 1}) + full_box("infe", 2, bytes({0, 2, 0, 0}) + "Exif")));
    const std::string png_file = png(tiff);
    const std::string webp_file = webp(tiff);
    const std::string raf_file = raf(soi() + segment(0xE1, camera(exif::Big).exif_block()));
    std::string raf_past = raf_file;
    raf_past.replace(0x54, 4, be32(0x7FFFFFF0));
    std::string tiff_past = tiff;
    tiff_past.replace(4, 4, be32(0x00FFFFFF));  // IFD0 beyond the end

    struct {
        const char* what;
        std::string file;
        std::string expected;
    } rows[] = {
        {"a box reaching past the file", resize_box(heic, "meta", 0x00FFFFFF), "result -1"},
        {"a box smaller than its header", resize_box(heic, "meta", 7), "result -1"},
        {"a box of 2^64 - 1 bytes before meta",
         ftyp + be32(1) + "free" + std::string(8, '\xFF') + heic.substr(ftyp.size()), "result -1"},
        {"meta of 2^64 - 1 bytes",
         ftyp + be32(1) + "meta" + std::string(8, '\xFF') + heic.substr(heic.find("meta") + 4), "result -1"},
        {"an ftyp of size 0 (to the end)", resize_box(heic, "ftyp", 0), "result -1"},
        {"meta of size 0 runs to the end and holds", resize_box(heif(tiff, Heif::InIdat), "meta", 0), kCamera},
        {"an iloc extent outside the file",
         swap_bytes(heic, be32(static_cast<std::uint32_t>(heic.size() - tiff.size() - 10)), be32(0x7FFFFF00), "iloc"),
         "result -1"},
        {"an iloc extent longer than the file",
         swap_bytes(heic, be32(static_cast<std::uint32_t>(tiff.size() + 10)), be32(0x7FFFFF00), "iloc"), "result -1"},
        {"an iloc extent outside idat",
         swap_bytes(heif(tiff, Heif::InIdat), be32(static_cast<std::uint32_t>(tiff.size() + 10)), be32(100000), "iloc"),
         "result -1"},
        {"an iloc base and offset beyond 2^64", overflow, "result -1"},
        {"65535 empty extents a time", no_extents, "result -1"},
        {"an item built from other items",
         swap_bytes(heic, bytes({0, 2, 0, 0, 0, 0, 0, 1}), bytes({0, 2, 0, 2, 0, 0, 0, 1}), "iloc"), "result -1"},
        {"no Exif item", swap_bytes(heic, std::string("Exif\0", 5), std::string("mime\0", 5)), "result -1"},
        {"an Exif item's offset past its end", swap_bytes(heic, be32(6) + "Exif", be32(0x10000) + "Exif"), "result -1"},
        {"an Exif item that is not EXIF", heif("NOT A TIFF HEADER"), "result -2"},
        {"10,000 nested meta boxes", ftyp + nested("meta", 10000), "result -1"},
        {"10,000 nested boxes in moov", box("ftyp", "crx " + be32(1)) + nested("moov", 10000), "result -1"},
        {"10,000 nested boxes in JPEG XL's", jxl("").substr(0, 32) + nested("Exif", 10000), "result -1"},
        {"10,000 boxes before meta", ftyp + [] {
             std::string s;
             for (int i = 0; i < 10000; ++i) s += box("free", "");
             return s;
         }() + heif(tiff, Heif::InIdat).substr(ftyp.size()), kCamera},
        {"a CR3 without Canon's box", box("ftyp", "crx " + be32(1)) + box("moov", box("uuid", std::string(16, 'x'))),
         "result -1"},
        {"a CR3 whose CMT1 is broken", cr3(std::string("MM\0\x2bjunk", 8), cmt2(exif::Big)), "result -2"},
        {"a CR3 whose CMT2 is broken", cr3(cmt1(exif::Big), std::string("II*\0\xFF\xFF\0\0", 8)), "result -2"},
        {"a CR3 without CMT2", swap_bytes(cr3(cmt1(exif::Big), cmt2(exif::Big)), "CMT2", "CMT9"),
         "Kamerawerk|KW 100||0x0|6"},
        {"a PNG without eXIf", swap_bytes(png_file, "eXIf", "tEXt"), "result -1"},
        {"a PNG chunk of 2^31 bytes or more", swap_bytes(png_file, be32(13) + "IHDR", be32(0x80000000u) + "IHDR"),
         "result -1"},
        {"an eXIf chunk past the end", png_file.substr(0, png_file.find("eXIf") + 20), "result -1"},
        {"a WebP without EXIF", swap_bytes(webp_file, "EXIF", "XMP "), "result -1"},
        {"a WebP chunk past the RIFF", swap_bytes(webp_file, "EXIF" + le32(static_cast<std::uint32_t>(tiff.size())),
                                                  "EXIF" + le32(0x7FFFFFF0)), "result -1"},
        {"a JPEG XL without an Exif box", swap_bytes(jxl(tiff), "Exif", "brob"), "result -1"},
        {"a RAF whose JPEG lies past the end", raf_past, "result -1"},
        {"a TIFF whose IFD0 lies past the end", tiff_past, "result -2"},
        {"a TIFF cut inside IFD0", tiff.substr(0, 20), "result -2"},
        {"a TIFF header alone", tiff.substr(0, 12), "result -2"},
        {"eleven bytes of TIFF", tiff.substr(0, 11), "result -1"},
        {"some other file", "GIF89a and more bytes", "result -1"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(read_seekable(r.file), r.expected) << r.what;
        EXPECT_EQ(read_piped(r.file), r.expected) << r.what << ", piped";
    }
}

// A large file of which only a few pieces are written (the rest reads as
// zeros), that counts the bytes it hands out.
class LargeFile : public std::streambuf {
public:
    LargeFile(std::uint64_t size, std::map<std::uint64_t, std::string> pieces)
        : size_(size), pieces_(std::move(pieces)) {}
    std::uint64_t delivered = 0;

protected:
    int_type underflow() override {
        if (pos_ >= size_) return traits_type::eof();
        const std::uint64_t n = std::min<std::uint64_t>(sizeof chunk_, size_ - pos_);
        std::fill(chunk_, chunk_ + n, '\0');
        for (const auto& [at, bytes] : pieces_) {
            for (std::size_t i = 0; i < bytes.size(); ++i)
                if (at + i >= pos_ && at + i < pos_ + n) chunk_[at + i - pos_] = bytes[i];
        }
        delivered += n;
        start_ = pos_;
        pos_ += n;
        setg(chunk_, chunk_, chunk_ + n);
        return traits_type::to_int_type(chunk_[0]);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const std::uint64_t here = start_ + static_cast<std::uint64_t>(gptr() - eback());
        const std::uint64_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? here : size_;
        const std::uint64_t to = base + static_cast<std::uint64_t>(off);
        pos_ = start_ = to;
        setg(chunk_, chunk_, chunk_);
        return pos_type(static_cast<off_type>(to));
    }
    pos_type seekpos(pos_type p, std::ios_base::openmode m) override {
        return seekoff(off_type(p), std::ios_base::beg, m);
    }

private:
    std::uint64_t size_, pos_ = 0, start_ = 0;
    std::map<std::uint64_t, std::string> pieces_;
    char chunk_[4096];
};

TEST(Containers, ALargeFileIsReadOnlyWhereItsExifLies) {
    constexpr std::uint64_t kRaw = 25u << 20, kHeic = 5u << 20;
    // A RAW's IFD0 at its head and its picture data behind, 25 MB.
    Tiff raw = camera(exif::Little);
    raw.longs(IFD0, 0x0111, {0x100000}).longs(IFD0, 0x0117, {kRaw - 0x100000});  // strip offset and size
    raw.raw_entry(EXIF, 0x927C, UNDEFINED, 200000, kRaw - 300000);  // a maker note near the end: never read
    LargeFile raw_file(kRaw, {{0, raw.tiff()}});
    std::istream raw_in(&raw_file);
    EXPECT_EQ(read_all(raw_in), kCamera);
    EXPECT_LE(raw_file.delivered, 2u * 4096) << "the few kilobytes of the RAW's head that its directories take";

    // An IFD chain through the whole RAW: each IFD links to one a megabyte on.
    std::string head = raw.tiff();
    std::map<std::uint64_t, std::string> chain{{0, head}};
    head.replace(raw.ifd_offset(EXIF) - 4, 4, le32(1u << 20));  // the link after IFD0's entries
    chain[0] = head;
    for (std::uint64_t at = 1u << 20; at < kRaw; at += 1u << 20) {
        Writer w(exif::Little);
        w.u16(1).u16(0x010F).u16(ASCII).u32(4).u32(0x574B).u32(static_cast<std::uint32_t>(at + (1u << 20)));
        chain[at] = w.bytes;
    }
    LargeFile chained(kRaw, chain);
    std::istream chained_in(&chained);
    EXPECT_EQ(read_all(chained_in), kCamera);
    EXPECT_LE(chained.delivered, 2u * 4096) << "the chain is not followed";

    // A 5 MB HEIC whose Exif item lies at the end of its mdat.
    const std::string tiff = camera(exif::Big).tiff();
    const std::string small = heif(tiff);
    const std::string item = small.substr(small.size() - tiff.size() - 10);
    const std::size_t mdat = small.find("mdat") - 4;
    std::string head_part = small.substr(0, mdat);
    head_part = swap_bytes(head_part, be32(static_cast<std::uint32_t>(small.size() - item.size())),
                           be32(static_cast<std::uint32_t>(kHeic - item.size())));
    LargeFile heic(kHeic, {{0, head_part + be32(static_cast<std::uint32_t>(kHeic - mdat)) + "mdat"},
                           {kHeic - item.size(), item}});
    std::istream heic_in(&heic);
    EXPECT_EQ(read_all(heic_in), kCamera);
    EXPECT_LE(heic.delivered, 8u * 4096) << "a few buffers: the boxes' heads and the item";

    // A 2 GB meta box: refused before a byte of it is stored.
    LargeFile lying(kRaw, {{0, box("ftyp", "heic" + be32(0)) + be32(0x7FFFFFFF) + "meta"}});
    std::istream lying_in(&lying);
    EXPECT_EQ(read_all(lying_in), "result -1");
    EXPECT_LE(lying.delivered, 2u * 4096);
}

// A little-endian TIFF whose directories and values all stand at `far`,
// behind the picture data, as libtiff and ImageMagick write them.
std::string far_tiff_tail(std::uint32_t far) {
    Writer w(exif::Little);
    auto pad_to = [&](std::uint32_t at) { w.raw(std::string(at - far - w.size(), '\0')); };
    w.u16(4).u16(0x010F).u16(ASCII).u32(11).u32(far + 100).u16(0x0110).u16(ASCII).u32(7).u32(far + 111);
    w.u16(0x0112).u16(SHORT).u32(1).u32(6).u16(0x8769).u16(LONG).u32(1).u32(far + 200).u32(0);
    pad_to(far + 100);
    w.raw(std::string("Kamerawerk\0KW 100\0", 18));
    pad_to(far + 200);
    w.u16(3).u16(0x9003).u16(ASCII).u32(20).u32(far + 300).u16(0xA002).u16(LONG).u32(1).u32(4000);
    w.u16(0xA003).u16(LONG).u32(1).u32(3000).u32(0);
    pad_to(far + 300);
    w.raw(std::string("2025:11:29 14:03:07\0", 20));
    return w.bytes;
}
std::string tiff_head(std::uint32_t ifd0) { return bytes({'I', 'I', 42, 0}) + le32(ifd0); }

TEST(Containers, DirectoriesBehindThePictureAreSoughtOut) {
    // 20 MB of picture data first: only the directories are read.
    constexpr std::uint32_t kFar = 20u << 20;
    LargeFile large(kFar + 400, {{0, tiff_head(kFar)}, {kFar, far_tiff_tail(kFar)}});
    std::istream in(&large);
    EXPECT_EQ(read_all(in), kCamera);
    EXPECT_LE(large.delivered, 6u * 4096);

    // The same in a real file of 2 MB: the record is that of the whole file,
    // read sought out, and read through from a pipe.
    constexpr std::uint32_t kAt = 2u << 20;
    std::string file = tiff_head(kAt) + std::string(kAt - 8, 'p') + far_tiff_tail(kAt);
    exif::Info whole;
    ASSERT_EQ(whole.parse(std::string("Exif\0\0", 6) + file), 1);
    EXPECT_EQ(summary(0, whole), kCamera);
    EXPECT_EQ(read_seekable(file), kCamera);
    EXPECT_EQ(read_piped(file), kCamera);
    // Cut inside the Exif IFD: rejected, as the whole file is.
    file.resize(kAt + 210);
    EXPECT_EQ(whole.parse(std::string("Exif\0\0", 6) + file), 0);
    EXPECT_EQ(read_seekable(file), "result -2");
    EXPECT_EQ(read_piped(file), "result -2");
}

TEST(Containers, TheRecordFromATiffIsTheRecordOfTheWholeFile) {
    // Values behind the first 64 KiB, and an IFD there: read on to them.
    Tiff t = camera(exif::Big);
    t.ascii(IFD0, 0x0131, std::string(70000, 's'));  // Software, a long one, before the Exif IFD's data
    const std::string file = t.tiff() + std::string(100000, 'p');
    exif::Info whole;
    ASSERT_EQ(whole.parse(std::string("Exif\0\0", 6) + file), 1);
    std::istringstream in(file);
    exif::Info info;
    ASSERT_EQ(exif::read_exif(in, info), 0);
    EXPECT_EQ(info.Software, whole.Software);
    EXPECT_EQ(summary(0, info), kCamera);
    EXPECT_EQ(read_piped(file), kCamera);
}

}  // namespace
