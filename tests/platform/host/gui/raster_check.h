// What the tests of the BMP and TGA readers share: the picture a fixture
// must show, given pixel by pixel, and a reader's decode of a file at its
// own size, so that the two compare exactly.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "reader_harness.h"

namespace raster_check {

using reader_test::Image;

// A w x h picture of 0xRRGGBB colours, rows top to bottom.
inline Image Picture(int w, int h, const std::vector<uint32_t>& colours) {
    Image im = reader_test::Blank(w, h);
    for (size_t i = 0; i < colours.size() && i < size_t(w) * size_t(h); ++i) {
        im.rgb[i * 3] = uint8_t(colours[i] >> 16);
        im.rgb[i * 3 + 1] = uint8_t(colours[i] >> 8);
        im.rgb[i * 3 + 2] = uint8_t(colours[i]);
    }
    return im;
}

// A colour at an opacity (0..255) laid over black, rounded.
inline uint32_t Over(uint32_t rgb, unsigned alpha) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) out |= uint32_t(std::lround(double(rgb >> shift & 0xFF) * alpha / 255.0)) << shift;
    return out;
}

// The value v of a field of `bits` bits scaled to 0..255, rounded.
inline unsigned Scaled(unsigned v, int bits) { return unsigned(std::lround(v * 255.0 / double((1u << bits) - 1))); }

struct Decoded {
    bool probed = false, decoded = false;
    int width = 0, height = 0, begins = 0;
    Image image;
};

// The reader's probe and decode of the file, at its own size.
inline Decoded Read(const host::gui::PictureReader& reader, const host::gui::PictureFile& file) {
    Decoded d;
    host::gui::PictureInfo info;
    d.probed = reader.Probe(file, &info);
    if (!d.probed) return d;
    d.width = info.width;
    d.height = info.height;
    reader_test::CaptureSink sink(info.width, info.height, false);
    d.decoded = reader.Decode(file, info.width, info.height, sink) && sink.Complete();
    d.begins = sink.begins;
    d.image = sink.image;
    return d;
}

// Where two pictures of one size first differ, for the failure message.
inline std::string FirstDifference(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return "the sizes differ";
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (a.At(x, y)[c] != b.At(x, y)[c])
                    return "at (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) +
                           ": " + std::to_string(a.At(x, y)[c]) + " against " + std::to_string(b.At(x, y)[c]);
    return "none";
}

}  // namespace raster_check
