// Writes the seed corpus of the picture fuzz targets: small ILBM files of
// every kind the reader knows, whole and cut, and small pictures of the
// formats whose headers the probe reads.
//   make_picture_seeds DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "picture_writers.h"

using pictures::Ilbm;

// DIR must already exist, since ofstream creates files but not directories. The exit status is 2
// for a wrong argument count and 1 when a picture cannot be written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_picture_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The values of a kind go by position, so an entry that sets a late one must spell out those
    // before it: pchg-cut passes eight values to reach its ninth, 40. The name becomes the file
    // name, so of two equal names the later would overwrite the earlier.
    const struct {
        const char* name;
        Ilbm kind;
    } kinds[] = {
        {"planes1", {Ilbm::Planes, 1}},
        {"planes5-packed", {Ilbm::Planes, 5, true}},
        {"planes8", {Ilbm::Planes, 8}},
        {"halfbrite", {Ilbm::HalfBrite}},
        {"ham6", {Ilbm::Ham6}},
        {"ham8-packed", {Ilbm::Ham8, 0, true}},
        {"deep24-packed", {Ilbm::Deep24, 0, true}},
        {"deep32", {Ilbm::Deep32}},
        {"dcol-packed", {Ilbm::DirectColour, 0, true}},
        {"pbm", {Ilbm::Chunky, 8}},
        {"pbm-packed", {Ilbm::Chunky, 8, true}},
        {"mask-packed", {Ilbm::Planes, 3, true, 1}},
        {"transparent", {Ilbm::Planes, 2, false, 2}},
        {"short-cmap", {Ilbm::Planes, 2, false, 0, 10}},
        {"short-body", {Ilbm::Planes, 2, true, 0, -1, false, 5}},
        {"sham", {Ilbm::Sham, 4}},
        {"sham-ham6-packed", {Ilbm::Sham, 6, true}},
        {"sham-laced", {Ilbm::Sham, 5, false, 0, -1, false, 0, true}},
        {"ctbl", {Ilbm::Ctbl, 5}},
        {"pchg-small", {Ilbm::PchgSmall, 5}},
        {"pchg-small-ham6", {Ilbm::PchgSmall, 6, true}},
        {"pchg-big", {Ilbm::PchgBig, 8, true}},
        {"pchg-cut", {Ilbm::PchgBig, 4, false, 0, -1, false, 0, false, 40}},
        {"pchg-halfbrite", {Ilbm::PchgSmall, 6, false, 0, -1, false, 0, false, -1, 0, true}},
        {"pchg-above", {Ilbm::PchgSmall, 5, false, 0, -1, false, 0, false, -1, 0, false, true}},
    };
    for (const auto& k : kinds) {
        const std::string file = pictures::IlbmFile(k.kind, 13, 7);
        std::ofstream(dir + "/" + k.name + ".iff", std::ios::binary) << file;
        // The product is taken before the division, so a file of 100 bytes is cut to 66; 2 / 3 on
        // its own would be 0 in integers.
        std::ofstream(dir + "/" + k.name + "-cut.iff", std::ios::binary) << file.substr(0, file.size() * 2 / 3);
    }
    for (const char* format : {"jpeg", "png", "gif", "bmp", "pnm", "webp", "tiff"}) {
        // The format string is also the extension, as in q.jpeg. The first failure ends the run
        // and leaves the files written so far.
        if (!pictures::Write(format, dir + "/q." + format, 9, 5)) {
            std::fprintf(stderr, "make_picture_seeds: cannot write %s\n", format);
            return 1;
        }
    }
    // The head of a progressive JPEG: SOI and a SOF2 frame of 3 components.
    const std::string sof2("\xFF\xD8\xFF\xC2\x00\x11\x08\x01\x00\x01\x40\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 21);
    // The explicit length of 21 keeps the zero bytes: the fifth byte is one, and a plain C string
    // would end after four.
    std::ofstream(dir + "/progressive.jpg", std::ios::binary) << sof2;
    return 0;
}
