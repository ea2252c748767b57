// The record and its walk: header checks, the three IFDs and their tables,
// bounds of every IFD, and the GPS sign rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "exif.h"
#include "exif_fixture.h"

namespace {

using fixture::EXIF;
using fixture::GPS;
using fixture::IFD0;

// "Exif" 00 00, "II", 42, IFD0 at 8 with no entries and a zero link.
const std::string kMinimalLittle = fixture::bytes(
    {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
// The same 20 bytes with 42 and the offset 8 stored high byte first: 6 of identifier, 8 of TIFF
// header, 2 of entry count and 4 of link.
const std::string kMinimalBig = fixture::bytes(
    {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0});

// Parses from a heap buffer of exactly the block's size, so that a read one
// byte past the block is a heap overflow the sanitizer build reports (a
// std::string keeps a terminator behind its last byte).
int parse_exact(exif::Info& info, const std::string& block) {
    // An empty block still gets an array of one byte, while the length passed to parse stays 0.
    // The array is freed on return, so callers look at the record after its source is gone.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[block.size() + (block.empty() ? 1 : 0)]);
    std::memcpy(copy.get(), block.data(), block.size());
    return info.parse(copy.get(), static_cast<unsigned int>(block.size()));
}

// Works on a copy, so calls can be nested to change two bytes and the shared constants stay as
// they are. The index is not checked and must lie inside the string.
std::string with_byte(std::string s, std::size_t at, int v) {
    s[at] = static_cast<char>(v);
    return s;
}

struct HeaderCase {
    const char* what;
    std::string block;
    int result;
    exif::Endian order_after;  // the record starts with Big here to see changes
};

TEST(InfoHeader, AcceptsOnlyTheExifIdentifierAndATiffHeader) {
    // Indexes in the minimal block: identifier 0 to 5, byte order mark 6 and 7, magic 8 and 9,
    // IFD0 offset 10 to 13, entry count 14 and 15, link 16 to 19. Offsets count from the mark, so
    // an offset is six less than its index. The rows follow the order of the checks: a failure up
    // to the mark leaves the byte order alone, a later one finds it already stored.
    const HeaderCase cases[] = {
        {"empty", "", 0, exif::Big},
        {"13 bytes", kMinimalLittle.substr(0, 13), 0, exif::Big},
        {"minimal little", kMinimalLittle, 1, exif::Little},
        {"minimal big", kMinimalBig, 1, exif::Big},
        {"one byte short of the IFD link", kMinimalLittle.substr(0, 19), 0, exif::Little},
        {"exif lower case", with_byte(kMinimalLittle, 0, 'e'), 0, exif::Big},
        {"identifier byte 5 not zero", with_byte(kMinimalLittle, 5, 1), 0, exif::Big},
        {"identifier byte 4 not zero", with_byte(kMinimalLittle, 4, ' '), 0, exif::Big},
        {"mark IM", with_byte(kMinimalLittle, 7, 'M'), 0, exif::Big},
        {"mark MI", with_byte(kMinimalBig, 7, 'I'), 0, exif::Big},
        {"mark ii", with_byte(with_byte(kMinimalLittle, 6, 'i'), 7, 'i'), 0, exif::Big},
        // MM with the magic written little-endian reads 10752: rejected,
        // but the byte order is already stored.
        {"big, magic 2A 00", with_byte(with_byte(kMinimalBig, 8, 0x2A), 9, 0), 0, exif::Big},
        {"little, magic 00 2A", with_byte(with_byte(kMinimalLittle, 8, 0), 9, 0x2A), 0, exif::Little},
        {"little, magic 43", with_byte(kMinimalLittle, 8, 43), 0, exif::Little},
        // IFD0 at offset 13 is index 19, the last byte: no room for its count.
        {"IFD0 at the last byte", with_byte(kMinimalLittle, 10, 13), 0, exif::Little},
        // IFD0 at offset 12: the count fits, the link does not.
        {"IFD0 count at the end", with_byte(kMinimalLittle, 10, 12), 0, exif::Little},
        {"IFD0 offset 0xFFFFFFFF", kMinimalLittle.substr(0, 10) + fixture::bytes({0xFF, 0xFF, 0xFF, 0xFF}) +
                                       kMinimalLittle.substr(14), 0, exif::Little},
        // 0xFFFFFFFA + 6 is 2^32: zero in 32-bit arithmetic, which would pass.
        {"IFD0 offset wraps to 0", kMinimalLittle.substr(0, 10) + fixture::bytes({0xFA, 0xFF, 0xFF, 0xFF}) +
                                       kMinimalLittle.substr(14), 0, exif::Little},
        // IFD0 at offset 0 is the TIFF header itself: "II" read as a count of 18761.
        {"IFD0 at offset 0", with_byte(kMinimalLittle, 10, 0), 0, exif::Little},
    };
    for (const HeaderCase& c : cases) {
        exif::Info info;
        // Starting from Big makes a stored Little visible even where parse fails. For big-endian
        // rows the value is the same either way.
        info.ByteOrder = exif::Big;
        EXPECT_EQ(parse_exact(info, c.block), c.result) << c.what;
        EXPECT_EQ(info.ByteOrder, c.order_after) << c.what;
    }
}

TEST(InfoHeader, MinimalBlockSetsNothingButTheByteOrder) {
    exif::Info info;
    info.ByteOrder = exif::Big;
    ASSERT_EQ(info.parse(reinterpret_cast<const unsigned char*>(kMinimalLittle.data()), 20), 1);
    EXPECT_EQ(info.ByteOrder, exif::Little);
    EXPECT_EQ(info.Make, "");
    EXPECT_EQ(info.PixelXDimension, 0u);
    EXPECT_EQ(info.Geolocation.Latitude, 0.0);
    // -0.0 compares equal to 0.0, so the sign needs a check of its own; without a GPS IFD nothing
    // may be negated.
    EXPECT_FALSE(std::signbit(info.Geolocation.Latitude));
    // The length given, not the string, bounds the block.
    EXPECT_EQ(info.parse(reinterpret_cast<const unsigned char*>(kMinimalLittle.data()), 19), 0);
}

// Holds a value for each member the walk test checks, in both storage forms: texts longer than
// four bytes lie outside the entry and are reached by an offset, while short ones such as "42"
// with its NUL fit in the value field. The width is given as LONG and the height as SHORT, so both
// accepted types are covered. The result depends on the byte order alone, and a second call gives
// identical bytes.
fixture::Tiff full_record(exif::Endian e) {
    fixture::Tiff t(e);
    t.ascii(IFD0, 0x010E, "A long description of the picture")
        .ascii(IFD0, 0x010F, "Kamerawerk")
        .ascii(IFD0, 0x0110, "KW-100")
        .shorts(IFD0, 0x0112, {6})
        .shorts(IFD0, 0x0102, {8, 8, 8})  // three values: the field holds an offset
        .ascii(IFD0, 0x0131, "Entwickler 2.1")
        .ascii(IFD0, 0x0132, "2025:11:30 10:00:00")
        .ascii(IFD0, 0x8298, "(c) Niemand")
        .rationals(EXIF, 0x829A, {{1, 250}})
        .rationals(EXIF, 0x829D, {{28, 10}})
        .shorts(EXIF, 0x8827, {400})
        .ascii(EXIF, 0x9003, "2025:11:29 14:15:16")
        .ascii(EXIF, 0x9004, "2025:11:29 14:15:17")
        .srational(EXIF, 0x9201, -1, 1)
        .rationals(EXIF, 0x9202, {{297, 100}})
        .srational(EXIF, 0x9204, -1, 3)
        .rationals(EXIF, 0x9206, {{35, 10}})
        .shorts(EXIF, 0x9207, {5})
        .shorts(EXIF, 0x9209, {0x19})
        .rationals(EXIF, 0x920A, {{50, 1}})
        .ascii(EXIF, 0x9291, "42")
        .longs(EXIF, 0xA002, {4000})
        .shorts(EXIF, 0xA003, {3000})
        .shorts(EXIF, 0xA405, {75})
        .entry(GPS, 0, fixture::BYTE, 4, fixture::bytes({2, 3, 0, 0}))
        .ascii(GPS, 1, "N")
        .rationals(GPS, 2, {{48, 1}, {30, 1}, {36, 1}})
        .ascii(GPS, 3, "W")
        .rationals(GPS, 4, {{11, 1}, {15, 1}, {0, 1}})
        .byte(GPS, 5, 1)
        .rationals(GPS, 6, {{5200, 10}});
    return t;
}

TEST(InfoWalk, FillsEveryMemberFromItsIfdInEitherByteOrder) {
    for (exif::Endian e : {exif::Little, exif::Big}) {
        SCOPED_TRACE(e == exif::Little ? "little" : "big");
        exif::Info i;
        ASSERT_EQ(i.parse(full_record(e).exif_block()), 1);
        EXPECT_EQ(i.ByteOrder, e);
        // Texts keep their counted NUL: 33 characters and the NUL make 34. The lengths are spelled
        // out because a string built from the bare literal would lose the final zero byte.
        EXPECT_EQ(i.ImageDescription, std::string("A long description of the picture\0", 34));
        EXPECT_EQ(i.Make, std::string("Kamerawerk\0", 11));
        EXPECT_EQ(i.Model, std::string("KW-100\0", 7));
        EXPECT_EQ(i.Orientation, 6);
        // Three SHORTs: the value field is an offset, read as its first two bytes.
        const std::string eights = e == exif::Little ? fixture::bytes({8, 0, 8, 0, 8, 0})
                                                     : fixture::bytes({0, 8, 0, 8, 0, 8});
        // tiff() lacks the six identifier bytes, so the index found has the same base as the
        // offset in the entry. Building the record anew is fine, as it comes out the same.
        const std::size_t at = full_record(e).tiff().find(eights);
        ASSERT_NE(at, std::string::npos);
        // Little-endian stores the low half of the offset first, so reading two bytes gives the
        // offset itself. Big-endian stores the high half first, which is 0 for a block this small.
        EXPECT_EQ(i.BitsPerSample, e == exif::Little ? at : 0);
        EXPECT_EQ(i.Software, std::string("Entwickler 2.1\0", 15));
        EXPECT_EQ(i.DateTime, std::string("2025:11:30 10:00:00\0", 20));
        EXPECT_EQ(i.Copyright, std::string("(c) Niemand\0", 12));
        EXPECT_DOUBLE_EQ(i.ExposureTime, 0.004);
        EXPECT_DOUBLE_EQ(i.FNumber, 2.8);
        EXPECT_EQ(i.ISOSpeedRatings, 400);
        EXPECT_EQ(i.DateTimeOriginal, std::string("2025:11:29 14:15:16\0", 20));
        EXPECT_EQ(i.DateTimeDigitized, std::string("2025:11:29 14:15:17\0", 20));
        EXPECT_DOUBLE_EQ(i.ShutterSpeedValue, -1.0);
        EXPECT_DOUBLE_EQ(i.ApertureValue, 2.97);
        // The numerator has to be read as signed: -1 taken as unsigned would give 4294967295 / 3.
        EXPECT_DOUBLE_EQ(i.ExposureBiasValue, -1.0 / 3.0);
        EXPECT_DOUBLE_EQ(i.SubjectDistance, 3.5);
        EXPECT_EQ(i.MeteringMode, 5);
        EXPECT_EQ(i.Flash, 0x19);
        EXPECT_DOUBLE_EQ(i.FocalLength, 50.0);
        EXPECT_EQ(i.SubSecTimeOriginal, std::string("42\0", 3));
        EXPECT_EQ(i.PixelXDimension, 4000u);
        EXPECT_EQ(i.PixelYDimension, 3000u);
        EXPECT_EQ(i.FocalLengthIn35mmFilm, 75);
        const auto& g = i.Geolocation;
        EXPECT_EQ(g.LatitudeCoord.Ref, 'N');
        EXPECT_EQ(g.LatitudeCoord.Degrees, 48.0);
        EXPECT_EQ(g.LatitudeCoord.Minutes, 30.0);
        EXPECT_EQ(g.LatitudeCoord.Seconds, 36.0);
        // 48 + 30 / 60 + 36 / 3600 = 48.51, left positive by the reference N.
        EXPECT_DOUBLE_EQ(g.Latitude, 48.51);
        EXPECT_EQ(g.LongitudeCoord.Ref, 'W');
        // 11 + 15 / 60 = 11.25, negated for W.
        EXPECT_DOUBLE_EQ(g.Longitude, -11.25);
        EXPECT_EQ(g.AltitudeRef, 1);
        // 5200 / 10 = 520, negated because the altitude reference byte is 1.
        EXPECT_DOUBLE_EQ(g.Altitude, -520.0);
    }
}

TEST(InfoWalk, ShortValuesSitLeftAlignedInTheValueField) {
    // Orientation 6: 00 06 00 00 big-endian, 06 00 00 00 little-endian.
    for (exif::Endian e : {exif::Little, exif::Big}) {
        fixture::Tiff t(e);
        t.entry(IFD0, 0x0112, fixture::SHORT, 1,
                e == exif::Big ? fixture::bytes({0, 6, 0, 0}) : fixture::bytes({6, 0, 0, 0}));
        exif::Info i;
        ASSERT_EQ(i.parse(t.exif_block()), 1);
        // Read as one 32-bit number, the big-endian field 00 06 00 00 would be 393216, whose low
        // 16 bits are 0, not 6.
        EXPECT_EQ(i.Orientation, 6);
    }
}

// value holds the four raw bytes of the value field, already in the byte order of the row.
struct DimCase {
    const char* what;
    exif::Endian order;
    std::uint16_t type;
    std::string value;
    std::uint32_t expected;  // the record holds 1234 before
};

TEST(InfoWalk, PixelDimensionsByFieldType) {
    // A SHORT takes the first two bytes, so 0A 00 is 2560 big-endian and 10 little-endian; AB CD
    // behind it must not show in the result. A LONG takes the four bytes together. Other types,
    // the signed SLONG (9) included, leave the member as it was.
    const DimCase cases[] = {
        {"big SHORT 0A 00 xx xx", exif::Big, fixture::SHORT, fixture::bytes({0x0A, 0x00, 0xAB, 0xCD}), 2560},
        {"little SHORT", exif::Little, fixture::SHORT, fixture::bytes({0x0A, 0x00, 0xAB, 0xCD}), 10},
        {"big LONG", exif::Big, fixture::LONG, fixture::bytes({0x0A, 0x00, 0xAB, 0xCD}), 0x0A00ABCD},
        {"little LONG", exif::Little, fixture::LONG, fixture::bytes({0x0A, 0x00, 0xAB, 0xCD}), 0xCDAB000A},
        {"RATIONAL", exif::Big, fixture::RATIONAL, fixture::bytes({0, 0, 0, 8}), 1234},
        {"BYTE", exif::Big, fixture::BYTE, fixture::bytes({7, 0, 0, 0}), 1234},
        {"SLONG", exif::Big, 9, fixture::bytes({0, 0, 0, 7}), 1234},
    };
    for (const DimCase& c : cases) {
        for (std::uint16_t tag : {std::uint16_t{0xA002}, std::uint16_t{0xA003}}) {
            fixture::Tiff t(c.order);
            t.entry(EXIF, tag, c.type, 1, c.value);
            exif::Info i;
            // A nonzero start tells a tag passed over from one stored as 0, and shows that either
            // tag leaves the other dimension alone.
            i.PixelXDimension = i.PixelYDimension = 1234;
            ASSERT_EQ(i.parse(t.exif_block()), 1) << c.what;
            EXPECT_EQ(tag == 0xA002 ? i.PixelXDimension : i.PixelYDimension, c.expected) << c.what;
            EXPECT_EQ(tag == 0xA002 ? i.PixelYDimension : i.PixelXDimension, 1234u) << c.what;
        }
    }
}

TEST(InfoWalk, TagsCountOnlyInTheirOwnIfd) {
    fixture::Tiff t(exif::Little);
    t.ascii(IFD0, 0x9003, "in IFD0")        // DateTimeOriginal belongs to Exif
        .ascii(EXIF, 0x010F, "in Exif")     // Make belongs to IFD0
        .ascii(GPS, 0x0110, "in GPS")       // so does Model
        .longs(EXIF, 0x8825, {8})           // pointers count in IFD0 only
        .ascii(GPS, 0x9004, "in GPS")
        .shorts(GPS, 7, {9})                // GPS tags above 6 are passed over
        .link_gps(false);
    exif::Info i;
    ASSERT_EQ(i.parse(t.exif_block()), 1);
    // Empty is the value of a fresh record; a tag looked up in the wrong table would have stored
    // its text here.
    EXPECT_EQ(i.DateTimeOriginal, "");
    EXPECT_EQ(i.Make, "");
    EXPECT_EQ(i.Model, "");
    EXPECT_EQ(i.DateTimeDigitized, "");
}

TEST(InfoWalk, AsciiKeepsItsCountedBytes) {
    struct {
        std::uint32_t count;
        // A count up to 4 puts the text in the value field itself, a larger one outside the entry;
        // the rows cover both. The count decides the length: 9 bytes are kept although a NUL
        // stands at the third.
        std::string stored, expected;
    } cases[] = {
        {6, std::string("Canon\0", 6), std::string("Canon\0", 6)},
        {0, "", ""},
        {3, std::string("ab\0", 3), std::string("ab\0", 3)},
        {9, std::string("ab\0cdefg\0", 9), std::string("ab\0cdefg\0", 9)},  // past an inner NUL
    };
    for (const auto& c : cases) {
        fixture::Tiff t(exif::Big);
        t.entry(IFD0, 0x010F, fixture::ASCII, c.count, c.stored);
        exif::Info i;
        // With this start, the row of count 0 shows that an empty value replaces the old text
        // instead of leaving it.
        i.Make = "before";
        ASSERT_EQ(i.parse(t.exif_block()), 1);
        EXPECT_EQ(i.Make, c.expected) << c.count;
    }
}

TEST(InfoWalk, LastOfRepeatedTagsWinsAndOutOfRangeValuesStillStore) {
    // Both bad offsets pass a bounds check done in 32 bits. 0xFFFFFFF0 + 6 + 12 wraps to 2, and
    // 0xFFFFFFFC + 6 wraps to index 2, where the eight bytes of a rational would fit.
    fixture::Tiff t(exif::Little);
    t.ascii(IFD0, 0x010F, "First")
        .ascii(IFD0, 0x010F, "Second")
        .raw_entry(IFD0, 0x0110, fixture::ASCII, 12, 0xFFFFFFF0u)  // Model outside the block
        .raw_entry(EXIF, 0x829A, fixture::RATIONAL, 1, 0xFFFFFFFCu);
    exif::Info i;
    i.Model = "old model";
    i.ExposureTime = 2.0;
    // A value outside the block does not fail the parse, unlike an IFD that does not fit. The tag
    // still counts as present, so the old contents give way to an empty text and to 0.
    ASSERT_EQ(i.parse(t.exif_block()), 1);
    EXPECT_EQ(i.Make, std::string("Second\0", 7));
    EXPECT_EQ(i.Model, "");
    EXPECT_EQ(i.ExposureTime, 0.0);
}

TEST(InfoWalk, ParseDoesNotResetTheRecord) {
    fixture::Tiff a(exif::Big), b(exif::Little);
    a.ascii(IFD0, 0x010F, "Erste").ascii(IFD0, 0x0110, "Modell A").shorts(EXIF, 0x8827, {100});
    b.ascii(IFD0, 0x010F, "Zweite");
    exif::Info i;
    ASSERT_EQ(i.parse(a.exif_block()), 1);
    // The second block has no Model and no ISO value, so those of the first remain. A caller who
    // wants the values of one block alone needs a fresh record.
    ASSERT_EQ(i.parse(b.exif_block()), 1);
    EXPECT_EQ(i.Make, std::string("Zweite\0", 7));
    EXPECT_EQ(i.Model, std::string("Modell A\0", 9));  // mixed from two blocks
    EXPECT_EQ(i.ISOSpeedRatings, 100);
    EXPECT_EQ(i.ByteOrder, exif::Little);
}

// A block whose IFD0 holds Make and then an Exif pointer with the given value
// field; the block's length does not depend on that value.
std::string with_exif_pointer(std::uint32_t field, std::uint16_t pointer_tag = 0x8769) {
    fixture::Tiff t(exif::Big);
    t.ascii(IFD0, 0x010F, "Kamerawerk").raw_entry(IFD0, pointer_tag, fixture::LONG, 1, field);
    return t.exif_block();
}

TEST(InfoBounds, ExifPointerNearTheEndOfTheBlock) {
    // Measured with a dummy field, since the rows are worked out from the length before their own
    // blocks are built.
    const std::uint32_t len = static_cast<std::uint32_t>(with_exif_pointer(0).size());
    struct {
        const char* what;
        std::uint32_t field;
        int result;
    } cases[] = {
        {"position length-4: walked, its entries do not fit", len - 4 - 6, 0},
        {"position length-3: skipped", len - 3 - 6, 1},
        {"position length: skipped", len - 6, 1},
        {"offset 0xFFFFFFFF: skipped", 0xFFFFFFFFu, 1},
        {"offset 0xFFFFFFFA, 2^32 with the 6: skipped", 0xFFFFFFFAu, 1},
        {"offset 0xFFFFFFFC wraps to index 2 in 32 bits: skipped", 0xFFFFFFFCu, 1},
    };
    for (const auto& c : cases) {
        exif::Info i;
        EXPECT_EQ(parse_exact(i, with_exif_pointer(c.field)), c.result) << c.what;
        // IFD0 is walked before the pointer is followed, so Make is filled even in the row that
        // fails.
        EXPECT_EQ(i.Make, std::string("Kamerawerk\0", 11)) << c.what;
    }
}

TEST(InfoBounds, GpsPointerNearTheEndEndsTheWalkWithSuccess) {
    const std::uint32_t len = static_cast<std::uint32_t>(with_exif_pointer(0, 0x8825).size());
    for (std::uint32_t field : {len - 3 - 6, len - 6, 0xFFFFFFFFu, 0xFFFFFFFAu}) {
        exif::Info i;
        // These starting values would turn into -5 and -7 if the sign rules ran, so the checks
        // below show that a skipped GPS IFD skips them too.
        i.Geolocation.LatitudeCoord.Ref = 'S';
        i.Geolocation.Latitude = 5.0;
        i.Geolocation.AltitudeRef = 1;
        i.Geolocation.Altitude = 7.0;
        EXPECT_EQ(parse_exact(i, with_exif_pointer(field, 0x8825)), 1) << field;
        EXPECT_EQ(i.Geolocation.Latitude, 5.0) << "no sign rule without a GPS walk";
        EXPECT_EQ(i.Geolocation.Altitude, 7.0);
    }
    exif::Info i;
    // With four bytes left the GPS IFD is tried and does not fit, just as with the Exif pointer.
    EXPECT_EQ(i.parse(with_exif_pointer(len - 4 - 6, 0x8825)), 0);
}

TEST(InfoBounds, AnIfdRunningPastTheEndFailsButKeepsWhatWasFilled) {
    fixture::Tiff t(exif::Little);
    t.ascii(IFD0, 0x010F, "Kamerawerk").ascii(EXIF, 0x9003, "2025:11:29 14:15:16")
        .ascii(GPS, 1, "S");
    std::string block = t.exif_block();
    const std::size_t gps_count = 6 + t.ifd_offset(GPS);
    // The low byte of the count comes first in little-endian order, so one byte is enough. 40
    // entries would need 2 + 40 * 12 + 4 = 486 bytes.
    block[gps_count] = 40;  // 40 entries: far more than the block holds
    exif::Info i;
    EXPECT_EQ(i.parse(block), 0);
    EXPECT_EQ(i.Make, std::string("Kamerawerk\0", 11));
    EXPECT_EQ(i.DateTimeOriginal, std::string("2025:11:29 14:15:16\0", 20));
    // The entry for S lies inside the block and is still not taken: the extent of an IFD is
    // checked before its entries are read.
    EXPECT_EQ(i.Geolocation.LatitudeCoord.Ref, 0);

    // The same for the Exif IFD: IFD0's values stay, the GPS IFD is not reached.
    block = t.exif_block();
    block[6 + t.ifd_offset(EXIF)] = 40;
    exif::Info j;
    EXPECT_EQ(j.parse(block), 0);
    EXPECT_EQ(j.Make, std::string("Kamerawerk\0", 11));
    EXPECT_EQ(j.DateTimeOriginal, "");

    // The last IFD's link is part of the test although it is never read.
    fixture::Tiff only(exif::Little);
    only.ascii(IFD0, 0x010F, "Kamerawerk");
    // Header 8, count 2, one entry 12 and link 4 make 26 bytes, 32 with the identifier. That is
    // the smallest block for one entry, so losing its last byte, part of the link, must fail.
    const std::string tight = std::string("Exif\0\0", 6) + only.tiff().substr(0, 8 + 2 + 12 + 4);
    EXPECT_EQ(exif::Info().parse(tight), 1);  // the text itself lies outside
    EXPECT_EQ(exif::Info().parse(tight.substr(0, tight.size() - 1)), 0);
}

TEST(InfoBounds, EachIfdIsWalkedOnceEvenIfPointersLoop) {
    // The Exif IFD's pointers at IFD0 and at itself are not followed again.
    fixture::Tiff t(exif::Big);
    // Offset 8 is IFD0. Followed from within the Exif IFD, it would lead back to the pointer that
    // led here, and the walk would not end.
    t.shorts(EXIF, 0xA405, {35}).longs(EXIF, 0x8769, {8});
    exif::Info i;
    EXPECT_EQ(i.parse(t.exif_block()), 1);
    EXPECT_EQ(i.FocalLengthIn35mmFilm, 35);
    // Exif and GPS pointers both at IFD0 itself: IFD0's tags are not read as
    // Exif or GPS tags, apart from the tag numbers they share (none here).
    fixture::Tiff self(exif::Little);
    // Here IFD0 is walked three times, once under each table. Make must come from the first walk,
    // and its two pointer tags mean nothing in the other two.
    self.ascii(IFD0, 0x010F, "Ich").raw_entry(IFD0, 0x8769, fixture::LONG, 1, 8)
        .raw_entry(IFD0, 0x8825, fixture::LONG, 1, 8);
    exif::Info k;
    EXPECT_EQ(k.parse(self.exif_block()), 1);
    EXPECT_EQ(k.Make, std::string("Ich\0", 4));
}

TEST(InfoBounds, PointerTagsTakenWhateverTypeAndLastWins) {
    // The automatic pointer comes first; a later one of type ASCII pointing
    // nowhere replaces it.
    fixture::Tiff t(exif::Little);
    t.shorts(EXIF, 0x8827, {800}).raw_entry(IFD0, 0x8769, fixture::ASCII, 0, 0xFFFFFFFFu);
    exif::Info i;
    EXPECT_EQ(i.parse(t.exif_block()), 1);
    EXPECT_EQ(i.ISOSpeedRatings, 0) << "the second pointer (absent) won";

    // A lone pointer of type UNDEFINED with count 77 is still followed.
    auto lone = [](std::uint32_t field) {
        // link_exif(false) suppresses the automatic pointer, so the raw entry is the sole 0x8769
        // in the block.
        fixture::Tiff u(exif::Little);
        u.shorts(EXIF, 0x8827, {800}).link_exif(false).raw_entry(IFD0, 0x8769, fixture::UNDEFINED, 77, field);
        return u;
    };
    const std::uint32_t at = 8 + 2 + 12 + 4;  // right after IFD0, where an unlinked IFD is not written
    fixture::Tiff u = lone(at);
    std::string block = u.exif_block();
    fixture::Writer exif_ifd(exif::Little);
    // One entry in 18 bytes: count 1, then tag, type, value count 1, the value 800 with two bytes
    // of padding, and a zero link.
    exif_ifd.u16(1).u16(0x8827).u16(fixture::SHORT).u32(1).u16(800).u16(0).u32(0);
    // The insert position is the index of TIFF offset 26. Inserting is harmless because IFD0 holds
    // nothing but the pointer, so no other offset refers to bytes that move.
    block.insert(6 + at, exif_ifd.bytes);
    exif::Info j;
    EXPECT_EQ(j.parse(block), 1);
    EXPECT_EQ(j.ISOSpeedRatings, 800);
}

TEST(InfoGps, CoordinatesAndReferencesInAnyOrder) {
    for (exif::Endian e : {exif::Little, exif::Big}) {
        // Both orders must give the same sign. Applied while the tags are read, it would be missed
        // when S comes after the coordinate.
        for (bool ref_first : {true, false}) {
            fixture::Tiff t(e);
            if (ref_first) t.ascii(GPS, 1, "S");
            t.rationals(GPS, 2, {{48, 1}, {30, 1}, {36, 1}});
            if (!ref_first) t.ascii(GPS, 1, "S");
            exif::Info i;
            ASSERT_EQ(i.parse(t.exif_block()), 1);
            const auto& c = i.Geolocation.LatitudeCoord;
            EXPECT_EQ(c.Degrees, 48.0);
            EXPECT_EQ(c.Minutes, 30.0);
            EXPECT_EQ(c.Seconds, 36.0);
            EXPECT_EQ(c.Ref, 'S');
            // to_rational gives the magnitude even though Ref is S; the sign shows in Latitude
            // alone.
            EXPECT_EQ(c.to_rational(), 48.0 + 30.0 / 60.0 + 36.0 / 3600.0);
            EXPECT_DOUBLE_EQ(i.Geolocation.Latitude, -48.51);
        }
    }
}

struct SignCase {
    const char* what;
    fixture::Tiff tiff;
    double latitude, longitude, altitude;
};

TEST(InfoGps, SignRules) {
    // Starts a builder for one row. The chained calls work on the temporary, and the row stores a
    // copy of it.
    auto t = [](exif::Endian e) { return fixture::Tiff(e); };
    // The references are matched exactly: lower-case s and w do not negate, and the character '1'
    // is the byte 49, not 1. A coordinate counts only as three values of type RATIONAL; with count
    // 2 or 4, or as SRATIONAL, it is passed over and the value stays 0.
    SignCase cases[] = {
        {"lower-case s stays north", t(exif::Big).ascii(GPS, 1, "s").rationals(GPS, 2, {{10, 1}, {0, 1}, {0, 1}}),
         10.0, 0.0, 0.0},
        {"W west", t(exif::Little).ascii(GPS, 3, "W").rationals(GPS, 4, {{10, 1}, {30, 1}, {0, 1}}),
         0.0, -10.5, 0.0},
        {"E east", t(exif::Little).ascii(GPS, 3, "E").rationals(GPS, 4, {{10, 1}, {30, 1}, {0, 1}}),
         0.0, 10.5, 0.0},
        {"w stays east", t(exif::Big).ascii(GPS, 3, "w").rationals(GPS, 4, {{1, 2}, {0, 1}, {0, 1}}),
         0.0, 0.5, 0.0},
        {"altitude below sea level", t(exif::Big).byte(GPS, 5, 1).rationals(GPS, 6, {{100, 1}}),
         0.0, 0.0, -100.0},
        {"altitude ref '1' is not the byte 1", t(exif::Big).ascii(GPS, 5, "1").rationals(GPS, 6, {{100, 1}}),
         0.0, 0.0, 100.0},
        {"altitude ref 0", t(exif::Little).byte(GPS, 5, 0).rationals(GPS, 6, {{100, 1}}), 0.0, 0.0, 100.0},
        {"latitude with count 2 is passed over",
         t(exif::Big).ascii(GPS, 1, "S").rationals(GPS, 2, {{48, 1}, {30, 1}}), -0.0, 0.0, 0.0},
        {"latitude of type SRATIONAL is passed over",
         t(exif::Big).rationals(GPS, 2, {{48, 1}, {30, 1}, {36, 1}}, fixture::SRATIONAL), 0.0, 0.0, 0.0},
        {"count 4 is passed over",
         t(exif::Big).rationals(GPS, 4, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}), 0.0, 0.0, 0.0},
        {"GPSVersionID and tag 7 ignored",
         t(exif::Big).entry(GPS, 0, fixture::BYTE, 4, fixture::bytes({2, 2, 0, 0})).rationals(GPS, 7, {{12, 1}, {0, 1}, {0, 1}}),
         0.0, 0.0, 0.0},
    };
    for (SignCase& c : cases) {
        exif::Info i;
        ASSERT_EQ(i.parse(c.tiff.exif_block()), 1) << c.what;
        // This comparison treats -0.0 and 0.0 as equal, so the row expecting -0.0 does not test
        // the sign of zero; the next test does so with signbit.
        EXPECT_DOUBLE_EQ(i.Geolocation.Latitude, c.latitude) << c.what;
        EXPECT_DOUBLE_EQ(i.Geolocation.Longitude, c.longitude) << c.what;
        EXPECT_DOUBLE_EQ(i.Geolocation.Altitude, c.altitude) << c.what;
    }
}

TEST(InfoGps, ReferenceWithoutCoordinateNegatesWhatIsThere) {
    fixture::Tiff t(exif::Little);
    t.ascii(GPS, 1, "S").ascii(GPS, 3, "W");
    exif::Info fresh;
    ASSERT_EQ(fresh.parse(t.exif_block()), 1);
    EXPECT_TRUE(std::signbit(fresh.Geolocation.Latitude)) << "a fresh 0 becomes -0.0";
    EXPECT_TRUE(std::signbit(fresh.Geolocation.Longitude));
    exif::Info old;
    // A latitude left from earlier is negated although this block brings no coordinate of its own,
    // so a reused record can change sign.
    old.Geolocation.Latitude = 12.0;
    ASSERT_EQ(old.parse(t.exif_block()), 1);
    EXPECT_EQ(old.Geolocation.Latitude, -12.0);
}

TEST(InfoGps, CoordinateElementOutsideTheBlockReadsZero) {
    // GPSLatitude whose third rational lies beyond the block: raw offset so
    // that only the first two elements fit.
    fixture::Tiff t(exif::Big);
    t.raw_entry(GPS, 2, fixture::RATIONAL, 3, 0).link_gps(true);
    std::string block = t.exif_block();
    // Taken before the tail is added, this length is the TIFF offset at which the tail will start.
    const std::uint32_t tiff_len = static_cast<std::uint32_t>(block.size() - 6);
    // Put two rationals 48/1, 30/1 at the very end and point 16 bytes before it.
    fixture::Writer tail(exif::Big);
    tail.u32(48).u32(1).u32(30).u32(1);
    block += tail.bytes;
    // The value field of the first GPS entry: past the identifier, the IFD's offset and its 2-byte
    // count, then 8 bytes of tag, type and value count.
    const std::size_t field = 6 + t.ifd_offset(GPS) + 2 + 8;
    fixture::Writer off(exif::Big);
    off.u32(tiff_len);
    block.replace(field, 4, off.bytes);
    exif::Info i;
    ASSERT_EQ(i.parse(block), 1);
    EXPECT_EQ(i.Geolocation.LatitudeCoord.Degrees, 48.0);
    EXPECT_EQ(i.Geolocation.LatitudeCoord.Minutes, 30.0);
    // Three rationals take 24 bytes and 16 are there. The bounds are checked per element, so the
    // first two survive and the latitude is 48 + 30 / 60 = 48.5.
    EXPECT_EQ(i.Geolocation.LatitudeCoord.Seconds, 0.0);
    EXPECT_DOUBLE_EQ(i.Geolocation.Latitude, 48.5);
}

TEST(InfoGps, NoGpsPointerLeavesGeolocationUntouched) {
    fixture::Tiff t(exif::Big);
    t.ascii(IFD0, 0x010F, "Kamerawerk").ascii(GPS, 1, "S").link_gps(false);
    exif::Info i;
    // S and W are set beforehand so that a sign rule run without a GPS IFD would show as -5 and
    // -6.
    i.Geolocation.LatitudeCoord.Ref = 'S';
    i.Geolocation.Latitude = 5.0;
    i.Geolocation.LongitudeCoord.Ref = 'W';
    i.Geolocation.Longitude = 6.0;
    ASSERT_EQ(i.parse(t.exif_block()), 1);
    EXPECT_EQ(i.Geolocation.Latitude, 5.0);
    EXPECT_EQ(i.Geolocation.Longitude, 6.0);
}

TEST(InfoParse, StringOverloadUsesTheLengthNotATerminator) {
    const std::string block = full_record(exif::Big).exif_block();
    // Makes sure the comparison means something: with a zero byte inside, a length found by
    // looking for a terminator would cut the block short.
    ASSERT_NE(block.find('\0'), std::string::npos);
    exif::Info a, b;
    EXPECT_EQ(a.parse(block), 1);
    EXPECT_EQ(b.parse(reinterpret_cast<const unsigned char*>(block.data()),
                      static_cast<unsigned int>(block.size())), 1);
    EXPECT_EQ(a.Make, b.Make);
    EXPECT_EQ(a.Geolocation.Altitude, b.Geolocation.Altitude);
    // Every shorter prefix of a good block is handled without reading past
    // its end (the sanitizer builds check the "without").
    for (std::size_t n = 0; n < block.size(); ++n) {
        exif::Info p;
        const int r = parse_exact(p, block.substr(0, n));
        // Either result is right, depending on the cut: a prefix that breaks an IFD gives 0, while
        // one that loses only value data can still give 1.
        EXPECT_TRUE(r == 0 || r == 1);
    }
}

}  // namespace
