// The ILBM header.
#include "picture_headers.h"

#include "ilbm_reader.h"

namespace host::gui {

bool ReadIlbmHeader(const PictureFile& file, BitMapHeader* bmh) {
    // The same walk over the chunks as at layout, so that the two agree on
    // what the picture is.
    ilbm::Input in(file);
    ilbm::Format format;
    if (!ilbm::ReadFormat(in, &format)) return false;
    *bmh = format.bmh;
    return true;
}

}  // namespace host::gui
