// gdk-pixbuf as the last record of the reader table: whatever installed
// loader recognises a file that none of our own readers knows. Such a loader
// tells a picture's size only as it decodes it (some only when the file is
// closed), so its probe decodes the whole file, once; the rows the decode
// then wants come from that same picture, with the orientation its loader
// read. It runs only in the decode process, under that process's limits.
#pragma once

#include <string>

#include "picture_stream.h"

namespace host::gui {

extern const PictureReader kPixbufReader;

// The file's name, as the user gave it: some loaders are chosen by it (XBM
// says little in its bytes).
void SetPixbufName(const std::string& name);

// The reader for the file from the whole table: our readers in their order,
// then gdk-pixbuf. Null only for an empty or unreadable file.
const PictureReader* FindAnyReader(const PictureFile& file);

// A reader the tests put before all others (null: none), before the decode
// service starts.
void SetFirstReader(const PictureReader* reader);

}  // namespace host::gui
