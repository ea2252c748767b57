// The AVIF reader on pictures libavif's encoder writes: size from the
// header, colours, alpha, a grid; the rotation and mirror as an
// orientation, checked against libheif's own reading of them; files cut
// short and a header whose size no decode could hold.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <string>

#include "picture_writers.h"
#include "reader_harness.h"

namespace {

using host::gui::FindReader;
using host::gui::kAvifReader;
using host::gui::PictureFile;
using host::gui::PictureInfo;
using reader_test::CaptureSink;
using reader_test::Image;

// In the order QuadrantsAre takes them: top left, top right, bottom left, bottom right.
constexpr uint8_t kQuadrants[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
// Only the fourth quadrant differs from kQuadrants: white at about half alpha over black comes to
// 255 * 128 / 255 = 128 in each channel.
constexpr uint8_t kOverBlack[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
constexpr int kTolerance = 12;

// libheif's picture of the file, turned and mirrored as libheif reads the
// file's transforms; empty when it cannot read it.
Image PeerDecode(const std::string& path) {
    Image im;
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    // Each call needs what the one before it filled in, so the chain stops at the first failure.
    // The handle and the image then stay null, which the releases below test for, and the returned
    // picture stays empty.
    if (heif_context_read_from_file(ctx, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok) {
        int stride = 0;
        const uint8_t* p = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        // The size is asked of the decoded image, after the transforms: a quarter turn makes a
        // stored 64 x 40 come out as 40 x 64.
        im = reader_test::Blank(heif_image_get_width(image, heif_channel_interleaved),
                                heif_image_get_height(image, heif_channel_interleaved));
        // A row of libheif's plane may be longer than its pixels, so rows start stride bytes apart
        // while only width * 3 bytes of each are copied.
        for (int y = 0; y < im.height; ++y)
            std::copy(p + size_t(y) * size_t(stride), p + size_t(y) * size_t(stride) + size_t(im.width) * 3,
                      im.At(0, y));
    }
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
    return im;
}

class AvifReader : public reader_test::ReaderTest {
protected:
    // A failed write is recorded as a failure but does not end the test: the path comes back
    // either way.
    std::string Write(const std::string& name, int w, int h, const pictures::PhonePicture& p = {}) {
        const std::string path = dir_.Path(name);
        EXPECT_TRUE(pictures::WriteAvif(path, w, h, p)) << name;
        return path;
    }
};

TEST_F(AvifReader, GivesTheSizeFromTheHeaderAndTheColoursOfOneDecode) {
    pictures::PhonePicture alpha, grid;
    alpha.alpha = true;
    grid.cols = grid.rows = 2;
    const struct {
        const char* what;
        int w, h;
        pictures::PhonePicture picture;
        const uint8_t (&colours)[4][3];
    } rows[] = {
        {"plain", 64, 40, {}, kQuadrants},
        {"alpha laid over black", 64, 40, alpha, kOverBlack},
        {"a grid of 2 x 2 cells", 128, 128, grid, kQuadrants},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const PictureFile& file = OpenPath(Write(std::string(r.what) + ".avif", r.w, r.h, r.picture));
        ASSERT_EQ(FindReader(file), &kAvifReader);
        PictureInfo info;
        ASSERT_TRUE(kAvifReader.Probe(file, &info));
        EXPECT_EQ(info.width, r.w);
        EXPECT_EQ(info.height, r.h);
        EXPECT_EQ(info.orientation, 1);
        // The window is larger than the 64 x 40 pictures, so the decoded size checked below must
        // be the picture's own and not the window's.
        CaptureSink sink(160, 125, true);
        ASSERT_TRUE(kAvifReader.Decode(file, 160, 125, sink));
        EXPECT_EQ(sink.begins, 1);
        EXPECT_EQ(sink.decodedW, r.w);
        EXPECT_EQ(sink.decodedH, r.h);
        EXPECT_TRUE(sink.Complete());
        EXPECT_TRUE(reader_test::QuadrantsAre(sink.image, r.colours, kTolerance));
    }
}

TEST_F(AvifReader, TheRotationAndMirrorBecomeTheOrientationLibheifAgreesWith) {
    // -1 leaves that transform out. irot counts quarter turns anticlockwise; imir 0 swaps top and
    // bottom, 1 swaps left and right. The turn comes first, then the mirror: with irot 1 and imir
    // 0, a stored pixel (x, y) goes to (y, 63 - x), then to (y, x), which is orientation 5.
    const struct {
        int irot, imir, orientation;
    } rows[] = {
        {-1, -1, 1}, {1, -1, 8}, {2, -1, 3}, {3, -1, 6}, {-1, 0, 4}, {-1, 1, 2},
        {1, 0, 5},   {1, 1, 7},  {2, 0, 2},  {3, 0, 7},  {3, 1, 5},
    };
    for (const auto& r : rows) {
        const std::string what = "irot " + std::to_string(r.irot) + ", imir " + std::to_string(r.imir);
        SCOPED_TRACE(what);
        pictures::PhonePicture p;
        p.irot = r.irot;
        p.imir = r.imir;
        const std::string path = Write(std::to_string(r.irot) + "_" + std::to_string(r.imir) + ".avif", 64, 40, p);
        const PictureFile& file = OpenPath(path);
        PictureInfo info;
        ASSERT_TRUE(kAvifReader.Probe(file, &info));
        EXPECT_EQ(info.width, 64);  // as stored: the viewer turns it
        EXPECT_EQ(info.height, 40);
        EXPECT_EQ(info.orientation, r.orientation);
        // A window of exactly the stored size keeps scaling out of the comparison with libheif.
        CaptureSink sink(64, 40, false);
        ASSERT_TRUE(kAvifReader.Decode(file, 64, 40, sink));
        // The reader hands out rows as stored, while libheif has already applied the transforms,
        // so the orientation is applied here first. Orientations 5 to 8 make the picture 40 x 64.
        const Image shown = reader_test::Orient(sink.image, info.orientation);
        const Image peer = PeerDecode(path);
        // Sizes must agree before pixels are compared; an empty picture from a failed PeerDecode
        // also stops here.
        ASSERT_EQ(peer.width, shown.width);
        ASSERT_EQ(peer.height, shown.height);
        double mean = 0;
        EXPECT_LE(reader_test::MaxDifference(shown, peer, &mean), 8);
    }
}

TEST_F(AvifReader, AFileCutShortIsRefused) {
    const std::string path = Write("whole.avif", 64, 40);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One cut loses half of the file, the other just its last 40 bytes.
    for (size_t keep : {bytes.size() / 2, bytes.size() - 40}) {
        SCOPED_TRACE(keep);
        const PictureFile& file = Open(bytes.substr(0, keep));
        CaptureSink sink(160, 125, true);
        EXPECT_FALSE(kAvifReader.Decode(file, 160, 125, sink));
        EXPECT_FALSE(sink.Complete());
    }
}

TEST_F(AvifReader, AHeaderOfAPictureTooBigToHoldIsRefusedBeforeItDecodes) {
    // A valid little picture whose header says 17000 x 17000.
    const std::string path = Write("huge.avif", 64, 64);
    // Only the declared size changes; the coded picture remains 64 x 64. At three bytes a pixel,
    // 17000 x 17000 would take 867,000,000 bytes.
    ASSERT_TRUE(pictures::SetIspe(path, 17000, 17000));
    const PictureFile& file = OpenPath(path);
    PictureInfo info;
    // The probe may refuse such a header or accept it, but if it accepts, it must report the size
    // declared there.
    if (kAvifReader.Probe(file, &info)) {
        EXPECT_EQ(info.width, 17000);
        EXPECT_EQ(info.height, 17000);
    }
    EXPECT_EQ(reader_test::RefusedInLittleMemory(kAvifReader, file), 0)
        << "0: refused without a row in little memory; 1: decoded, begun or grown; -1: crashed";
}

TEST_F(AvifReader, APhotoOfSomeMegabytesIsProbedByItsHeaderAndReadOnceToDecode) {
    pictures::PhonePicture p;
    // Noise compresses badly, which brings the file above the 1 MiB asserted below. Without that
    // size, the 256 KiB limit on the probe would prove little.
    p.noise = true;
    const PictureFile& file = OpenPath(Write("photo.avif", 1024, 768, p));
    ASSERT_GT(file.Size(), uint64_t(1) << 20);
    // BytesRead is a running count, so each step is measured as a difference. Starting after the
    // file is written and opened keeps those reads out.
    const uint64_t start = reader_test::BytesRead();
    PictureInfo info;
    ASSERT_TRUE(kAvifReader.Probe(file, &info));
    EXPECT_EQ(info.width, 1024);
    EXPECT_EQ(info.height, 768);
    const uint64_t probed = reader_test::BytesRead() - start;
    EXPECT_LT(probed, uint64_t(256) << 10) << "the probe read " << probed << " of " << file.Size() << " bytes";
    CaptureSink sink(160, 125, true);
    ASSERT_TRUE(kAvifReader.Decode(file, 160, 125, sink));
    EXPECT_TRUE(sink.Complete());
    // The probe's share is taken off. The limit of one and a quarter file sizes leaves room for
    // rereading some headers but not for a second full pass: a 2 MiB file allows less than 2.5
    // MiB.
    const uint64_t decoded = reader_test::BytesRead() - start - probed;
    EXPECT_LT(decoded, file.Size() + file.Size() / 4) << "the decode read " << decoded << " of " << file.Size() << " bytes";
}

TEST_F(AvifReader, StopsWhenTheRowsAreNoLongerWanted) {
    const PictureFile& file = OpenPath(Write("q.avif", 64, 40));
    // The last argument makes the sink turn down rows after the fifth. The decode must then return
    // false although the file is whole, and push nothing further.
    CaptureSink sink(160, 125, true, 5);
    EXPECT_FALSE(kAvifReader.Decode(file, 160, 125, sink));
    EXPECT_EQ(sink.rows, 5);
}

}  // namespace
