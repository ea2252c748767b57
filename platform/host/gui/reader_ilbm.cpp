// IFF ILBM (and its one-byte-a-pixel kin, PBM), the home platform's own
// picture format, read by our own reader (ilbm_reader.h), which walks the
// chunks in front of the BODY for the header and then decodes the BODY a
// row at a time, at the picture's own size: what it holds grows with the
// width, never with the area.
#include <cstring>

#include "ilbm_reader.h"
#include "picture_stream.h"

namespace host::gui {

namespace {

bool Sniff(const uint8_t* head, size_t n) {
    if (n < 12 || std::memcmp(head, "FORM", 4) != 0 ||
        (std::memcmp(head + 8, "ILBM", 4) != 0 && std::memcmp(head + 8, "PBM ", 4) != 0))
        return false;
    // A header that says the picture has no size is still a header: the
    // viewer's own logic is told that size and says why it shows nothing.
    // The table's probes refuse a size of 0, so such a file (whose BMHD is
    // its first chunk, as writers put it) is left to the datatype's ILBM
    // header read, which hands it over.
    const bool noSize = n >= 24 && std::memcmp(head + 12, "BMHD", 4) == 0 &&
                        ((head[20] == 0 && head[21] == 0) || (head[22] == 0 && head[23] == 0));
    return !noSize;
}

bool Probe(const PictureFile& file, PictureInfo* info) {
    ilbm::Input in(file);
    ilbm::Format format;
    if (!ilbm::ReadFormat(in, &format) || format.bmh.bmh_Width == 0 || format.bmh.bmh_Height == 0) return false;
    info->width = format.bmh.bmh_Width;
    info->height = format.bmh.bmh_Height;
    info->orientation = 1;
    return true;
}

bool Decode(const PictureFile& file, int, int, RowSink& sink) {
    ilbm::Input in(file);
    ilbm::Format format;
    return ilbm::ReadFormat(in, &format) && ilbm::DecodeRows(in, format, sink);
}

}  // namespace

const PictureReader kIlbmReader{"ilbm", Sniff, Probe, Decode};

}  // namespace host::gui
