// The gif reader against its library's own whole decode.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader_harness.h"

namespace {

using host::gui::kGifReader;
using host::gui::PictureInfo;
using reader_test::CaptureSink;
using reader_test::FixtureDir;
using reader_test::Image;
using reader_test::OpenFile;

struct FrameSpec {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int localColours = 0;  // 0: the frame takes the global map
    int transparent = -1;  // the transparent index, -1: none
};

struct GifSpec {
    int screenW = 0, screenH = 0;
    int globalColours = 0;  // 0: no global map
    std::vector<FrameSpec> frames;
};

// Colour i of the map with this seed: every map differs from the others.
GifColorType Colour(int i, int seed) {
    return {static_cast<GifByteType>(i * 67 + seed * 31), static_cast<GifByteType>(i * 29 + seed * 83 + 40),
            static_cast<GifByteType>(255 - i * 41 + seed * 7)};
}

// The index at a pixel of frame f: blocks, so that the scaled pictures
// show them.
GifByteType Index(int x, int y, int f, int colours) {
    return static_cast<GifByteType>((((x / 3) ^ (y / 2)) * 7 % colours + f) % colours);
}

int Append(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(n));
    return n;
}

ColorMapObject* MakeMap(int colours, int seed) {
    if (colours == 0) return nullptr;
    ColorMapObject* map = GifMakeMapObject(colours, nullptr);
    for (int i = 0; i < colours; ++i) map->Colors[i] = Colour(i, seed);
    return map;
}

// The rows of a frame in the order they are stored.
std::vector<int> RowOrder(int height, bool interlaced) {
    std::vector<int> order;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass]) order.push_back(y);
    return order;
}

// The file giflib's encoder writes. `rows` > 0: only that many rows of the
// first frame, then the file ends (as one cut off in the middle).
std::string WriteGif(const GifSpec& s, int rows = -1) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Append, &error);
    EXPECT_NE(gif, nullptr);
    bool gif89 = s.frames.size() > 1;
    for (const FrameSpec& f : s.frames) gif89 = gif89 || f.transparent >= 0;
    EGifSetGifVersion(gif, gif89);
    ColorMapObject* global = MakeMap(s.globalColours, 1);
    EXPECT_EQ(EGifPutScreenDesc(gif, s.screenW, s.screenH, 8, 0, global), GIF_OK);
    GifFreeMapObject(global);
    std::string cut;
    for (size_t n = 0; n < s.frames.size(); ++n) {
        const FrameSpec& f = s.frames[n];
        if (gif89) {
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 10, f.transparent};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
        }
        ColorMapObject* local = MakeMap(f.localColours, int(n) + 2);
        EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local), GIF_OK);
        GifFreeMapObject(local);
        const int colours = f.localColours ? f.localColours : s.globalColours;
        std::vector<GifByteType> line(size_t(f.width));
        int written = 0;
        for (int y : RowOrder(f.height, f.interlaced)) {
            if (n == 0 && written++ == rows) {
                cut = out;
                break;
            }
            for (int x = 0; x < f.width; ++x) line[size_t(x)] = Index(x, y, int(n), colours);
            EXPECT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
        }
        if (!cut.empty()) break;
    }
    EGifCloseFile(gif, &error);
    return cut.empty() ? out : cut;
}

int ReadString(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<std::pair<const std::string*, size_t>*>(gif->UserData);
    const size_t k = std::min(size_t(n), in->first->size() - in->second);
    std::memcpy(out, in->first->data() + in->second, k);
    in->second += k;
    return int(k);
}

// giflib's own whole decode of the file, its first frame laid on the screen
// over black (transparent pixels and indices beyond the map black too). A
// screen of size 0 is the frame's own.
Image Compose(const std::string& bytes) {
    Image img;
    std::pair<const std::string*, size_t> in{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, ReadString, &error);
    if (!gif) return img;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& frame = gif->SavedImages[0];
        const GifImageDesc& d = frame.ImageDesc;
        int left = d.Left, top = d.Top, width = gif->SWidth, height = gif->SHeight;
        if (width == 0 || height == 0) {
            width = d.Width;
            height = d.Height;
            left = top = 0;
        }
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, 0, &gcb);
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        img = reader_test::Blank(width, height);
        for (int y = top; y < top + d.Height && y < img.height; ++y)
            for (int x = left; x < left + d.Width && x < img.width; ++x) {
                const int i = frame.RasterBits[size_t(y - top) * size_t(d.Width) + size_t(x - left)];
                if (i == gcb.TransparentColor || !map || i >= map->ColorCount) continue;
                uint8_t* p = img.At(x, y);
                p[0] = map->Colors[i].Red;
                p[1] = map->Colors[i].Green;
                p[2] = map->Colors[i].Blue;
            }
    }
    DGifCloseFile(gif, &error);
    return img;
}

enum class Edit {
    kNone,
    kCutGlobalMap,  // the global map shrunk to 2 colours: the higher indices lie beyond it
    kTruncated,     // the file ends in the middle of the frame's rows
    kGarbage,       // the screen descriptor and its map, then no record
};

std::string Apply(Edit e, const std::string& bytes, int globalColours) {
    switch (e) {
    case Edit::kNone:
        return bytes;
    case Edit::kCutGlobalMap: {
        std::string cut = bytes;
        cut[10] = static_cast<char>(cut[10] & ~7);
        return cut.erase(13 + 6, size_t(globalColours - 2) * 3);
    }
    case Edit::kTruncated:
        return bytes.substr(0, bytes.size() * 3 / 5);
    case Edit::kGarbage:
        return bytes.substr(0, 13 + size_t(globalColours) * 3) + std::string(200, '\x55');
    }
    return bytes;
}

struct Case {
    const char* what;
    GifSpec spec;
    int destW, destH;
    bool smooth;
    Edit edit = Edit::kNone;
    bool decodes = true;
};

const Case kCases[] = {
    {"full-screen frame, shrunk", {120, 90, 16, {{0, 0, 120, 90}}}, 50, 40, true},
    {"full-screen frame, enlarged, nearest", {30, 20, 16, {{0, 0, 30, 20}}}, 70, 45, false},
    {"full-screen frame, enlarged, smooth", {30, 20, 16, {{0, 0, 30, 20}}}, 70, 45, true},
    {"subframe at an offset", {100, 80, 16, {{17, 11, 40, 30}}}, 100, 80, true},
    {"frame partly outside the screen", {60, 50, 32, {{40, 35, 50, 40}}}, 60, 50, false},
    {"frame wholly outside the screen", {60, 50, 32, {{70, 60, 10, 10}}}, 30, 25, true},
    {"transparency", {64, 48, 16, {{0, 0, 64, 48, false, 0, 3}}}, 64, 48, false},
    {"local colour map beside a global one", {64, 48, 16, {{0, 0, 64, 48, false, 64}}}, 40, 30, true},
    {"local colour map only", {64, 48, 0, {{4, 4, 56, 40, false, 8}}}, 64, 48, false},
    {"global colour map only, 256 colours", {64, 48, 256, {{0, 0, 64, 48}}}, 64, 48, false},
    {"indices beyond the map are black", {64, 48, 16, {{0, 0, 64, 48}}}, 64, 48, false, Edit::kCutGlobalMap},
    {"interlaced", {61, 45, 16, {{0, 0, 61, 45, true}}}, 61, 45, false},
    {"interlaced subframe, transparent, local map", {80, 60, 16, {{10, 5, 50, 37, true, 32, 5}}}, 40, 30, true},
    {"interlaced frame of 3 rows", {20, 3, 4, {{0, 0, 20, 3, true}}}, 20, 3, false},
    {"animation: only the first frame shows",
     {80, 60, 16, {{0, 0, 80, 60, false, 0, 2}, {10, 10, 30, 30}, {0, 0, 80, 60, false, 16}}},
     80, 60, false},
    {"animation whose first frame is smaller", {80, 60, 16, {{20, 10, 40, 30}, {0, 0, 80, 60}}}, 80, 60, false},
    {"screen of size 0: the frame's own", {0, 0, 16, {{5, 7, 40, 30}}}, 40, 30, false},
    {"truncated", {120, 90, 16, {{0, 0, 120, 90}}}, 50, 40, true, Edit::kTruncated, false},
    {"truncated interlaced", {120, 90, 16, {{0, 0, 120, 90, true}}}, 50, 40, true, Edit::kTruncated, false},
    {"garbage after the screen", {120, 90, 16, {{0, 0, 120, 90}}}, 50, 40, true, Edit::kGarbage, false},
};

TEST(GifReader, DecodesLikeGiflibLaidOnTheScreen) {
    FixtureDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = Apply(c.edit, WriteGif(c.spec), c.spec.globalColours);
        const std::string path = dir.Write("t.gif", bytes);
        OpenFile f(path);
        ASSERT_TRUE(f.Ok());
        const bool gif89 = c.spec.frames.size() > 1 || c.spec.frames[0].transparent >= 0;
        EXPECT_EQ(bytes.substr(0, 6), gif89 ? "GIF89a" : "GIF87a");
        EXPECT_TRUE(kGifReader.Sniff(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        PictureInfo info;
        ASSERT_TRUE(kGifReader.Probe(f.File(), &info));
        const int screenW = c.spec.screenW ? c.spec.screenW : c.spec.frames[0].width;
        const int screenH = c.spec.screenH ? c.spec.screenH : c.spec.frames[0].height;
        EXPECT_EQ(info.width, screenW);
        EXPECT_EQ(info.height, screenH);
        EXPECT_EQ(info.orientation, 1);

        CaptureSink sink(c.destW, c.destH, c.smooth);
        const bool ok = kGifReader.Decode(f.File(), c.destW, c.destH, sink);
        ASSERT_EQ(ok, c.decodes);
        if (!ok) continue;
        EXPECT_EQ(sink.decodedW, screenW);
        EXPECT_EQ(sink.decodedH, screenH);
        EXPECT_EQ(sink.rows, screenH);
        EXPECT_TRUE(sink.Complete());
        const Image whole = Compose(bytes);
        ASSERT_EQ(whole.width, screenW);
        EXPECT_EQ(reader_test::MaxDifference(sink.image, reader_test::Scale(whole, c.destW, c.destH, c.smooth)), 0);
    }
}

// The picture a GIF of this spec must show: its first frame's part on the
// screen, computed from the indices and maps the fixture is written with;
// transparent pixels, and all the frame does not cover, black.
Image Expected(const GifSpec& s) {
    const FrameSpec& f = s.frames[0];
    const int colours = f.localColours ? f.localColours : s.globalColours;
    const int seed = f.localColours ? 2 : 1;  // as WriteGif seeds the maps of frame 0
    Image img = reader_test::Blank(s.screenW, s.screenH);
    for (int y = f.top; y < f.top + f.height && y < s.screenH; ++y)
        for (int x = f.left; x < f.left + f.width && x < s.screenW; ++x) {
            const int i = Index(x - f.left, y - f.top, 0, colours);
            if (i == f.transparent) continue;
            const GifColorType c = Colour(i, seed);
            uint8_t* p = img.At(x, y);
            p[0] = c.Red;
            p[1] = c.Green;
            p[2] = c.Blue;
        }
    return img;
}

// A frame that reaches beyond the logical screen is clipped to it, stored
// row after row or interlaced; an interlaced one is read only up to its
// last row on the screen, which may come in any of its passes.
TEST(GifReader, FramesBeyondTheScreenAreClipped) {
    struct Clip {
        const char* what;
        FrameSpec frame;
    } cases[] = {
        {"beyond the right and the bottom", {40, 35, 50, 40}},
        {"beyond the right only", {30, 0, 70, 50}},
        {"beyond the bottom only, transparent, local map", {0, 20, 60, 61, false, 32, 5}},
        {"its first row only on the screen", {3, 49, 50, 30}},
        {"its first two rows on the screen", {3, 48, 50, 30}},
        {"wholly to the right", {70, 10, 10, 10}},
        {"wholly below", {5, 55, 20, 30}},
        {"wholly beyond the corner", {60, 50, 20, 30}},
    };
    FixtureDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Clip& c : cases)
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (interlaced ? ", interlaced" : ""));
            GifSpec spec{60, 50, 16, {c.frame}};
            spec.frames[0].interlaced = interlaced;
            OpenFile f(dir.Write("clip.gif", WriteGif(spec)));
            ASSERT_TRUE(f.Ok());
            CaptureSink sink(60, 50, false);
            ASSERT_TRUE(kGifReader.Decode(f.File(), 60, 50, sink));
            EXPECT_EQ(sink.decodedW, 60);
            EXPECT_EQ(sink.decodedH, 50);
            EXPECT_EQ(reader_test::MaxDifference(sink.image, Expected(spec)), 0);
        }
}

// The interlaced frame of 65535 x 2048 on a screen of 16 x 16: 128 MiB of
// indices if held whole, a line and 256 bytes when clipped first.
TEST(GifReader, AHugeFrameOnASmallScreenCostsItsVisiblePart) {
    FixtureDir dir;
    ASSERT_TRUE(dir.Ok());
    const GifSpec spec{16, 16, 4, {{0, 0, 65535, 2048, true}}};
    OpenFile f(dir.Write("huge.gif", WriteGif(spec)));
    ASSERT_TRUE(f.Ok());
    const Image expected = Expected(spec);
    EXPECT_EQ(reader_test::RunLimited(rlim_t(32) << 20,
                                      [&] {
                                          reader_test::ResetPeakResident();
                                          const uint64_t before = reader_test::PeakResident();
                                          CaptureSink sink(16, 16, false);
                                          return kGifReader.Decode(f.File(), 16, 16, sink) &&
                                                 reader_test::MaxDifference(sink.image, expected) == 0 &&
                                                 reader_test::PeakResident() < before + (uint64_t(4) << 20);
                                      }),
              0)
        << "1: not decoded, wrong pixels or too much memory; 3: out of memory";
}

TEST(GifReader, SniffsBothVersionsOnly) {
    const auto sniff = [](const char* head) {
        return kGifReader.Sniff(reinterpret_cast<const uint8_t*>(head), std::strlen(head));
    };
    EXPECT_TRUE(sniff("GIF87a"));
    EXPECT_TRUE(sniff("GIF89a\x10"));
    EXPECT_FALSE(sniff("GIF88a"));
    EXPECT_FALSE(sniff("GIF89"));
    EXPECT_FALSE(sniff("\x89PNG\r\n\x1a\n"));
}

// Headers that claim far more than the file holds: a screen of 65535 x
// 65535 streams (rows only) and fails where the data ends; an interlaced
// frame beyond the budget for whole pictures is refused before anything
// is allocated for it or a row is begun.
TEST(GifReader, HugeClaimsFailWithoutLargeAllocations) {
    FixtureDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string screen = dir.Write("screen.gif", WriteGif({65535, 65535, 2, {{0, 0, 65535, 65535}}}, 3));
    // 20480 x 20481 indices: just beyond the budget for whole pictures.
    const std::string interlaced =
        dir.Write("interlaced.gif", WriteGif({20480, 20481, 2, {{0, 0, 20480, 20481, true}}}, 3));

    PictureInfo info;
    OpenFile s(screen);
    ASSERT_TRUE(kGifReader.Probe(s.File(), &info));
    EXPECT_EQ(info.width, 65535);
    EXPECT_EQ(info.height, 65535);
    // In 32 MiB more than it has, the child can hold rows, but not a
    // picture of that size.
    EXPECT_EQ(reader_test::DecodeLimited(kGifReader, s.File(), rlim_t(32) << 20,
                                         [](bool decoded, const CaptureSink& sink) {
                                             // It began (it streams), then the rows ran out.
                                             return !decoded && sink.begins == 1 && sink.rows >= 1 && sink.rows <= 3;
                                         }),
              0);

    // Without a limit, so that a reader that allocates would get it and go on.
    OpenFile i(interlaced);
    CaptureSink sink(160, 125, true);
    EXPECT_FALSE(kGifReader.Decode(i.File(), 160, 125, sink));
    EXPECT_EQ(sink.begins, 0);
}

// 10000 x 10000 is 100 MB of indices and 300 MB of pixels; the child may
// map only 96 MiB beyond what it has.
TEST(GifReader, APictureFarBiggerThanTheBudgetStreams) {
    FixtureDir dir;
    ASSERT_TRUE(dir.Ok());
    const int w = 10000, h = 10000;
    std::string bytes;
    {
        int error = 0;
        GifFileType* gif = EGifOpen(&bytes, Append, &error);
        ASSERT_NE(gif, nullptr);
        ColorMapObject* map = MakeMap(4, 1);
        EGifPutScreenDesc(gif, w, h, 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        std::vector<GifByteType> line(w);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) line[size_t(x)] = static_cast<GifByteType>((x >= w / 2) + 2 * (y >= h / 2));
            ASSERT_EQ(EGifPutLine(gif, line.data(), w), GIF_OK);
        }
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
    }
    const std::string path = dir.Write("big.gif", bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    uint8_t colours[4][3];  // the quadrants' entries of the map
    for (int q = 0; q < 4; ++q) {
        const GifColorType c = Colour(q, 1);
        colours[q][0] = c.Red;
        colours[q][1] = c.Green;
        colours[q][2] = c.Blue;
    }
    OpenFile f(path);
    EXPECT_EQ(reader_test::DecodeLimited(kGifReader, f.File(), rlim_t(96) << 20,
                                         [&](bool decoded, const CaptureSink& sink) {
                                             return decoded && reader_test::QuadrantsAre(sink.image, colours, 0);
                                         }),
              0)
        << "1: not decoded or wrong pixels, 2: no limit, 3: out of memory";
}

TEST(GifReader, StopsWhenCancelled) {
    FixtureDir dir;
    ASSERT_TRUE(dir.Ok());
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "row after row");
        const std::string path = dir.Write("c.gif", WriteGif({200, 150, 16, {{0, 0, 200, 150, interlaced}}}));
        OpenFile f(path);
        for (int after : {0, 10}) {
            CaptureSink sink(50, 40, true, after);
            EXPECT_FALSE(kGifReader.Decode(f.File(), 50, 40, sink));
            EXPECT_EQ(sink.rows, after);
        }
    }
}

}  // namespace
