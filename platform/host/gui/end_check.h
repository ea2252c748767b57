// The end check of the picture files that go to gdk-pixbuf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::gui {

// Follows a picture file's bytes as they are read and tells whether the file
// holds all the data that its own structure announces. Some loaders take a
// file that ends early without complaint and leave the rest of the picture
// as it was allocated; for their formats this says what the loader does not:
// a BMP, a binary PNM, an ANI or WebP (RIFF), an ICO and an ICNS must have
// the size that their headers give; an ASCII PNM every sample its header
// asks for. Formats whose loaders report a short file themselves pass as
// complete.
class EndCheck {
public:
    // `format`: gdk-pixbuf's name of the file's format ("bmp", "ico"...).
    explicit EndCheck(const std::string& format);
    void Feed(const unsigned char* data, size_t n);
    bool Complete() const;

private:
    enum class Kind { None, Bmp, Riff, Pnm, Ico, Icns };
    bool ParseHeader();  // false while it is not whole
    void CountSamples(const unsigned char* data, size_t n);

    Kind kind_;
    uint64_t fed_ = 0;
    bool broken_ = false;  // the structure cannot be followed: the loader judges
    // The first bytes until the header is known, then the size the file
    // must have (binary) or the samples still wanted (ASCII).
    std::string head_;
    bool headerKnown_ = false;
    uint64_t need_ = 0;
    bool ascii_ = false, bits_ = false;
    uint64_t samples_ = 0;
    bool inNumber_ = false, inComment_ = false;
};

}  // namespace host::gui
