// Reading what a picture file's header says, without decoding pixels.
#pragma once

#include "datatypes.h"
#include "picture_stream.h"

namespace host::gui {

// The BMHD chunk of an IFF ILBM (or PBM) file. False when the file is no
// such file or has no complete BMHD chunk.
bool ReadIlbmHeader(const PictureFile& file, BitMapHeader* bmh);

}  // namespace host::gui
