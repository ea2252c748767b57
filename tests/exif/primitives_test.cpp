// Byte-order primitives and IFD entries: numbers built byte by byte, value
// fields decoded whatever the host, conversions that stay inside the block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "exif.h"
#include "exif_fixture.h"

namespace {

const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The cross build runs these tests on a big-endian host; make sure it really
// does, so that "same result on either host" is actually exercised.
TEST(Host, ByteOrderIsWhatTheBuildSays) {
    const std::uint32_t probe = 0x01020304;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
#if defined(CAMTOOLS_HOST_BIG_ENDIAN)
    EXPECT_EQ(first, 0x01) << "built for a big-endian host but running on a little-endian one";
#elif defined(CAMTOOLS_HOST_LITTLE_ENDIAN)
    EXPECT_EQ(first, 0x04) << "built for a little-endian host but running on a big-endian one";
#else
    GTEST_SKIP() << "the build did not say which byte order the host has";
#endif
    RecordProperty("host_byte_order", first == 0x01 ? "big" : "little");
    RecordProperty("pointer_bits", static_cast<int>(8 * sizeof(void*)));
}

struct IntCase {
    std::string bytes;
    exif::Endian order;
    std::uint32_t u16, u32;
};

TEST(Primitives, IntegersInEitherOrderAndAtAnyAddress) {
    const IntCase cases[] = {
        {fixture::bytes({0x12, 0x34, 0x56, 0x78}), exif::Little, 0x3412, 0x78563412},
        {fixture::bytes({0x12, 0x34, 0x56, 0x78}), exif::Big, 0x1234, 0x12345678},
        {fixture::bytes({0x01, 0x02, 0x03, 0x04}), exif::Little, 0x0201, 0x04030201},
        {fixture::bytes({0x01, 0x02, 0x03, 0x04}), exif::Big, 0x0102, 0x01020304},
        {fixture::bytes({0xFF, 0xFE, 0xFD, 0xFC}), exif::Little, 0xFEFF, 0xFCFDFEFF},
        {fixture::bytes({0xFF, 0xFE, 0xFD, 0xFC}), exif::Big, 0xFFFE, 0xFFFEFDFC},
        // Any value other than 0 reads as big-endian.
        {fixture::bytes({0x01, 0x02, 0x03, 0x04}), static_cast<exif::Endian>(7), 0x0102, 0x01020304},
    };
    for (const IntCase& c : cases) {
        for (std::size_t shift = 0; shift < 4; ++shift) {  // odd and even addresses
            const std::string buf = std::string(shift, '\x55') + c.bytes;
            const unsigned char* p = U(buf) + shift;
            SCOPED_TRACE(testing::Message() << "order " << c.order << ", shift " << shift);
            EXPECT_EQ(exif::to_uint16(p, c.order), c.u16);
            EXPECT_EQ(exif::to_uint32(p, c.order), c.u32);
        }
    }
}

struct RatCase {
    std::uint32_t num, den;
    double expected;
};

TEST(Primitives, RationalsAreUnsignedAndZeroDenominatorGivesZero) {
    const RatCase cases[] = {
        {1, 3, 0.3333333333333333},
        {4294967295u, 1, 4294967295.0},
        {7, 0, 0.0},
        {0, 0, 0.0},
        {0xFFFFFFFFu, 3, 1431655765.0},  // a signed -1/3 read as unsigned
        {10, 0xFFFFFFFFu, 10.0 / 4294967295.0},
    };
    for (exif::Endian order : {exif::Little, exif::Big}) {
        for (const RatCase& c : cases) {
            fixture::Writer w(order);
            w.u8(0).u32(c.num).u32(c.den);  // odd address on purpose
            EXPECT_DOUBLE_EQ(exif::to_rational(U(w.bytes) + 1, order), c.expected)
                << c.num << "/" << c.den << " order " << order;
        }
    }
    fixture::Writer w(exif::Big);
    w.u32(1).u32(3);
    EXPECT_EQ(exif::to_rational(U(w.bytes), exif::Big), 1.0 / 3.0);  // exactly the quotient
}

// A 12-byte IFD entry written in the given order.
std::string entry_bytes(exif::Endian e, std::uint16_t tag, std::uint16_t type,
                        std::uint32_t count, const std::string& value4) {
    // A literal with a NUL in it ends there unless its length is given.
    if (value4.size() != 4) ADD_FAILURE() << "value field of " << value4.size() << " bytes";
    fixture::Writer w(e);
    w.u16(tag).u16(type).u32(count).raw(value4);
    return w.bytes;
}

TEST(Entry, DecodesFieldsAndKeepsValueBytesAsStored) {
    for (exif::Endian e : {exif::Little, exif::Big}) {
        const std::string b = entry_bytes(e, 0x0112, 3, 1, fixture::bytes({0xA1, 0xB2, 0xC3, 0xD4}));
        exif::Entry en(U(b), e);
        EXPECT_EQ(en.tag, 0x0112);
        EXPECT_EQ(en.format, 3);
        EXPECT_EQ(en.count, 1u);
        EXPECT_EQ(en.endian, e);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(en.value), 4), b.substr(8));
        EXPECT_EQ(en.to_uint8(), 0xA1);  // first byte in block order, either way

        exif::Entry again(U(entry_bytes(exif::Big, 1, 2, 3, "abcd")), exif::Big);
        again.parse(U(b), e);  // parse replaces every field
        EXPECT_EQ(again.tag, 0x0112);
        EXPECT_EQ(again.endian, e);
    }
}

struct ValueCase {
    const char* what;
    exif::Endian order;
    std::string value;
    std::uint8_t u8;
    std::uint16_t u16;
    std::uint32_t u32;
};

TEST(Entry, SmallValuesReadFromTheValueField) {
    const ValueCase cases[] = {
        {"big SHORT 1", exif::Big, fixture::bytes({0, 1, 0, 0}), 0, 1, 0x00010000},
        {"little SHORT 1", exif::Little, fixture::bytes({1, 0, 0, 0}), 1, 1, 1},
        {"big BYTE 1", exif::Big, fixture::bytes({1, 0, 0, 0}), 1, 0x0100, 0x01000000},
        {"little BYTE 1", exif::Little, fixture::bytes({1, 0, 0, 0}), 1, 1, 1},
        {"big SHORT 6", exif::Big, fixture::bytes({0, 6, 0, 0}), 0, 6, 0x00060000},
        {"big LONG", exif::Big, fixture::bytes({0x12, 0x34, 0x56, 0x78}), 0x12, 0x1234, 0x12345678},
        {"little LONG", exif::Little, fixture::bytes({0x12, 0x34, 0x56, 0x78}), 0x12, 0x3412, 0x78563412},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string b = entry_bytes(c.order, 1, 3, 1, c.value);
        exif::Entry en(U(b), c.order);
        EXPECT_EQ(en.to_uint8(), c.u8);
        EXPECT_EQ(en.to_uint16(), c.u16);
        EXPECT_EQ(en.to_uint32(), c.u32);
        char ch = 'x';
        unsigned short us = 77;
        en.parse_to(ch, nullptr, nullptr);  // never look at the block
        en.parse_to(us, nullptr, nullptr);
        EXPECT_EQ(static_cast<unsigned char>(ch), c.u8);
        EXPECT_EQ(us, c.u16);
    }
}

// A block of `size` bytes of 'z' with `text` at offset `at`; base is its start.
struct Block {
    std::string bytes;
    const unsigned char* base() const { return U(bytes); }
    const unsigned char* end() const { return U(bytes) + bytes.size(); }
};

TEST(Entry, StringsInlineUpToFourBytesElseAtTheOffset) {
    for (exif::Endian e : {exif::Little, exif::Big}) {
        Block blk{std::string(40, 'z')};
        blk.bytes.replace(20, 6, std::string("Canon\0", 6));
        fixture::Writer off(e);
        off.u32(20);
        struct {
            std::uint32_t count;
            std::string value;
            std::string expected;
        } cases[] = {
            {0, "abcd", ""},
            {3, std::string("ab\0d", 4), std::string("ab\0", 3)},
            {4, "abcd", "abcd"},                      // four bytes: no offset followed
            {4, off.bytes, off.bytes},                // even if they look like one
            {5, off.bytes, "Canon"},                  // five: follows the offset
            {6, off.bytes, std::string("Canon\0", 6)},  // keeps the NUL
            {20, off.bytes, std::string("Canon\0", 6) + std::string(14, 'z')},  // last byte of the block
            {21, off.bytes, ""},                      // one byte beyond
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "count " << c.count << " order " << e);
            exif::Entry en(U(entry_bytes(e, 0x010F, 2, c.count, c.value)), e);
            EXPECT_EQ(en.to_string(blk.base(), blk.end()), c.expected);
        }
    }
}

TEST(Entry, OffsetsNearTheTopOfTheRangeDoNotWrap) {
    Block blk{std::string(64, 'z')};
    // 0xFFFFFFF8 + 8 and 0xFFFFFFFF + 5 wrap to small numbers in 32 bits.
    for (std::uint32_t offset : {0xFFFFFFF8u, 0xFFFFFFFFu, 0xFFFFFFFCu, 0x80000000u, 65u, 64u, 60u}) {
        for (exif::Endian e : {exif::Little, exif::Big}) {
            fixture::Writer off(e);
            off.u32(offset);
            for (std::uint32_t count : {5u, 8u, 0xFFFFFFFFu}) {
                exif::Entry en(U(entry_bytes(e, 0x010F, 2, count, off.bytes)), e);
                EXPECT_EQ(en.to_string(blk.base(), blk.end()), "") << offset << "+" << count;
            }
            exif::Entry r(U(entry_bytes(e, 0x829A, 5, 1, off.bytes)), e);
            EXPECT_EQ(r.to_rational(blk.base(), blk.end()), 0.0) << offset;
        }
    }
    // Offset 0 with a count far beyond the block.
    exif::Entry huge(U(entry_bytes(exif::Big, 0x010F, 2, 0xFFFFFFFFu, fixture::bytes({0, 0, 0, 0}))),
                     exif::Big);
    EXPECT_EQ(huge.to_string(blk.base(), blk.end()), "");
}

struct EntryRatCase {
    const char* what;
    std::uint16_t type;
    std::uint32_t num, den;
    double expected;
};

TEST(Entry, RationalsUnsignedUnlessTheTypeIsSigned) {
    const EntryRatCase cases[] = {
        {"RATIONAL 1/250", 5, 1, 250, 0.004},
        {"RATIONAL 0xFFFFFFFF/1", 5, 0xFFFFFFFFu, 1, 4294967295.0},
        {"RATIONAL x/0", 5, 5, 0, 0.0},
        {"SRATIONAL -1/3", 10, static_cast<std::uint32_t>(-1), 3, -1.0 / 3.0},
        {"SRATIONAL -1/1", 10, static_cast<std::uint32_t>(-1), 1, -1.0},
        {"SRATIONAL 2/3", 10, 2, 3, 2.0 / 3.0},
        {"SRATIONAL -1/-3", 10, static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-3), 1.0 / 3.0},
        {"SRATIONAL 1/-2", 10, 1, static_cast<std::uint32_t>(-2), -0.5},
        {"SRATIONAL -5/0", 10, static_cast<std::uint32_t>(-5), 0, 0.0},
        {"SRATIONAL min/-1", 10, 0x80000000u, static_cast<std::uint32_t>(-1), 2147483648.0},
        {"SRATIONAL min/1", 10, 0x80000000u, 1, -2147483648.0},
        // Only type 10 is signed: other types read the halves as unsigned.
        {"UNDEFINED -1/3", 7, static_cast<std::uint32_t>(-1), 3, 1431655765.0},
        {"SLONG -1/3", 9, static_cast<std::uint32_t>(-1), 3, 1431655765.0},
    };
    for (exif::Endian e : {exif::Little, exif::Big}) {
        for (const EntryRatCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " order " << e);
            fixture::Writer blk(e);
            blk.raw("xxxx").u32(c.num).u32(c.den);  // the value at offset 4
            fixture::Writer off(e);
            off.u32(4);
            exif::Entry en(U(entry_bytes(e, 0x9204, c.type, 1, off.bytes)), e);
            const unsigned char* base = U(blk.bytes);
            EXPECT_DOUBLE_EQ(en.to_rational(base, base + blk.size()), c.expected);
            double out = 99.0;
            en.parse_to(out, base, base + blk.size());
            EXPECT_DOUBLE_EQ(out, c.expected);
            // The free function keeps reading both halves as unsigned.
            EXPECT_DOUBLE_EQ(exif::to_rational(base + 4, e),
                             c.den == 0 ? 0.0 : static_cast<double>(c.num) / c.den);
        }
    }
}

TEST(Entry, RationalArraysReadElementByElementWithTheirOwnBoundsTest) {
    fixture::Writer blk(exif::Little);
    blk.raw("pad.").u32(48).u32(1).u32(30).u32(1).u32(36);  // third element cut short
    blk.bytes.push_back('\x01');
    fixture::Writer off(exif::Little);
    off.u32(4);
    exif::Entry en(U(entry_bytes(exif::Little, 2, 5, 3, off.bytes)), exif::Little);
    const unsigned char* base = U(blk.bytes);
    const unsigned char* end = base + blk.size();
    EXPECT_EQ(en.to_rational(base, end), 48.0);
    EXPECT_EQ(en.to_rational(base + 8, end), 30.0);
    EXPECT_EQ(en.to_rational(base + 16, end), 0.0);  // 36/? ends outside the block
    // The last eight bytes of the block are the last that read.
    blk.bytes.append(3, '\0');
    base = U(blk.bytes);
    EXPECT_EQ(en.to_rational(base, base + blk.size()), 48.0);
    EXPECT_EQ(en.to_rational(base + 16, base + blk.size()), 36.0 / 1.0);
    EXPECT_EQ(en.to_rational(base + 16, base + blk.size() - 1), 0.0);
}

TEST(Entry, ParseToStoresEvenWhenTheValueIsOutsideTheBlock) {
    Block blk{std::string(16, 'z')};
    fixture::Writer off(exif::Big);
    off.u32(100);
    exif::Entry en(U(entry_bytes(exif::Big, 0x010F, 2, 10, off.bytes)), exif::Big);
    std::string s = "old text";
    en.parse_to(s, blk.base(), blk.end());
    EXPECT_EQ(s, "");
    double d = 3.5;
    en.parse_to(d, blk.base(), blk.end());
    EXPECT_EQ(d, 0.0);
    // The field type is not consulted by any of the conversions.
    exif::Entry odd(U(entry_bytes(exif::Big, 0x010F, 5, 3, std::string("ab\0c", 4))), exif::Big);
    odd.parse_to(s, blk.base(), blk.end());
    EXPECT_EQ(s, std::string("ab\0", 3));
}

}  // namespace
