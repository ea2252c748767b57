// The HEIF reader on pictures libheif's encoder writes: size from the
// header, colours, alpha, a grid, the file's own turns, files cut short and
// a header whose size no decode could hold; and which of the ISO media
// readers a file's brands choose.
#include <gtest/gtest.h>

#include <string>

#include "picture_writers.h"
#include "reader_harness.h"

namespace {

using host::gui::FindReader;
using host::gui::IsoPicture;
using host::gui::IsoPictureOf;
using host::gui::kAvifReader;
using host::gui::kHeifReader;
using host::gui::PictureFile;
using host::gui::PictureInfo;
using reader_test::CaptureSink;
using reader_test::Image;

// Entries run top left, top right, bottom left, bottom right: bit 0 of the index picks the right
// half and bit 1 the lower half, the order CentreColours fills too.
constexpr uint8_t kQuadrants[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
// Differs from kQuadrants in the last entry alone: white at about half opacity over black comes to
// 128.
constexpr uint8_t kOverBlack[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
// Lossy coding moves a flat colour by a few steps.
constexpr int kTolerance = 12;

// The quadrant picture as the writers make it.
Image Quadrants(int w, int h) {
    Image im = reader_test::Blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const pictures::Rgb c = pictures::Quadrant(x, y, w, h);
            uint8_t* p = im.At(x, y);
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    return im;
}

// The colours at the centres of the four quadrants of a picture.
void CentreColours(const Image& im, uint8_t (&out)[4][3]) {
    for (int q = 0; q < 4; ++q) {
        // For a 64 x 40 picture the four points are (16, 10), (48, 10), (16, 30) and (48, 30), far
        // from the edges where lossy coding mixes neighbouring colours.
        const uint8_t* p = im.At(im.width / 4 + im.width / 2 * (q & 1), im.height / 4 + im.height / 2 * (q >> 1));
        std::copy(p, p + 3, out[q]);
    }
}

class HeifReader : public reader_test::ReaderTest {
protected:
    // Writes a picture into the test's directory and opens it from there. A failed write is only
    // recorded, since gtest's ASSERT macros cannot be used in a function that returns a value, so
    // the test goes on to the open.
    const PictureFile& Written(const std::string& name, int w, int h, const pictures::PhonePicture& p = {}) {
        const std::string path = dir_.Path(name);
        EXPECT_TRUE(pictures::WriteHeif(path, w, h, p)) << name;
        return OpenPath(path);
    }
};

TEST_F(HeifReader, GivesTheSizeFromTheHeaderAndTheColoursOfOneDecode) {
    pictures::PhonePicture alpha, grid;
    alpha.alpha = true;
    // At 192 x 128, three columns and two rows make tiles of 64 x 64.
    grid.cols = 3;
    grid.rows = 2;
    const struct {
        const char* what;
        int w, h;
        pictures::PhonePicture picture;
        const uint8_t (&colours)[4][3];
    } rows[] = {
        {"plain", 64, 40, {}, kQuadrants},
        {"alpha laid over black", 64, 40, alpha, kOverBlack},
        {"odd size: a grid of one tile, cropped", 63, 41, {}, kQuadrants},
        {"a grid of 3 x 2 tiles, as phones write", 192, 128, grid, kQuadrants},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const PictureFile& file = Written(std::string(r.what) + ".heic", r.w, r.h, r.picture);
        ASSERT_EQ(FindReader(file), &kHeifReader);
        PictureInfo info;
        ASSERT_TRUE(kHeifReader.Probe(file, &info));
        EXPECT_EQ(info.width, r.w);
        EXPECT_EQ(info.height, r.h);
        EXPECT_EQ(info.orientation, 1);
        // The sink is larger than most of these pictures, yet the decoded size checked below must
        // stay the picture's own: stretching to 160 x 125 is left to the sink.
        CaptureSink sink(160, 125, true);
        ASSERT_TRUE(kHeifReader.Decode(file, 160, 125, sink));
        EXPECT_EQ(sink.begins, 1);
        EXPECT_EQ(sink.decodedW, r.w);
        EXPECT_EQ(sink.decodedH, r.h);
        EXPECT_TRUE(sink.Complete());
        EXPECT_TRUE(reader_test::QuadrantsAre(sink.image, r.colours, kTolerance));
    }
}

TEST_F(HeifReader, TurnsAndMirrorsAsTheFileSaysAndNotAgainByItsExif) {
    // The picture before any turn. Orientations 5 to 8 swap its sides, so those files must be
    // reported as 40 x 64.
    const Image stored = Quadrants(64, 40);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        pictures::PhonePicture p;
        p.orientation = orientation;
        // An EXIF orientation that would turn it further, were it applied.
        p.exifOrientation = 6;
        const PictureFile& file = Written("o" + std::to_string(orientation) + ".heic", 64, 40, p);
        const Image shown = reader_test::Orient(stored, orientation);
        PictureInfo info;
        ASSERT_TRUE(kHeifReader.Probe(file, &info));
        EXPECT_EQ(info.width, shown.width);
        EXPECT_EQ(info.height, shown.height);
        // The pixels come out already turned, so the reader must report 1; any other value would
        // ask for a second turn.
        EXPECT_EQ(info.orientation, 1);
        // A sink of exactly the shown size, without smoothing, so that no scaling hides a row or
        // column out of place.
        CaptureSink sink(shown.width, shown.height, false);
        ASSERT_TRUE(kHeifReader.Decode(file, shown.width, shown.height, sink));
        uint8_t expected[4][3];
        // The expected colours are taken from the turned picture, not from kQuadrants: orientation
        // 3, a half turn, brings white to the top left and red to the bottom right.
        CentreColours(shown, expected);
        EXPECT_TRUE(reader_test::QuadrantsAre(sink.image, expected, kTolerance));
    }
}

TEST_F(HeifReader, AFileCutShortIsRefused) {
    pictures::PhonePicture grid;
    grid.cols = grid.rows = 2;
    const struct {
        const char* what;
        pictures::PhonePicture picture;
        long cut;  // bytes cut off the end; -1: half the file
    } rows[] = {
        {"half the file", {}, -1},
        {"the end of the coded picture", {}, 40},
        {"a grid, half the file", grid, -1},
        {"a grid, the end of its last tile", grid, 40},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = dir_.Path("whole.heic");
        ASSERT_TRUE(pictures::WriteHeif(path, 128, 128, r.picture));
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A cut of 40 leaves all but the last 40 bytes, so the headers stay whole and only coded
        // data is lost. The subtraction is unsigned and needs a file longer than the cut.
        const size_t keep = r.cut < 0 ? bytes.size() / 2 : bytes.size() - size_t(r.cut);
        const PictureFile& file = Open(bytes.substr(0, keep));
        CaptureSink sink(160, 125, true);
        EXPECT_FALSE(kHeifReader.Decode(file, 160, 125, sink));
        // Rows may have reached the sink before the damage was met; what must not happen is a full
        // picture. Probe is left unchecked here.
        EXPECT_FALSE(sink.Complete());
    }
}

TEST_F(HeifReader, APictureTooBigToHoldIsRefusedBeforeItDecodes) {
    const struct {
        const char* what;
        int w, h;  // as written
        bool grid;
    } rows[] = {
        // A header that says 16384 x 16384 over a little picture.
        {"ispe of 16384 x 16384", 64, 64, false},
        // A valid picture: one tile in the corner of a grid of 16384 x
        // 16384, which libheif would fill whole, in gigabytes.
        {"grid of 16384 x 16384", 63, 41, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = dir_.Path(std::string(r.what) + ".heic");
        ASSERT_TRUE(pictures::WriteHeif(path, r.w, r.h));
        // The two patches need different files. An odd size such as 63 x 41 is written as a grid
        // of one tile, so there is a grid size to change; 64 x 64 has its size changed in ispe
        // instead.
        ASSERT_TRUE(r.grid ? pictures::SetHeifGridSize(path, r.w, r.h, 16384, 16384)
                           : pictures::SetIspe(path, 16384, 16384));
        const PictureFile& file = OpenPath(path);
        PictureInfo info;
        // The probe still succeeds and repeats the size the header claims. The refusal belongs to
        // the decode, where 16384 x 16384 at three bytes a pixel would take 768 MiB.
        ASSERT_TRUE(kHeifReader.Probe(file, &info));
        EXPECT_EQ(info.width, 16384);
        EXPECT_EQ(info.height, 16384);
        EXPECT_EQ(reader_test::RefusedInLittleMemory(kHeifReader, file), 0)
            << "0: refused without a row in little memory; 1: decoded, begun or grown; -1: crashed";
    }
}

TEST_F(HeifReader, APhotoOfSomeMegabytesIsProbedByItsHeaderAndReadOnceToDecode) {
    pictures::PhonePicture p;
    // Noise hardly compresses, which makes the file large enough for the limits below to tell a
    // header read from a whole read.
    p.noise = true;
    const PictureFile& file = Written("photo.heic", 1024, 768, p);
    ASSERT_GT(file.Size(), uint64_t(1) << 20);
    // The counter is a running total, so each step is measured as a difference. It is sampled
    // after the file is opened, which keeps the opening out of the probe's share.
    const uint64_t start = reader_test::BytesRead();
    PictureInfo info;
    ASSERT_TRUE(kHeifReader.Probe(file, &info));
    EXPECT_EQ(info.width, 1024);
    EXPECT_EQ(info.height, 768);
    const uint64_t probed = reader_test::BytesRead() - start;
    EXPECT_LT(probed, uint64_t(256) << 10) << "the probe read " << probed << " of " << file.Size() << " bytes";
    CaptureSink sink(160, 125, true);
    ASSERT_TRUE(kHeifReader.Decode(file, 160, 125, sink));
    EXPECT_TRUE(sink.Complete());
    const uint64_t decoded = reader_test::BytesRead() - start - probed;
    // One pass over the file plus a quarter for headers read again; reading the file twice would
    // exceed it.
    EXPECT_LT(decoded, file.Size() + file.Size() / 4) << "the decode read " << decoded << " of " << file.Size() << " bytes";
}

TEST_F(HeifReader, StopsWhenTheRowsAreNoLongerWanted) {
    const PictureFile& file = Written("q.heic", 64, 40);
    // The last argument makes the sink stop wanting rows after five. The reader must then return
    // false without handing over a sixth.
    CaptureSink sink(160, 125, true, 5);
    EXPECT_FALSE(kHeifReader.Decode(file, 160, 125, sink));
    EXPECT_EQ(sink.rows, 5);
}

// An ftyp box: the major brand, a minor version of 0, the compatible brands.
std::string Ftyp(const std::string& major, const std::string& compatible) {
    // The 16 bytes are the size field, the type, the major brand and the minor version, four each.
    // With "mif1heic" the size is 24, stored big-endian as 00 00 00 18.
    const size_t size = 16 + compatible.size();
    std::string box;
    for (int shift = 24; shift >= 0; shift -= 8) box += static_cast<char>((size >> shift) & 0xFF);
    // The zero bytes are built by count because a literal of them would end at its first null.
    return box + "ftyp" + major + std::string(4, '\0') + compatible;
}

// An AV1 brand decides for AVIF wherever it stands in the list, even beside mif1 or msf1, which
// alone mean HEIF. The head cut to 12 bytes still holds its major brand but not the 16 bytes its
// size field declares, and must give None.
TEST(IsoPicture, TheBrandsChooseTheReader) {
    const struct {
        const char* what;
        std::string head;
        IsoPicture kind;
    } rows[] = {
        {"an iPhone's HEIC", Ftyp("heic", "mif1heic"), IsoPicture::Heif},
        {"a burst", Ftyp("msf1", "msf1hevc"), IsoPicture::Heif},
        {"only the generic brand", Ftyp("mif1", "mif1"), IsoPicture::Heif},
        {"libavif's AVIF", Ftyp("avif", "avifmif1miafMA1A"), IsoPicture::Avif},
        {"generic first, AV1 after", Ftyp("mif1", "mif1miafavif"), IsoPicture::Avif},
        {"an AVIF sequence", Ftyp("avis", "avismsf1"), IsoPicture::Avif},
        {"an MP4 film", Ftyp("isom", "isomiso2avc1mp41"), IsoPicture::None},
        {"a box too short for a brand", Ftyp("heic", "").substr(0, 12), IsoPicture::None},
        {"no ftyp", std::string("\0\0\0\x18moovheic\0\0\0\0mif1", 20), IsoPicture::None},
    };
    for (const auto& r : rows) {
        const auto* head = reinterpret_cast<const uint8_t*>(r.head.data());
        EXPECT_EQ(IsoPictureOf(head, r.head.size()), r.kind) << r.what;
        // Both readers are asked about the same head, so one can never claim the other's files,
        // and for None both must decline.
        EXPECT_EQ(kHeifReader.Sniff(head, r.head.size()), r.kind == IsoPicture::Heif) << r.what;
        EXPECT_EQ(kAvifReader.Sniff(head, r.head.size()), r.kind == IsoPicture::Avif) << r.what;
    }
}

}  // namespace
