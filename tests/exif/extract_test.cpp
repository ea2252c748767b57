// Taking the APP1 payload from the head of a JPEG file: the two layouts
// accepted, everything else refused, and no byte read past the segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "exif.h"
#include "exif_fixture.h"

namespace {

using fixture::bytes;
using fixture::segment;
using fixture::segment_with_length;
using fixture::soi;

// Byte i is the low eight bits of i * 7 + (i >> 8). The product alone repeats after 256 bytes,
// since 7 * 256 ends in a zero byte; the added i >> 8 moves the pattern on by one, so byte 0 is 0
// and byte 256 is 1. A payload taken 256 bytes too early or too late therefore differs.
std::string payload_of(std::size_t n) {
    std::string p;
    for (std::size_t i = 0; i < n; ++i) p.push_back(static_cast<char>(i * 7 + (i >> 8)));
    return p;  // holds zero bytes, too
}

// 998 bytes plus the two of the length field make L=1000. The block-size checks further down
// repeat the 998 as a literal and must change with it.
const std::string kPayload = payload_of(998);
const std::string kApp1 = segment(0xE1, kPayload);
// The count is given because the text holds a NUL: 28 characters, the NUL and four more make 33.
// Built from the bare literal, the string would end after 28.
const std::string kXmp = std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33);
// What follows the segment in a picture: a DQT marker with length 0x43 = 67, which is two length
// bytes and 65 of filler, then the end marker.
const std::string kRest = bytes({0xFF, 0xDB, 0x00, 0x43}) + std::string(65, 'q') + fixture::eoi();

// An empty expected text stands for a refusal. A segment without payload (L=2) gives the same
// result, so the two cannot be told apart here.
struct Case {
    const char* what;
    std::string file;
    std::string expected;
};

std::string from_stream(const std::string& file) {
    std::istringstream in(file);
    return exif::extract_exif(in);
}

TEST(Extract, LayoutsAndTheirFailures) {
    // The length counts its own two bytes, so L=3 carries one byte, while L=0 and L=1 are
    // impossible. 0x8002 has its top bit set and gives 32770 - 2 = 32768 bytes, which would go
    // wrong if the length bytes were joined as signed numbers. 0xFFFF gives 65533, the most one
    // segment can carry.
    const Case cases[] = {
        {"SOI, APP1 of L=1000", soi() + kApp1 + kRest, kPayload},
        {"SOI, JFIF APP0, APP1", soi() + fixture::jfif_app0() + kApp1 + kRest, kPayload},
        {"SOI, APP0 L=2, APP1", soi() + segment_with_length(0xE0, 2, "") + kApp1, kPayload},
        {"APP0 content is not looked at", soi() + segment(0xE0, std::string(300, '\xFF')) + kApp1, kPayload},
        {"SOI, APP0, APP0, APP1", soi() + fixture::jfif_app0() + segment(0xE0, "JFXX") + kApp1, ""},
        {"SOI, APP2, APP1", soi() + segment(0xE2, "ICC_PROFILE") + kApp1, ""},
        {"SOI, APP0, APP2, APP1", soi() + fixture::jfif_app0() + segment(0xE2, "ICC") + kApp1, ""},
        {"SOI, DQT", soi() + kRest, ""},
        {"fill byte before APP1", soi() + bytes({0xFF}) + kApp1, ""},
        {"fill byte after APP0", soi() + fixture::jfif_app0() + bytes({0xFF}) + kApp1, ""},
        {"APP0 not followed by a marker", soi() + fixture::jfif_app0() + "x" + kApp1, ""},
        {"APP1 L=0", soi() + segment_with_length(0xE1, 0, kPayload), ""},
        {"APP1 L=1", soi() + segment_with_length(0xE1, 1, kPayload), ""},
        {"APP1 L=2", soi() + segment_with_length(0xE1, 2, kPayload), ""},
        {"APP1 L=3", soi() + segment_with_length(0xE1, 3, "A"), "A"},
        {"APP0 L=0", soi() + segment_with_length(0xE0, 0, "") + kApp1, ""},
        {"APP0 L=1", soi() + segment_with_length(0xE0, 1, "") + kApp1, ""},
        {"length 0x80 0x02", soi() + segment_with_length(0xE1, 0x8002, payload_of(32768)), payload_of(32768)},
        {"largest segment", soi() + segment_with_length(0xE1, 0xFFFF, payload_of(65533)), payload_of(65533)},
        {"file ends with the segment", soi() + kApp1, kPayload},
        {"file ends one byte early", soi() + kApp1.substr(0, kApp1.size() - 1), ""},
        {"file ends in the length", soi() + kApp1.substr(0, 3), ""},
        {"file ends after the marker", soi() + kApp1.substr(0, 2), ""},
        {"APP0 runs past the end", soi() + segment_with_length(0xE0, 500, "short"), ""},
        {"file ends after SOI", soi(), ""},
        {"one byte", bytes({0xFF}), ""},
        {"empty", "", ""},
        {"D8 first", bytes({0xD8, 0xFF}) + kApp1, ""},
        {"SOS-like start", bytes({0xFF, 0xDA}) + kApp1, ""},
        {"text", "Dies ist kein Bild.\n", ""},
        {"PNG", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + std::string(40, '\0'), ""},
        {"XMP payload returned as is", soi() + segment(0xE1, kXmp), kXmp},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(from_stream(c.file), c.expected) << c.what;
    }
}

TEST(Extract, ReadsNoFurtherThanTheSegment) {
    std::istringstream in(soi() + kApp1 + "NEXT");
    EXPECT_EQ(exif::extract_exif(in), kPayload);
    // SOI (2), marker and length (4) and payload (998) put the position at 1004, right before
    // NEXT. tellg gives -1 on a failed stream, so the match also shows that the stream is still
    // usable.
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(2 + kApp1.size()));
    // The stream is left where the scan stopped, its flags as they are.
    std::istringstream bad(soi() + segment(0xE2, "x"));
    EXPECT_EQ(exif::extract_exif(bad), "");
    // A one-byte payload has L=3, stored as 00 03, so this 0x00 is the high length byte: the
    // marker was consumed, the length was not. get would report end-of-file if the scan had set a
    // failure flag.
    EXPECT_EQ(bad.get(), 0x00) << "stopped after the APP2 marker code";
}

TEST(Extract, StartsAtTheStreamsPositionAndRefusesAFailedStream) {
    std::istringstream in("junk" + soi() + kApp1);
    // The scan has to begin here; rewinding to the start would meet the junk instead of SOI.
    in.seekg(4);
    EXPECT_EQ(exif::extract_exif(in), kPayload);
    std::istringstream failed(soi() + kApp1);
    // The bytes form a good picture, so the empty result comes from the flag alone.
    failed.setstate(std::ios::failbit);
    EXPECT_EQ(exif::extract_exif(failed), "");
}

// A stream buffer over memory that hands out single bytes one at a time
// and records every block read and every seek, to see how the scan reads.
class CountingBuf : public std::streambuf {
public:
    // seekable false: every seek is refused, as by a pipe.
    explicit CountingBuf(std::string bytes, bool seekable = true) : bytes_(std::move(bytes)), seekable_(seekable) {}
    std::size_t singles = 0;               // bytes delivered one at a time
    std::vector<std::streamsize> blocks;   // sizes asked for by block reads
    std::vector<std::streamoff> seeks;     // relative seeks

protected:
    // No get area: a byte is only taken by uflow, however the stream asks.
    int_type underflow() override {
        if (pos_ >= bytes_.size()) return traits_type::eof();
        return traits_type::to_int_type(bytes_[pos_]);
    }
    // The base class version takes its byte from the get area, which is not set up here, so this
    // one has to move pos_ itself. A mere peek goes to underflow and is not counted.
    int_type uflow() override {
        const int_type c = underflow();
        if (c != traits_type::eof()) {
            ++pos_;
            ++singles;
        }
        return c;
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        // Records the size asked for, not the size delivered, so a request running past the end
        // shows at its full length.
        blocks.push_back(n);
        const std::size_t avail = bytes_.size() - std::min(pos_, bytes_.size());
        const std::size_t got = std::min<std::size_t>(avail, static_cast<std::size_t>(n));
        bytes_.copy(s, got, pos_);
        pos_ += got;
        return static_cast<std::streamsize>(got);
    }
    // A refused seek returns -1 and is not recorded, which is why the list stays empty for a pipe.
    // tellg arrives here too, as a relative seek by 0, and on a seekable buffer would add a 0 to
    // the list.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (!seekable_ || dir != std::ios_base::cur) return pos_type(off_type(-1));
        seeks.push_back(off);
        // A negative offset wraps in the conversion and the unsigned sum wraps back: -1 at
        // position 5 gives 4.
        pos_ += static_cast<std::size_t>(off);
        return pos_type(static_cast<off_type>(pos_));
    }

private:
    std::string bytes_;
    bool seekable_;
    std::size_t pos_ = 0;
};

TEST(Extract, SkipsApp0BySeekAndReadsThePayloadInOneBlock) {
    // 14 bytes of content give L=16, so the skip is 16 - 2 = 14, the one seek expected below.
    const std::string app0 = segment(0xE0, std::string(14, 'j'));
    CountingBuf buf(soi() + app0 + kApp1 + kRest);
    std::istream in(&buf);
    EXPECT_EQ(exif::extract_exif(in), kPayload);
    EXPECT_EQ(buf.singles, 10u) << "SOI, APP0 marker and length, APP1 marker and length";
    EXPECT_EQ(buf.seeks, std::vector<std::streamoff>{14});
    EXPECT_EQ(buf.blocks, std::vector<std::streamsize>{998});

    CountingBuf direct(soi() + kApp1);
    std::istream in2(&direct);
    EXPECT_EQ(exif::extract_exif(in2), kPayload);
    EXPECT_EQ(direct.singles, 6u);
    EXPECT_TRUE(direct.seeks.empty());
    EXPECT_EQ(direct.blocks, std::vector<std::streamsize>{998});
}

// A pipe cannot seek: the APP0 is read past instead, and nothing else
// changes.
TEST(Extract, ReadsPastApp0WhereTheStreamCannotSeek) {
    const std::string app0 = segment(0xE0, std::string(14, 'j'));
    CountingBuf pipe(soi() + app0 + kApp1 + kRest, false);
    std::istream in(&pipe);
    EXPECT_EQ(exif::extract_exif(in), kPayload);
    EXPECT_TRUE(pipe.seeks.empty());
    // The bytes of APP0 must not appear as a block read; how many single reads they take is left
    // open.
    EXPECT_EQ(pipe.blocks, std::vector<std::streamsize>{998});
    // 0xFF is the first byte of kRest. get would give end-of-file if a failure flag were still set
    // after the refused seek.
    EXPECT_EQ(in.get(), 0xFF) << "the bytes after the segment are still to be read";

    // Refusals have to hold on the reading path as well: content cut short, nothing to skip and
    // then a wrong byte, and a second APP0.
    const std::pair<const char*, std::string> refused[] = {
        {"APP0 runs past the end", soi() + segment_with_length(0xE0, 500, "short")},
        {"APP0 L=2, then no marker", soi() + segment_with_length(0xE0, 2, "") + "x" + kApp1},
        {"APP0, APP0, APP1", soi() + app0 + app0 + kApp1},
    };
    for (const auto& r : refused) {
        CountingBuf buf(r.second, false);
        std::istream s(&buf);
        EXPECT_EQ(exif::extract_exif(s), "") << r.first;
    }
}

// The file form opens in binary, reads and closes; temporary files here.
class ExtractFile : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    void SetUp() override {
        namespace fs = std::filesystem;
        std::random_device rd;
        const fs::path dir = fs::temp_directory_path() / ("exif_extract_" + std::to_string(rd()));
        // create_directory returns false for a directory that already exists, so a clash of names
        // ends the test. dir_ is set afterwards, so TearDown, which runs even then, cannot delete
        // a directory this test did not create.
        ASSERT_TRUE(fs::create_directory(dir)) << dir;
        dir_ = dir.string();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

TEST_F(ExtractFile, ReadsTheNamedFile) {
    // Payload bytes 0D 0A and 1A must come through untranslated.
    const std::string payload = std::string("Exif\0\0\r\n\x1a\r\n", 11) + payload_of(2000);
    EXPECT_EQ(exif::extract_exif(write("a.jpg", soi() + fixture::jfif_app0() + segment(0xE1, payload) + kRest)),
              payload);
    EXPECT_EQ(exif::extract_exif(write("end.jpg", soi() + segment(0xE1, payload))), payload);
    // The cut leaves 4 bytes of marker and length and 96 of the 2011 payload bytes; the partial
    // payload must be dropped, not returned.
    EXPECT_EQ(exif::extract_exif(write("cut.jpg", soi() + segment(0xE1, payload).substr(0, 100))), "");
    // An APP0 that claims more than the file holds: the seek goes past the end.
    EXPECT_EQ(exif::extract_exif(write("app0.jpg", soi() + segment_with_length(0xE0, 60000, "abc"))), "");
    EXPECT_EQ(exif::extract_exif(write("empty.jpg", "")), "");
    EXPECT_EQ(exif::extract_exif(dir_ + "/no such file.jpg"), "");
    EXPECT_EQ(exif::extract_exif(dir_), "") << "a directory";
    EXPECT_EQ(exif::extract_exif(std::string()), "");
}

TEST_F(ExtractFile, ExtractedBlockParses) {
    fixture::Tiff t(exif::Big);
    t.ascii(fixture::IFD0, 0x010F, "Kamerawerk").longs(fixture::EXIF, 0xA002, {320});
    const std::string path = write("b.jpg", soi() + fixture::jfif_app0() + segment(0xE1, t.exif_block()) + kRest);
    exif::Info info;
    ASSERT_EQ(info.parse(exif::extract_exif(path)), 1);
    // Make keeps the NUL counted in the file, so comparing the whole string with the literal would
    // fail; the C string comparison stops at it.
    EXPECT_STREQ(info.Make.c_str(), "Kamerawerk");
    EXPECT_EQ(info.PixelXDimension, 320u);
}

}  // namespace
