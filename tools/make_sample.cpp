// Puts an EXIF block of our own into a JPEG file: the block goes in an APP1
// segment right after SOI, and every APPn segment the encoder wrote is
// dropped, so the file has the layout SOI, APP1, ... that Vintrel reads.
// The pixel dimensions in the block are taken from the file's frame header.
//
//   make_sample IN.jpg OUT.jpg
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "exif.h"
#include "exif_fixture.h"

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "make_sample: %s\n", what);
    return 1;
}

bool is_sof(int m) {  // frame headers: C0-CF except DHT (C4), JPG (C8), DAC (CC)
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

std::string exif_block(unsigned width, unsigned height) {
    using namespace fixture;
    Tiff t(exif::Big);  // the home platform's own byte order
    t.ascii(IFD0, 0x010F, "Kamerawerk")
        .ascii(IFD0, 0x0110, "Kamerawerk KW-20")
        .shorts(IFD0, 0x0112, {1})
        .rationals(IFD0, 0x011A, {{72, 1}})  // XResolution
        .rationals(IFD0, 0x011B, {{72, 1}})  // YResolution
        .shorts(IFD0, 0x0128, {2})           // ResolutionUnit: inch
        .ascii(IFD0, 0x0131, "make_sample")
        .ascii(IFD0, 0x0132, "2025:11:30 14:25:36")
        .ascii(IFD0, 0x8298, "Beispielbild, frei verwendbar")
        .rationals(EXIF, 0x829A, {{1, 250}})
        .rationals(EXIF, 0x829D, {{56, 10}})
        .shorts(EXIF, 0x8827, {200})
        .entry(EXIF, 0x9000, UNDEFINED, 4, "0230")  // ExifVersion
        .ascii(EXIF, 0x9003, "2025:11:30 14:25:36")
        .ascii(EXIF, 0x9004, "2025:11:30 14:25:36")
        .srational(EXIF, 0x9204, -1, 3)
        .shorts(EXIF, 0x9207, {5})
        .shorts(EXIF, 0x9209, {0})
        .rationals(EXIF, 0x920A, {{35, 1}})
        .entry(EXIF, 0xA000, UNDEFINED, 4, "0100")  // FlashpixVersion
        .shorts(EXIF, 0xA001, {1})                 // ColorSpace: sRGB
        .longs(EXIF, 0xA002, {width})
        .longs(EXIF, 0xA003, {height})
        .entry(GPS, 0, BYTE, 4, bytes({2, 3, 0, 0}))
        .ascii(GPS, 1, "N")
        .rationals(GPS, 2, {{52, 1}, {31, 1}, {12, 1}})
        .ascii(GPS, 3, "E")
        .rationals(GPS, 4, {{13, 1}, {24, 1}, {36, 1}})
        .byte(GPS, 5, 0)
        .rationals(GPS, 6, {{34, 1}});
    return t.exif_block();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: make_sample IN.jpg OUT.jpg");
    std::ifstream in(argv[1], std::ios::binary);
    if (exif::read_marker(in) != 0xD8) return fail("input is not a JPEG file");

    // Walk the segments before the scan: drop APPn, keep the rest, and find
    // the frame header for the size.
    std::string kept;
    unsigned width = 0, height = 0;
    for (;;) {
        const int marker = exif::read_marker(in);
        if (marker == 0xDA) break;  // start of scan: the rest is copied as is
        const long len = exif::read_segment_length(in);
        if (marker < 0 || len < 0) return fail("segment structure broken");
        std::string body(len < 2 ? 0 : static_cast<std::size_t>(len - 2), '\0');
        if (len < 2 || !in.read(&body[0], static_cast<std::streamsize>(body.size())))
            return fail("segment length broken");
        if (is_sof(marker)) {  // precision, height, width, ...
            if (body.size() < 5) return fail("segment length broken");
            const auto* p = reinterpret_cast<const unsigned char*>(body.data());
            height = exif::to_uint16(p + 1, exif::Big);
            width = exif::to_uint16(p + 3, exif::Big);
        }
        if (!(marker >= 0xE0 && marker <= 0xEF)) kept += fixture::segment(marker, body);
    }
    if (width == 0 || height == 0) return fail("no frame header before the scan");
    const std::string scan = "\xFF\xDA" + std::string(std::istreambuf_iterator<char>(in), {});

    const std::string block = exif_block(width, height);
    exif::Info check;  // our own decoder must read back what we wrote
    if (check.parse(block) != 1 || check.PixelXDimension != width) return fail("block does not decode");

    std::ofstream out(argv[2], std::ios::binary);
    out << fixture::soi() << fixture::segment(0xE1, block) << kept << scan;
    if (!out) return fail("cannot write the output");
    std::printf("%s: %ux%u, EXIF block of %zu bytes\n", argv[2], width, height, block.size());
    return 0;
}
