// IFF ILBM, the home platform's own picture format, read by a reader of our
// own (no library that Debian packages reads all its kinds).
//
//   ilbm::Input in(file);                 // a PictureFile
//   ilbm::Format format;
//   if (ilbm::ReadFormat(in, &format))
//       ok = ilbm::DecodeRows(in, format, sink);   // a RowSink, at the picture's size
//   or ok = ilbm::Decode(in, format, 160, 125, 1, [](int y, const uint8_t* rgb) { ... });
//
// Kinds: FORM ILBM with 1 to 8 bit planes (a colour map), extra half-brite
// (6 planes, the upper 32 colours half as bright as the lower), HAM6 and HAM8
// (hold-and-modify), 24-bit and 32-bit deep (8 planes per red, green, blue and
// alpha), direct colour with the bits per gun from a DCOL chunk; FORM PBM,
// one byte a pixel. Uncompressed or ByteRun1. A mask plane (masking 1) and a
// transparent colour (masking 2) show black, as does alpha, laid over black.
// Colour maps that change from line to line, for pictures with a colour map
// and HAM: SHAM and CTBL (16 registers of 12 bits for every line; SHAM of a
// laced picture for every second one) and PCHG without compression (changes
// of some registers at some lines, 12 or 32 bits a colour, in force until
// changed again).
//
// The pixels are decoded a row at a time and stretched to the wanted size
// as they come (row_scaler.h), so memory grows with the width of the
// picture, never with its area. A BODY that ends before the last row is
// whole, or whose ByteRun1 stream breaks off, fails the whole decode: the
// caller never gets rows the file did not fill. So does a PCHG chunk that is
// short, compressed or of no known kind of change; a SHAM or CTBL chunk that
// ends early leaves the lines below with the last colours it gave.
#pragma once

#include <cstdint>
#include <functional>

#include "datatypes.h"
#include "picture_stream.h"

namespace host::gui::ilbm {

// Every byte that the reader looks at comes through Input::Take, which
// fails rather than hand out bytes the file lacks. A copy is another cursor
// on the same file.
using Input = FileCursor;

struct Rgb {
    uint8_t r, g, b;
};

// What the chunks in front of the BODY say.
struct Format {
    BitMapHeader bmh{};
    bool chunky = false;  // FORM PBM: one byte a pixel, rows padded to even
    bool hasCamg = false;
    uint32_t camg = 0;    // the display mode: HAM, extra half-brite
    bool hasDcol = false;
    uint8_t dcol[3] = {};  // direct colour: bits of red, green and blue
    int colours = 0;       // CMAP entries (up to 256)
    Rgb cmap[256] = {};
    // The first chunk that changes the colour map from line to line.
    enum class LineMap { None, Sham, Ctbl, Pchg } lineMap = LineMap::None;
    uint64_t lineMapAt = 0;  // file offset of its data
    uint32_t lineMapSize = 0;
    bool hasBody = false;
    uint64_t body = 0;      // file offset of the BODY's data
    uint32_t bodySize = 0;  // as its chunk header says
};

// Reads a FORM ILBM or FORM PBM up to its BODY. False when the file is no
// such form or has no whole BMHD chunk in front of the BODY.
bool ReadFormat(Input& in, Format* format);

// Decodes the BODY and hands the picture, stretched to width x height (each
// at least 1), to `row` a row at a time, top to bottom, 3 bytes a pixel.
// quality as the row scaler takes it (0 nearest neighbour, 1 area average
// and bilinear, 2 and above Lanczos in linear light). False when the
// picture is of a kind this reader does not know or its BODY or PCHG chunk
// is short or broken; rows handed out before that are then no picture. Needs a few
// rows of the source and of the destination, a few MiB at the most.
bool Decode(Input& in, const Format& format, int width, int height, uint32_t quality,
            const std::function<void(int y, const uint8_t* rgb)>& row);

// The same at the picture's own size, into a sink (which may stop it): false
// also when the sink does not begin or is cancelled.
bool DecodeRows(Input& in, const Format& format, RowSink& sink);

}  // namespace host::gui::ilbm
