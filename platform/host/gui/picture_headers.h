// Reading what a picture file's header says, without decoding pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "datatypes.h"

namespace host::gui {

// The BMHD chunk of an IFF ILBM (or PBM) file. False when the file is no
// such file or has no complete BMHD chunk.
bool ReadIlbmHeader(const std::string& path, BitMapHeader* bmh);
bool ReadIlbmHeader(std::FILE* file, BitMapHeader* bmh);

// What decoding a JPEG file costs beyond its output: a progressive JPEG
// keeps the coefficients of the whole picture, at full size, while it is
// read. 0 for a baseline JPEG or when the header cannot be read.
size_t JpegCoefficientBytes(const std::string& path);
// The same for the first bytes of a file (1 MiB is enough).
size_t JpegCoefficientBytes(const unsigned char* data, size_t size);

}  // namespace host::gui
