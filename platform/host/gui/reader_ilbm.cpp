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
    return n >= 12 && std::memcmp(head, "FORM", 4) == 0 &&
           (std::memcmp(head + 8, "ILBM", 4) == 0 || std::memcmp(head + 8, "PBM ", 4) == 0);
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
