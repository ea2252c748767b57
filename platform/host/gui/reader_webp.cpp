// Not yet read here: the file goes to gdk-pixbuf.
#include "picture_stream.h"

namespace host::gui {

namespace {

bool Sniff(const uint8_t*, size_t) { return false; }
bool Probe(const PictureFile&, PictureInfo*) { return false; }
bool Decode(const PictureFile&, int, int, RowSink&) { return false; }

}  // namespace

const PictureReader kWebpReader{"webp", Sniff, Probe, Decode};

}  // namespace host::gui
