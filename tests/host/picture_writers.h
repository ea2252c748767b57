// Writes small pictures of four coloured quadrants in every format the
// viewer reads, so that the host tests need no sample files.
#pragma once

#include <string>

namespace pictures {

// The quadrants: red top left, green top right, blue bottom left, white
// bottom right.
struct Rgb {
    unsigned char r, g, b;
};
Rgb Quadrant(int x, int y, int w, int h);

// Writes a w x h quadrant picture as `format` ("jpeg", "png", "gif", "bmp",
// "tiff", "pnm", "tga", "ico", "xpm", "webp", "ilbm") to path; false if it
// could not be written.
bool Write(const std::string& format, const std::string& path, int w, int h);

}  // namespace pictures
