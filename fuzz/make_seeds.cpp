// Writes a small seed corpus for the decoder's fuzz targets: EXIF blocks of
// both byte orders, JPEG heads of the accepted and refused layouts, and the
// other kinds of photo file that hold a block.
//   make_seeds DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "exif.h"
#include "exif_fixture.h"

using namespace fixture;

// Builds one record spread over three directories, the same values in either byte order. The
// references S and W make both coordinates negative: 48 + 30/60 + 36/3600 = 48.51 stands for
// -48.51. The pixel dimensions are stored as a long and a short, so both integer types come up.
static fixture::Tiff rich(exif::Endian e) {
    fixture::Tiff t(e);
    t.ascii(IFD0, 0x010F, "Kamerawerk").ascii(IFD0, 0x0110, "KW-100").shorts(IFD0, 0x0112, {6})
        .shorts(IFD0, 0x0102, {8, 8, 8}).ascii(IFD0, 0x0132, "2025:11:30 10:00:00")
        .rationals(EXIF, 0x829A, {{1, 250}}).rationals(EXIF, 0x829D, {{28, 10}})
        .shorts(EXIF, 0x8827, {400}).ascii(EXIF, 0x9003, "2025:11:29 14:15:16")
        .srational(EXIF, 0x9204, -1, 3).longs(EXIF, 0xA002, {320}).shorts(EXIF, 0xA003, {240})
        .ascii(GPS, 1, "S").rationals(GPS, 2, {{48, 1}, {30, 1}, {36, 1}}).ascii(GPS, 3, "W")
        .rationals(GPS, 4, {{11, 1}, {15, 1}, {0, 1}}).byte(GPS, 5, 1).rationals(GPS, 6, {{100, 1}});
    return t;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    };
    const std::string little = rich(exif::Little).exif_block();
    const std::string big = rich(exif::Big).exif_block();
    put("block_little", little);
    put("block_big", big);
    fixture::Tiff small(exif::Big);
    // With its terminator this is two bytes, which TIFF keeps in the entry itself and not behind
    // an offset.
    small.ascii(IFD0, 0x010F, "K");
    put("block_minimal", small.exif_block());
    put("jpeg_app1", soi() + segment(0xE1, big) + eoi());
    put("jpeg_app0_app1", soi() + jfif_app0() + segment(0xE1, little) + eoi());
    put("jpeg_app2_app1", soi() + segment(0xE2, "ICC") + segment(0xE1, little));
    // The count of 33 takes in the zero byte after the namespace name, where the string would
    // otherwise end.
    put("jpeg_xmp", soi() + segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33)));
    // A segment's length counts its own two bytes, so 2 announces an empty payload.
    put("jpeg_short_app1", soi() + segment_with_length(0xE1, 2, ""));

    const std::string tiff_le = rich(exif::Little).tiff(), tiff_be = rich(exif::Big).tiff();
    put("tiff_little", tiff_le);
    put("tiff_big", tiff_be);
    fixture::Tiff wide = rich(exif::Little);  // values behind the first 64 KiB: sought out
    // 70000 bytes are more than the 16-bit length of an APP1 segment can state, so this record is
    // written as a bare TIFF only.
    wide.ascii(IFD0, 0x0131, std::string(70000, 's'));
    put("tiff_far_values", wide.tiff());
    put("orf", with_magic(tiff_le, 'R', 'O'));
    put("rw2", with_magic(tiff_le, 0x55, 0));
    put("heic_mdat", heif(tiff_be));
    put("heic_idat", heif(tiff_le, Heif::InIdat));
    put("avif", heif(tiff_be, Heif::InMdat, "avif"));
    // The date and width go into IFD0 here, not EXIF as in rich(), because the CR3 gets its EXIF
    // directory as a TIFF of its own, next to the one with the maker.
    fixture::Tiff exif_ifd(exif::Big);
    exif_ifd.ascii(IFD0, 0x9003, "2025:11:29 14:15:16").longs(IFD0, 0xA002, {320});
    put("cr3", cr3(small.tiff(), exif_ifd.tiff()));
    put("raf", raf(soi() + segment(0xE1, big) + eoi()));
    put("png", png(tiff_be));
    put("webp", webp(tiff_le));
    put("jxl", jxl(tiff_be));
    return 0;
}
