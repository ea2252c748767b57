// The webp reader against its library's own whole decode.
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reader_harness.h"

namespace {

using host::gui::kWebpReader;
using host::gui::PictureInfo;
using reader_test::CaptureSink;
using reader_test::FixtureDir;
using reader_test::Image;
using reader_test::OpenFile;

// An RGBA picture: gradients under a checkerboard, and with `alpha` a left
// quarter wholly transparent and a ramp of transparency over the rest.
std::vector<uint8_t> Pattern(int w, int h, bool alpha, int seed = 0) {
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
            q[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
            q[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1) + seed * 60);
            q[2] = static_cast<uint8_t>(((x / 6 + y / 6 + seed) & 1) * 200 + 20);
            q[3] = static_cast<uint8_t>(!alpha ? 255 : x < w / 4 ? 0 : 40 + (x + y) * 215 / (w + h - 2));
        }
    return p;
}

std::string Take(uint8_t* data, size_t n) {
    std::string s(reinterpret_cast<const char*>(data), n);
    WebPFree(data);
    return s;
}

std::string Encode(const std::vector<uint8_t>& rgba, int w, int h, bool lossless) {
    uint8_t* out = nullptr;
    const size_t n = lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out)
                              : WebPEncodeRGBA(rgba.data(), w, h, w * 4, 90, &out);
    EXPECT_GT(n, 0u);
    return Take(out, n);
}

std::string Still(int w, int h, bool lossless, bool alpha) { return Encode(Pattern(w, h, alpha), w, h, lossless); }

std::string Assemble(WebPMux* mux) {
    WebPData out;
    WebPDataInit(&out);
    EXPECT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
    WebPMuxDelete(mux);
    std::string s(reinterpret_cast<const char*>(out.bytes), out.size);
    WebPDataClear(&out);
    return s;
}

// The picture in a VP8X file with an EXIF chunk.
std::string WithExif(const std::string& webp, const std::string& exif) {
    const WebPData image{reinterpret_cast<const uint8_t*>(webp.data()), webp.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    const WebPData chunk{reinterpret_cast<const uint8_t*>(exif.data()), exif.size()};
    EXPECT_EQ(WebPMuxSetChunk(mux, "EXIF", &chunk, 1), WEBP_MUX_OK);
    return Assemble(mux);
}

// A TIFF structure whose first directory holds only the orientation.
std::string Tiff(int orientation, bool bigEndian) {
    const char o = static_cast<char>(orientation);
    return bigEndian ? std::string("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) + o +
                           std::string("\0\0\0\0\0\0", 6)
                     : std::string("II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18) + o +
                           std::string("\0\0\0\0\0\0\0", 7);
}

// Three frames through libwebp's animation encoder, each different.
std::string Animation(int w, int h, bool lossless) {
    WebPAnimEncoderOptions options;
    EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = lossless;
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> rgba = Pattern(w, h, i == 0, i);
        WebPPicture pic;
        EXPECT_TRUE(WebPPictureInit(&pic));
        pic.use_argb = 1;
        pic.width = w;
        pic.height = h;
        EXPECT_TRUE(WebPPictureImportRGBA(&pic, rgba.data(), w * 4));
        EXPECT_TRUE(WebPAnimEncoderAdd(enc, &pic, i * 100, &config));
        WebPPictureFree(&pic);
    }
    WebPAnimEncoderAdd(enc, nullptr, 300, nullptr);
    WebPData out;
    WebPDataInit(&out);
    EXPECT_TRUE(WebPAnimEncoderAssemble(enc, &out));
    WebPAnimEncoderDelete(enc);
    std::string s(reinterpret_cast<const char*>(out.bytes), out.size);
    WebPDataClear(&out);
    return s;
}

// An animation whose first frame covers only part of the canvas; the
// background colour (white) is a hint that is not painted.
std::string SmallFirstFrame() {
    WebPMux* mux = WebPMuxNew();
    EXPECT_EQ(WebPMuxSetCanvasSize(mux, 96, 72), WEBP_MUX_OK);
    const WebPMuxAnimParams params{0xFFFFFFFFu, 0};
    EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    const std::string frames[2] = {Still(40, 30, false, true), Still(96, 72, true, false)};
    const int offsets[2][2] = {{10, 8}, {0, 0}};
    for (int i = 0; i < 2; ++i) {
        WebPMuxFrameInfo info;
        std::memset(&info, 0, sizeof info);
        info.bitstream = {reinterpret_cast<const uint8_t*>(frames[i].data()), frames[i].size()};
        info.x_offset = offsets[i][0];
        info.y_offset = offsets[i][1];
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = WEBP_MUX_BLEND;
        EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
    }
    return Assemble(mux);
}

// The offset of a chunk's payload in a file, or npos.
size_t Chunk(const std::string& webp, const char* id) {
    for (size_t at = 12; at + 8 <= webp.size();) {
        const size_t size = size_t(uint8_t(webp[at + 4]) | uint8_t(webp[at + 5]) << 8 | uint8_t(webp[at + 6]) << 16) |
                            size_t(uint8_t(webp[at + 7])) << 24;
        if (webp.compare(at, 4, id) == 0) return at + 8;
        at += 8 + size + (size & 1);
    }
    return std::string::npos;
}

void Put24(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 3; ++i) s[at + size_t(i)] = static_cast<char>(v >> (8 * i));
}

// A VP8X file whose canvas and frame header claim 16383 x 16383 over the
// compressed data of 64 x 64 pixels.
std::string ClaimsHugeLossy() {
    std::string s = WithExif(Still(64, 64, false, false), Tiff(1, false));
    const size_t vp8x = Chunk(s, "VP8X"), vp8 = Chunk(s, "VP8 ");
    Put24(s, vp8x + 4, 16383 - 1);
    Put24(s, vp8x + 7, 16383 - 1);
    // After the frame tag and the start code: 14 bits of width, of height.
    s[vp8 + 6] = s[vp8 + 8] = '\xff';
    s[vp8 + 7] = s[vp8 + 9] = '\x3f';
    return s;
}

// A lossless one whose header claims 16383 x 16383 (its ARGB plane alone
// would be 1 GiB), cut off in its first bytes of data.
std::string ClaimsHugeLossless() {
    std::string s = Still(64, 64, true, false);
    const size_t vp8l = Chunk(s, "VP8L");
    // After the signature byte: 14 bits of width - 1, 14 of height - 1.
    const uint32_t bits = (uint32_t(uint8_t(s[vp8l + 4])) << 24 & 0xF0000000u) | (16383 - 1) | (16383 - 1) << 14;
    for (int i = 0; i < 4; ++i) s[vp8l + 1 + size_t(i)] = static_cast<char>(bits >> (8 * i));
    return s.substr(0, vp8l + 40);
}

// The first 3/5 of a file.
std::string Truncated(const std::string& s) { return s.substr(0, s.size() * 3 / 5); }

// The RIFF header, the chunk's and the frame's, and garbage after them.
std::string Garbled(std::string s) { return s.replace(40, std::string::npos, s.size() - 40, '\x55'); }

// libwebp's decode of the whole file (the first frame of an animation, laid
// on its canvas), at the size the reader decodes at, over black.
Image Reference(const std::string& bytes, int outW, int outH, bool scale) {
    Image img;
    const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return img;
    const bool animated = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG;
    WebPIterator frame;
    const bool found = WebPDemuxGetFrame(demux, 1, &frame);
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.output.colorspace = MODE_RGBA;
    config.options.use_scaling = scale;
    config.options.scaled_width = outW;
    config.options.scaled_height = outH;
    const uint8_t* in = animated ? frame.fragment.bytes : data.bytes;
    const size_t n = animated ? frame.fragment.size : data.size;
    if (found && WebPDecode(in, n, &config) == VP8_STATUS_OK) {
        const WebPRGBABuffer& rgba = config.output.u.RGBA;
        const int left = animated ? frame.x_offset : 0, top = animated ? frame.y_offset : 0;
        img = reader_test::Blank(outW, outH);
        for (int y = 0; y < config.output.height; ++y)
            for (int x = 0; x < config.output.width; ++x) {
                const uint8_t* p = rgba.rgba + size_t(y) * size_t(rgba.stride) + size_t(x) * 4;
                uint8_t* q = img.At(x + left, y + top);
                for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((p[c] * p[3] + 127) / 255);
            }
    }
    WebPFreeDecBuffer(&config.output);
    if (found) WebPDemuxReleaseIterator(&frame);
    WebPDemuxDelete(demux);
    return img;
}

struct Case {
    std::string what;
    std::function<std::string()> write;
    int width, height;  // of the picture
    int destW, destH;
    bool smooth;
    int orientation = 1;
    bool decodes = true;
    // libwebp's premultiplication differs from laying RGBA over black by a
    // step, also where its scaler shrinks premultiplied values while its
    // RGBA output is scaled apart from its alpha.
    int tolerance = 0;
};

std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"lossy, shrunk by libwebp", [] { return Still(300, 200, false, false); }, 300, 200, 50, 40, true},
        {"lossy, enlarged", [] { return Still(40, 30, false, false); }, 40, 30, 90, 70, true},
        {"lossy, taller than the window only", [] { return Still(40, 300, false, false); }, 40, 300, 60, 50, true},
        {"lossless, shrunk", [] { return Still(301, 201, true, false); }, 301, 201, 50, 40, false},
        {"lossless, enlarged", [] { return Still(33, 21, true, false); }, 33, 21, 100, 80, true},
        {"lossy with alpha", [] { return Still(64, 48, false, true); }, 64, 48, 64, 48, false, 1, true, 1},
        {"lossy with alpha, shrunk", [] { return Still(320, 240, false, true); }, 320, 240, 80, 60, true, 1, true, 1},
        {"lossless with alpha", [] { return Still(64, 48, true, true); }, 64, 48, 64, 48, false, 1, true, 1},
        {"lossless with alpha, shrunk", [] { return Still(320, 240, true, true); }, 320, 240, 80, 60, true, 1, true,
         1},
        {"animation: the first frame shows", [] { return Animation(80, 60, false); }, 80, 60, 40, 30, true, 1, true,
         1},
        {"lossless animation", [] { return Animation(80, 60, true); }, 80, 60, 80, 60, false, 1, true, 1},
        {"animation whose first frame is smaller than the canvas", SmallFirstFrame, 96, 72, 96, 72, false, 1, true,
         1},
        {"truncated lossy", [] { return Truncated(Still(300, 200, false, false)); }, 300, 200, 50, 40, true, 1, false},
        {"truncated lossless", [] { return Truncated(Still(300, 200, true, false)); }, 300, 200, 50, 40, true, 1,
         false},
        {"garbage after the picture's header", [] { return Garbled(Still(300, 200, false, false)); }, 300, 200, 50, 40,
         true, 1, false},
    };
    for (int o = 1; o <= 8; ++o) {
        const bool prefixed = o % 2 == 0, bigEndian = o > 4;
        const std::string exif = (prefixed ? std::string("Exif\0\0", 6) : std::string()) + Tiff(o, bigEndian);
        const std::string what = std::string("EXIF orientation ") + char('0' + o) + (prefixed ? ", Exif" : ", bare");
        const auto write = [exif] { return WithExif(Still(60, 40, false, false), exif); };
        cases.push_back({what, write, 60, 40, 60, 40, false, o});
    }
    return cases;
}

TEST(WebpReader, DecodesLikeLibwebpOverBlack) {
    FixtureDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string bytes = c.write();
        const std::string path = dir.Write("t.webp", bytes);
        OpenFile f(path);
        ASSERT_TRUE(f.Ok());
        EXPECT_TRUE(kWebpReader.Sniff(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        PictureInfo info;
        ASSERT_TRUE(kWebpReader.Probe(f.File(), &info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.orientation, c.orientation);

        CaptureSink sink(c.destW, c.destH, c.smooth);
        const bool ok = kWebpReader.Decode(f.File(), c.destW, c.destH, sink);
        ASSERT_EQ(ok, c.decodes);
        if (!ok) continue;
        WebPBitstreamFeatures features;
        ASSERT_EQ(WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features),
                  VP8_STATUS_OK);
        // An animation comes at its canvas size.
        const bool scale = c.width > c.destW && c.height > c.destH && !features.has_animation;
        const int outW = scale ? c.destW : c.width, outH = scale ? c.destH : c.height;
        EXPECT_EQ(sink.decodedW, outW);
        EXPECT_EQ(sink.decodedH, outH);
        EXPECT_EQ(sink.rows, outH);
        EXPECT_TRUE(sink.Complete());
        const Image whole = Reference(bytes, outW, outH, scale);
        ASSERT_EQ(whole.width, outW);
        double mean = 0;
        EXPECT_LE(reader_test::MaxDifference(sink.image, reader_test::Scale(whole, c.destW, c.destH, c.smooth), &mean),
                  c.tolerance);
        EXPECT_LT(mean, 0.5);
    }
}

TEST(WebpReader, SniffsRiffWebpOnly) {
    const auto sniff = [](const std::string& head) {
        return kWebpReader.Sniff(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    };
    EXPECT_TRUE(sniff(std::string("RIFF\x10\0\0\0WEBP", 12)));
    EXPECT_FALSE(sniff(std::string("RIFF\x10\0\0\0WAVE", 12)));
    EXPECT_FALSE(sniff("RIFF"));
}

// Headers that claim far more than the file holds: a lossy picture of
// 16383 x 16383 streams (its decoder's rows only) and fails where the data
// ends; a lossless one, whose decoder would hold its ARGB plane of 1 GiB, is
// refused before anything is allocated for it or a row is begun.
TEST(WebpReader, HugeClaimsFailWithoutLargeAllocations) {
    FixtureDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string lossy = dir.Write("lossy.webp", ClaimsHugeLossy());
    const std::string lossless = dir.Write("lossless.webp", ClaimsHugeLossless());
    for (const std::string& path : {lossy, lossless}) {
        OpenFile f(path);
        PictureInfo info;
        ASSERT_TRUE(kWebpReader.Probe(f.File(), &info));
        EXPECT_EQ(info.width, 16383);
        EXPECT_EQ(info.height, 16383);
    }
    const OpenFile lossyFile(lossy);
    EXPECT_EQ(reader_test::DecodeLimited(kWebpReader, lossyFile.File(), rlim_t(32) << 20,
                                         [](bool decoded, const CaptureSink& sink) {
                                             return !decoded && sink.begins == 1 && sink.decodedW == 160 &&
                                                    sink.rows < 125;
                                         }),
              0);

    // Without a limit, so that a reader that allocates would get it and go on.
    OpenFile f(lossless);
    CaptureSink sink(160, 125, true);
    EXPECT_FALSE(kWebpReader.Decode(f.File(), 160, 125, sink));
    EXPECT_EQ(sink.begins, 0);
}

// 8000 x 8000 is 192 MB of pixels; the child may map only 96 MiB beyond
// what it has.
TEST(WebpReader, APictureFarBiggerThanTheBudgetStreams) {
    FixtureDir dir;
    ASSERT_TRUE(dir.Ok());
    const int w = 8000, h = 8000;
    const uint8_t colours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 220}};
    std::string path;
    {
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::memcpy(&rgb[(size_t(y) * w + size_t(x)) * 3], colours[(x >= w / 2) + 2 * (y >= h / 2)], 3);
        uint8_t* out = nullptr;
        const size_t n = WebPEncodeRGB(rgb.data(), w, h, w * 3, 75, &out);
        ASSERT_GT(n, 0u);
        path = dir.Write("big.webp", Take(out, n));
    }
    OpenFile f(path);
    EXPECT_EQ(reader_test::DecodeLimited(kWebpReader, f.File(), rlim_t(96) << 20,
                                         [&](bool decoded, const CaptureSink& sink) {
                                             return decoded && reader_test::QuadrantsAre(sink.image, colours, 8);
                                         }),
              0)
        << "1: not decoded or wrong pixels, 2: no limit, 3: out of memory";
    // Asked for at its own size, as nearest neighbour asks: libwebp holds
    // its output whole, and 192 MB of it would not fit, so it is shrunk by
    // the least factor that fits (a half), not refused.
    EXPECT_EQ(reader_test::RunLimited(rlim_t(96) << 20,
                                      [&] {
                                          CaptureSink sink(160, 125, false);
                                          return kWebpReader.Decode(f.File(), w, h, sink) && sink.decodedW == w / 2 &&
                                                 sink.decodedH == h / 2 &&
                                                 reader_test::QuadrantsAre(sink.image, colours, 8);
                                      }),
              0)
        << "1: not decoded, at another size or wrong pixels, 2: no limit, 3: out of memory";
}

TEST(WebpReader, StopsWhenCancelled) {
    FixtureDir dir;
    ASSERT_TRUE(dir.Ok());
    const struct {
        const char* what;
        std::string bytes;
    } files[] = {{"lossy", Still(400, 300, false, false)},
                 {"lossless with alpha", Still(400, 300, true, true)},
                 {"animation", Animation(400, 300, false)}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.what);
        OpenFile f(dir.Write("c.webp", file.bytes));
        for (int after : {0, 10}) {
            CaptureSink sink(500, 400, true, after);
            EXPECT_FALSE(kWebpReader.Decode(f.File(), 500, 400, sink));
            EXPECT_EQ(sink.rows, after);
        }
    }
}

}  // namespace
