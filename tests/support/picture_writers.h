// Writes pictures for the tests, the fuzz seeds and the benchmarks, so that
// none of them needs a sample file: small pictures of four coloured
// quadrants in every format the viewer reads, every kind of IFF ILBM, and
// the pictures that the readers find hard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The kinds of IFF ILBM, each a w x h quadrant picture (w and h at least 4).
struct Ilbm {
    enum Kind {
        Planes,        // `planes` bit planes and a CMAP; index bits above the
                       // lowest two vary along the row, the CMAP repeats the four colours
        HalfBrite,     // 6 planes, 32 colours; the bottom right quadrant takes
                       // the half-bright copy of white: grey 127
        Ham6,          // hold-and-modify: the top half set from the CMAP (red,
        Ham8,          // green), the bottom half modified from black, so blue
                       // and white show 0xF0 (HAM6) or 0xFC (HAM8) a gun
        Deep24,        // 8 planes each of red, green, blue
        Deep32,        // and alpha: 128 in the bottom right quadrant, else 255
        DirectColour,  // DCOL with 5, 6 and 5 bits
        Chunky,        // FORM PBM: a byte a pixel, rows padded to even
        // Colour maps that change from line to line, of `planes` planes (6:
        // HAM6). The lowest index bit says left or right, the others vary
        // along the row (for SHAM and CTBL within registers 0 to 15); the
        // registers of the top lines are red and green by that bit, of the
        // bottom lines blue and white. HAM6 sets every pixel from a
        // register and modifies blue once, to the value it has.
        Sham,          // the lines' registers from a SHAM chunk; the colour map is black
        Ctbl,          // from a CTBL chunk
        PchgSmall,     // the colour map is the top one, a PCHG chunk of 12-bit
        PchgBig,       // or 32-bit changes (up to 8 planes) changes it at the middle line
    } kind = Planes;
    int planes = 2;          // Planes and Chunky: 1 to 8
    bool packed = false;     // ByteRun1
    int masking = 0;         // 1: a mask plane hides the left half; 2: colour 3 (white) is transparent
    int cmapBytes = -1;      // -1: every colour the planes reach; else a short CMAP of that many bytes
    bool fourBitCmap = false;  // CMAP guns written as their top nibble, without the BMHD flag that says 8 bits
    int bodyShortBy = 0;     // the BODY chunk lacks its last bytes, and another chunk follows it
    bool laced = false;      // CAMG says interlaced: SHAM has registers for every second line
    int lineMapBytes = -1;   // -1: the whole SHAM, CTBL or PCHG chunk; else only its first that many bytes
    int pchgCompression = 0;
    bool halfBrite = false;  // of 6 planes: extra half-brite, not HAM6; the bottom right quadrant half-bright
    bool pchgAbove = false;  // the PCHG starts above the picture, sets the top colours there; the colour map is black
};
std::string IlbmFile(const Ilbm& kind, int w, int h);

// Pictures that the readers find hard: interlaced and very large PNGs,
// GIFs whose frames do not fill their screen, lossless and animated WebPs,
// big and sparse TIFFs. Written in a few bytes or by streaming.

// A PNG of the four quadrants (above), 8-bit RGB, with Adam7
// interlacing if asked for.
bool WritePngQuadrants(const std::string& path, int w, int h, bool interlaced);

// A w x h RGBA PNG of one opaque colour, written row by row: it can be far
// larger than the memory the test has.
bool WritePngFilled(const std::string& path, int w, int h, Rgb colour);

// A GIF whose logical screen is screenW x screenH, with one frame after the
// other, each of one colour at its own place.
struct GifFrame {
    int left, top, w, h;
    Rgb colour;
};
bool WriteGif(const std::string& path, int screenW, int screenH, const std::vector<GifFrame>& frames);

// A lossless WebP of the four quadrants.
bool WriteWebpLossless(const std::string& path, int w, int h);

// An animated WebP: one lossy frame of each colour, each covering the canvas.
bool WriteWebpAnimation(const std::string& path, int w, int h, const std::vector<Rgb>& frames);

// A w x h RGB TIFF of one colour, LZW-compressed in strips of 16 rows.
bool WriteTiffFilled(const std::string& path, int w, int h, Rgb colour);

// A 1000 x 1000 grey TIFF whose file is `bytes` long: its strip lies at the
// end, and the rest of the file is a hole that takes no disk space.
bool WriteSparseTiff(const std::string& path, long bytes);

// Phones' formats, written with their libraries' encoders: a w x h
// quadrant picture (w and h even, for the chroma planes), at a quality
// that keeps the colours within a few steps.
struct PhonePicture {
    // HEIF: the orientation (as EXIF numbers it) the file's irot and imir
    // boxes give the stored picture, for it to be shown that way.
    int orientation = 1;
    // AVIF: the irot angle (quarter turns anti-clockwise) and the imir mode
    // (0: top and bottom exchanged, 1: left and right), -1 for none.
    int irot = -1, imir = -1;
    // A grid of cols x rows cells, 1 x 1 for none (AVIF: each at least
    // 64 x 64; HEIF: of no more than 100 tiles, and without the orientation
    // and the EXIF block).
    int cols = 1, rows = 1;
    // The bottom right quadrant half transparent (alpha 128).
    bool alpha = false;
    // HEIF: an EXIF block that gives this orientation (0: none).
    int exifOrientation = 0;
    // Noise instead of the quadrants, coded at the best quality: a file of
    // about 1.5 (HEIF) or 3 (AVIF) bytes a pixel, as a phone's photo.
    bool noise = false;
};
// HEIF with HEVC (libheif's x265 encoder). A size that HEVC does not code
// as it is (odd) becomes a grid of one tile, cropped, as libheif writes it.
bool WriteHeif(const std::string& path, int w, int h, const PhonePicture& picture = {});
// AVIF with AV1 (libavif's encoder).
bool WriteAvif(const std::string& path, int w, int h, const PhonePicture& picture = {});

// Sets the size in every ispe box of an ISO media file (HEIF, AVIF) to
// w x h, leaving everything else as it is: a header that lies about a
// picture's size. False when the file has no ispe box.
bool SetIspe(const std::string& path, uint32_t w, uint32_t h);

// Makes the grid of a HEIF file that WriteHeif wrote at an odd size (a grid
// of one tile, cropped to fromW x fromH) say that it is w x h: its tile
// then sits in the corner of a picture of that size, which libheif fills,
// whole, however big. False when the file has no such grid.
bool SetHeifGridSize(const std::string& path, int fromW, int fromH, uint16_t w, uint16_t h);

// Cuts the file down to `bytes` bytes, or to half its size when bytes < 0.
bool Cut(const std::string& path, long bytes);

}  // namespace pictures
