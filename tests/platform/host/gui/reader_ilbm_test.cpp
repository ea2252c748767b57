// IFF ILBM as a record of the reader table: found by its bytes, probed by
// its BMHD, decoded at its own size into the sink, the same picture as the
// ILBM reader's own stretch gives; a BODY cut short and a sink that stops
// end the decode. (Every kind of ILBM is shown in ilbm_test.cpp, through
// the viewer.)
#include <gtest/gtest.h>

#include <string>

#include "ilbm_reader.h"
#include "picture_writers.h"
#include "reader_harness.h"

namespace {

using host::gui::FindReader;
using host::gui::kIlbmReader;
using host::gui::PictureFile;
using host::gui::PictureInfo;
using pictures::Ilbm;
using reader_test::CaptureSink;
using reader_test::Image;

class IlbmReader : public reader_test::ReaderTest {};

TEST_F(IlbmReader, DecodesEveryKindAsTheIlbmReadersOwnStretchDoes) {
    const struct {
        const char* what;
        Ilbm kind;
    } rows[] = {
        {"2 planes, ByteRun1", {Ilbm::Planes, 2, true}},
        {"HAM6", {Ilbm::Ham6}},
        {"32-bit deep, alpha", {Ilbm::Deep32}},
        {"PBM", {Ilbm::Chunky, 8}},
        {"PCHG", {Ilbm::PchgSmall, 5}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const PictureFile& file = Open(pictures::IlbmFile(r.kind, 47, 31));
        ASSERT_EQ(FindReader(file), &kIlbmReader);
        PictureInfo info;
        ASSERT_TRUE(kIlbmReader.Probe(file, &info));
        EXPECT_EQ(info.width, 47);
        EXPECT_EQ(info.height, 31);
        EXPECT_EQ(info.orientation, 1);
        CaptureSink sink(160, 125, true);
        ASSERT_TRUE(kIlbmReader.Decode(file, 160, 125, sink));
        EXPECT_EQ(sink.decodedW, 47);
        EXPECT_EQ(sink.decodedH, 31);
        ASSERT_TRUE(sink.Complete());

        host::gui::ilbm::Input in(file);
        host::gui::ilbm::Format format;
        ASSERT_TRUE(host::gui::ilbm::ReadFormat(in, &format));
        Image own = reader_test::Blank(160, 125);
        ASSERT_TRUE(host::gui::ilbm::Decode(in, format, 160, 125, 1, reader_test::RowsInto(own)));
        EXPECT_EQ(reader_test::MaxDifference(sink.image, own), 0);
    }
}

TEST_F(IlbmReader, ABodyCutShortOrASinkThatStopsEndsTheDecode) {
    Ilbm cut{Ilbm::Planes, 2, true};
    cut.bodyShortBy = 5;
    {
        const PictureFile& file = Open(pictures::IlbmFile(cut, 47, 31));
        PictureInfo info;
        EXPECT_TRUE(kIlbmReader.Probe(file, &info));  // the header is whole
        CaptureSink sink(160, 125, true);
        EXPECT_FALSE(kIlbmReader.Decode(file, 160, 125, sink));
    }
    {
        const PictureFile& file = Open(pictures::IlbmFile(Ilbm{Ilbm::Planes, 2}, 47, 31));
        CaptureSink sink(160, 125, true, 7);
        EXPECT_FALSE(kIlbmReader.Decode(file, 160, 125, sink));
        EXPECT_EQ(sink.rows, 7);
    }
    // A FORM of another kind is no picture of this reader; nor, for the
    // table, is a header that says it has no size (the datatype reads it).
    std::string other = pictures::IlbmFile(Ilbm{}, 8, 8);
    other.replace(8, 4, "8SVX");
    EXPECT_EQ(FindReader(Open(other)), nullptr);
    std::string empty = pictures::IlbmFile(Ilbm{}, 8, 8);
    ASSERT_EQ(empty.substr(12, 4), "BMHD");
    empty.replace(20, 2, std::string(2, '\0'));
    EXPECT_EQ(FindReader(Open(empty)), nullptr);
}

}  // namespace
