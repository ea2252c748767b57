// What the tests of the BMP and TGA readers share: the picture a fixture
// must show, given pixel by pixel, and a reader's decode of a file at its
// own size, so that the two compare exactly.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "reader_harness.h"
#include "run_program.h"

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

// ImageMagick's reading of the file, oriented as its header says and laid
// over black; false when convert refuses it.
inline bool MagickReads(const std::string& path, Image* im) {
    const e2e::Result r =
        e2e::Run("convert", {path, "-auto-orient", "-background", "black", "-flatten", "-depth", "8", "ppm:-"});
    if (r.code != 0) return false;
    // The header's fields, past comments (where a TGA's image ID goes).
    std::istringstream in(r.out);
    const auto field = [&in] {
        std::string token;
        while (in >> token && token[0] == '#') std::getline(in, token);
        return token;
    };
    const std::string magic = field();
    im->width = std::atoi(field().c_str());
    im->height = std::atoi(field().c_str());
    const int max = std::atoi(field().c_str());
    in.get();
    if (magic != "P6" || max != 255 || im->width < 1 || im->height < 1) return false;
    im->rgb.resize(size_t(im->width) * size_t(im->height) * 3);
    return bool(in.read(reinterpret_cast<char*>(im->rgb.data()), std::streamsize(im->rgb.size())));
}

}  // namespace raster_check
