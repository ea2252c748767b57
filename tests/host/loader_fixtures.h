// Pictures that the readers find hard: interlaced and very large
// PNGs, GIFs whose frames do not fill their screen, lossless and animated
// WebPs. Written by the tests themselves, in a few bytes or by streaming, so
// that no sample file is needed.
#pragma once

#include <string>
#include <vector>

#include "picture_writers.h"

namespace fixtures {

// A PNG of the four quadrants (picture_writers.h), 8-bit RGB, with Adam7
// interlacing if asked for.
bool WritePngQuadrants(const std::string& path, int w, int h, bool interlaced);

// A w x h RGBA PNG of one opaque colour, written row by row: it can be far
// larger than the memory the test has.
bool WritePngFilled(const std::string& path, int w, int h, pictures::Rgb colour);

// A GIF whose logical screen is screenW x screenH, with one frame after the
// other, each of one colour at its own place.
struct GifFrame {
    int left, top, w, h;
    pictures::Rgb colour;
};
bool WriteGif(const std::string& path, int screenW, int screenH, const std::vector<GifFrame>& frames);

// A lossless WebP of the four quadrants.
bool WriteWebpLossless(const std::string& path, int w, int h);

// An animated WebP: one lossy frame of each colour, each covering the canvas.
bool WriteWebpAnimation(const std::string& path, int w, int h, const std::vector<pictures::Rgb>& frames);

// A w x h RGB TIFF of one colour, LZW-compressed in strips of 16 rows.
bool WriteTiffFilled(const std::string& path, int w, int h, pictures::Rgb colour);

// A 1000 x 1000 grey TIFF whose file is `bytes` long: its strip lies at the
// end, and the rest of the file is a hole that takes no disk space.
bool WriteSparseTiff(const std::string& path, long bytes);

// Cuts the file down to `bytes` bytes, or to half its size when bytes < 0.
bool Cut(const std::string& path, long bytes);

}  // namespace fixtures
