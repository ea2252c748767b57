// Writes the seed corpus of the picture fuzz targets: small ILBM files of
// every kind the reader knows, whole and cut, small pictures of the
// formats whose headers the probe reads, and HEIF and AVIF ones for the
// streaming readers.
//   make_picture_seeds DIR
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "picture_writers.h"

using pictures::Ilbm;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_picture_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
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
        std::ofstream(dir + "/" + k.name + "-cut.iff", std::ios::binary) << file.substr(0, file.size() * 2 / 3);
    }
    for (const char* format : {"jpeg", "png", "gif", "bmp", "pnm", "webp", "tiff"}) {
        if (!pictures::Write(format, dir + "/q." + format, 9, 5)) {
            std::fprintf(stderr, "make_picture_seeds: cannot write %s\n", format);
            return 1;
        }
    }
    // Phones' formats: plain, with alpha, turned, and as grids (an odd
    // HEIF is a grid of one tile; of 2 x 2 tiles; AVIF of 2 x 2 cells),
    // whole and cut.
    pictures::PhonePicture alpha, turned, mirrored, grid;
    alpha.alpha = true;
    turned.orientation = 6;
    mirrored.irot = 1;
    mirrored.imir = 0;
    grid.cols = grid.rows = 2;
    const struct {
        const char* name;
        bool heif;
        int w, h;
        pictures::PhonePicture picture;
    } phones[] = {
        {"q.heic", true, 16, 8, {}},
        {"alpha.heic", true, 16, 8, alpha},
        {"turned.heic", true, 16, 8, turned},
        {"grid1.heic", true, 15, 9, {}},
        {"grid.heic", true, 32, 16, grid},
        {"q.avif", false, 16, 8, {}},
        {"alpha.avif", false, 16, 8, alpha},
        {"turned.avif", false, 16, 8, mirrored},
        {"grid.avif", false, 128, 128, grid},
    };
    for (const auto& p : phones) {
        const std::string path = dir + "/" + p.name;
        if (!(p.heif ? pictures::WriteHeif(path, p.w, p.h, p.picture) : pictures::WriteAvif(path, p.w, p.h, p.picture))) {
            std::fprintf(stderr, "make_picture_seeds: cannot write %s\n", p.name);
            return 1;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(path + "-cut", std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    }
    // The head of a progressive JPEG: SOI and a SOF2 frame of 3 components.
    const std::string sof2("\xFF\xD8\xFF\xC2\x00\x11\x08\x01\x00\x01\x40\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 21);
    std::ofstream(dir + "/progressive.jpg", std::ios::binary) << sof2;
    return 0;
}
