// The RAW reader on DNGs of our own making: the camera's JPEG preview shown
// in its place, with the RAW file's orientation; a file without one
// developed at half size; files cut short or lying about their sensor; and
// which files the reader takes from the TIFF reader and which it leaves.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "decode_failure.h"
#include "picture_writers.h"
#include "reader_harness.h"

namespace {

using host::gui::DecodeReason;
using host::gui::FindReader;
using host::gui::kRawReader;
using host::gui::kTiffReader;
using host::gui::PictureFile;
using host::gui::PictureInfo;
using reader_test::CaptureSink;

constexpr uint8_t kQuadrants[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

class RawReader : public reader_test::ReaderTest {
protected:
    const PictureFile& Written(const std::string& name, const pictures::Dng& dng, long cutTo = 0) {
        const std::string path = dir_.Path(name);
        EXPECT_TRUE(pictures::WriteDng(path, dng)) << name;
        if (cutTo) {
            EXPECT_TRUE(pictures::Cut(path, cutTo)) << name;
        }
        return OpenPath(path);
    }
};

TEST_F(RawReader, ShowsTheCamerasPreviewTurnedAsTheRawFileSays) {
    // The sensor is far smaller than the preview: a development would
    // show in the size.
    for (const int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(orientation);
        pictures::Dng dng;
        dng.orientation = orientation;
        const PictureFile& file = Written("preview" + std::to_string(orientation) + ".dng", dng);
        ASSERT_EQ(FindReader(file), &kRawReader);
        PictureInfo info;
        ASSERT_TRUE(kRawReader.Probe(file, &info));
        EXPECT_EQ(info.width, 320);
        EXPECT_EQ(info.height, 240);
        EXPECT_EQ(info.orientation, orientation);
        // The JPEG reader's shrink while it reads: half the preview is
        // enough for 160 x 120.
        CaptureSink sink(160, 120, true);
        ASSERT_TRUE(kRawReader.Decode(file, 160, 120, sink));
        EXPECT_EQ(sink.decodedW, 160);
        EXPECT_EQ(sink.decodedH, 120);
        EXPECT_TRUE(sink.Complete());
        EXPECT_TRUE(reader_test::QuadrantsAre(sink.image, kQuadrants, 12));
    }
}

// The preview costs what a JPEG costs: the sensor's data is not read.
TEST_F(RawReader, ReadsThePreviewAndNotTheSensor) {
    pictures::Dng dng;
    dng.w = 2000;
    dng.h = 1500;  // 6 MB of samples
    const PictureFile& file = Written("big sensor.dng", dng);
    const uint64_t before = reader_test::BytesRead();
    PictureInfo info;
    ASSERT_TRUE(kRawReader.Probe(file, &info));
    CaptureSink sink(160, 120, true);
    ASSERT_TRUE(kRawReader.Decode(file, 160, 120, sink));
    EXPECT_EQ(sink.decodedW, 160);
    EXPECT_LT(reader_test::BytesRead() - before, uint64_t(1) << 20);
}

TEST_F(RawReader, DevelopsAFileWithoutAPreviewAtHalfSize) {
    for (const int orientation : {1, 6}) {
        SCOPED_TRACE(orientation);
        pictures::Dng dng;
        dng.preview = false;
        dng.orientation = orientation;
        const PictureFile& file = Written("sensor" + std::to_string(orientation) + ".dng", dng);
        ASSERT_EQ(FindReader(file), &kRawReader);
        PictureInfo info;
        ASSERT_TRUE(kRawReader.Probe(file, &info));
        EXPECT_EQ(info.width, 32);
        EXPECT_EQ(info.height, 24);
        EXPECT_EQ(info.orientation, orientation);
        CaptureSink unwanted(32, 24, false, 0);
        EXPECT_FALSE(kRawReader.Decode(file, 32, 24, unwanted));
        EXPECT_EQ(unwanted.rows, 0);
        CaptureSink sink(32, 24, false);
        ASSERT_TRUE(kRawReader.Decode(file, 32, 24, sink));
        // As the sensor has it, not turned: the turn is the viewer's.
        EXPECT_EQ(sink.decodedW, 32);
        EXPECT_EQ(sink.decodedH, 24);
        ASSERT_TRUE(sink.Complete());
        // Each quadrant's colour leads in it (the development's colour
        // science moves the values, not which one is strongest).
        for (int q = 0; q < 4; ++q) {
            SCOPED_TRACE(q);
            const uint8_t* p = sink.image.At(8 + 16 * (q & 1), 6 + 12 * (q >> 1));
            if (q == 3) {
                EXPECT_GT(p[0], 200);
                EXPECT_GT(p[1], 200);
                EXPECT_GT(p[2], 200);
            } else {
                for (int c = 0; c < 3; ++c) {
                    if (c == q) continue;
                    EXPECT_LT(int(p[c]) + 100, int(p[q])) << "channel " << c;
                }
            }
        }
    }
}

TEST_F(RawReader, RefusesFilesCutShortOrBroken) {
    pictures::Dng withPreview, sensorOnly, shortSensor;
    sensorOnly.preview = false;
    shortSensor.preview = false;
    shortSensor.claimH = 480;  // ten times the rows its data has
    // The sensor's data is the file's last part, the preview before it.
    const long sensorBytes = 64 * 48 * 2;
    struct Case {
        const char* what;
        const pictures::Dng& dng;
        long cutBy;          // bytes taken off the end
        long damageFromEnd;  // where an end marker is written over the data, from the end
    } cases[] = {
        {"preview, cut in the JPEG", withPreview, sensorBytes + 200, 0},
        {"sensor, cut in its data", sensorOnly, 1000, 0},
        {"sensor data that ends early", shortSensor, 0, 0},
        {"preview that ends early", withPreview, 0, sensorBytes + 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.Path(std::string(c.what) + ".dng");
        ASSERT_TRUE(pictures::WriteDng(path, c.dng));
        const long size = long(std::filesystem::file_size(path));
        if (c.cutBy) {
            ASSERT_TRUE(pictures::Cut(path, size - c.cutBy));
        }
        if (c.damageFromEnd) {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(size - c.damageFromEnd);
            f.write("\xFF\xD9\xFF\xD9", 4);
        }
        const PictureFile& file = OpenPath(path);
        PictureInfo info;
        CaptureSink sink(160, 120, true);
        EXPECT_FALSE(kRawReader.Probe(file, &info) && kRawReader.Decode(file, 160, 120, sink));
    }
    // The first bytes of a RAF and nothing of one after them.
    std::string raf = "FUJIFILMCCD-RAW 0201FF383501";
    raf.resize(4096, '\0');
    PictureInfo info;
    const PictureFile& fake = Open(raf);
    ASSERT_EQ(FindReader(fake), &kRawReader);
    EXPECT_FALSE(kRawReader.Probe(fake, &info));
}

TEST_F(RawReader, RefusesADevelopmentOverTheBudgetBeforeItAllocates) {
    pictures::Dng dng;
    dng.preview = false;
    dng.claimW = 30000;
    dng.claimH = 20000;
    const PictureFile& file = Written("huge.dng", dng);
    PictureInfo info;
    ASSERT_TRUE(kRawReader.Probe(file, &info));
    EXPECT_EQ(info.width, 15000);
    EXPECT_EQ(reader_test::RefusedInLittleMemory(kRawReader, file), 0);
    CaptureSink sink(160, 120, true);
    host::gui::TakeDecodeFailure();
    EXPECT_FALSE(kRawReader.Decode(file, 160, 120, sink));
    EXPECT_EQ(host::gui::TakeDecodeFailure(), DecodeReason::kOverBudget);
}

// A plain TIFF stays the TIFF reader's, also one that names the camera its
// photo came from (an editor's TIFF keeps the EXIF Make).
TEST_F(RawReader, LeavesPlainTiffsToTheTiffReader) {
    const std::string plain = dir_.Path("plain.tif");
    ASSERT_TRUE(pictures::Write("tiff", plain, 40, 30));
    EXPECT_EQ(FindReader(OpenPath(plain)), &kTiffReader);

    const std::string named = dir_.Path("named.tif");
    TIFF* t = TIFFOpen(named.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_MAKE, "NIKON CORPORATION");
    TIFFSetField(t, TIFFTAG_MODEL, "NIKON D850");
    uint8_t row[24] = {};
    for (uint32_t y = 0; y < 8; ++y) TIFFWriteScanline(t, row, y, 0);
    TIFFClose(t);
    EXPECT_EQ(FindReader(OpenPath(named)), &kTiffReader);
}

TEST(RawSniff, KnowsTheRawKindsByTheirFirstBytes) {
    struct Case {
        std::string head;
        bool raw;
    } cases[] = {
        {"IIRO\x08\0\0\0", true},                               // ORF
        {"IIRS\x08\0\0\0", true},                               // ORF
        {"MMOR\0\0\0\x08", true},                               // ORF
        {std::string("IIU\0\x18\0\0\0", 8), true},              // RW2
        {"FUJIFILMCCD-RAW 0201", true},                         // RAF
        {std::string("\0\0\0\x18" "ftypcrx \0\0\0\x01", 16), true},  // CR3
        {std::string("II*\0\x10\0\0\0CR\x02\0", 12), true},     // CR2
        {std::string("II*\0\x08\0\0\0\0\0\0\0", 12), false},    // any TIFF: by its directory, not its head
        {std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), false},
        {"FUJIFILM", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kRawReader.Sniff(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()), c.raw)
            << c.head;
}

}  // namespace
