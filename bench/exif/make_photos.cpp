// Writes the large photo files of the container benchmark, with the tests'
// fixture writer:
//   make_photos DIR
// DIR/raw.dng: a 25 MB RAW of TIFF's form as cameras lay it out, IFD0, the
//   Exif IFD and their values at the head, the picture data behind;
// DIR/photo.heic: a 5 MB HEIC, its meta box at the head and the Exif item at
//   the end of its mdat, behind the coded picture.
#include <cstdio>
#include <fstream>
#include <string>

#include "exif_fixture.h"

using namespace fixture;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    constexpr std::uint32_t kRaw = 25u << 20, kHeic = 5u << 20, kData = 0x10000;

    Tiff raw(exif::Little);
    raw.ascii(IFD0, 0x010F, "Kamerawerk").ascii(IFD0, 0x0110, "KW 100 RAW").shorts(IFD0, 0x0112, {1})
        .longs(IFD0, 0x0100, {6000}).longs(IFD0, 0x0101, {4000}).shorts(IFD0, 0x0102, {16})
        .shorts(IFD0, 0x0103, {1}).shorts(IFD0, 0x0106, {32803}).longs(IFD0, 0x0111, {kData})
        .shorts(IFD0, 0x0115, {1}).longs(IFD0, 0x0116, {4000}).longs(IFD0, 0x0117, {kRaw - kData})
        .entry(IFD0, 0xC612, BYTE, 4, bytes({1, 4, 0, 0}))  // DNGVersion
        .ascii(IFD0, 0x0131, "Bench 1.0").ascii(IFD0, 0x0132, "2025:11:29 14:03:07")
        .rationals(EXIF, 0x829A, {{1, 250}}).rationals(EXIF, 0x829D, {{28, 10}}).shorts(EXIF, 0x8827, {400})
        .ascii(EXIF, 0x9003, "2025:11:29 14:03:07").ascii(EXIF, 0x9004, "2025:11:29 14:03:07")
        .rationals(EXIF, 0x920A, {{50, 1}}).longs(EXIF, 0xA002, {6000}).longs(EXIF, 0xA003, {4000});
    std::string file = raw.tiff();
    file.resize(kData, '\0');
    for (std::uint32_t i = kData; i < kRaw; ++i) file.push_back(static_cast<char>(i * 2654435761u >> 24));
    std::ofstream(dir + "/raw.dng", std::ios::binary) << file;

    // The HEIC fixture's picture bytes grown to fill the file: the Exif item
    // moves to the end, its offset in iloc with it.
    const std::string small = heif(raw.tiff());
    const std::string item = small.substr(small.size() - raw.tiff().size() - 10);
    const std::size_t mdat = small.find("mdat") - 4;
    std::string head = small.substr(0, mdat);
    const std::size_t exif_at = kHeic - item.size();
    const std::size_t at = head.find(be32(static_cast<std::uint32_t>(small.size() - item.size())), head.find("iloc"));
    head.replace(at, 4, be32(static_cast<std::uint32_t>(exif_at)));
    std::string heic = head + be32(static_cast<std::uint32_t>(kHeic - mdat)) + "mdat";
    while (heic.size() < exif_at) heic.push_back(static_cast<char>(heic.size() * 2654435761u >> 24));
    heic += item;
    std::ofstream(dir + "/photo.heic", std::ios::binary) << heic;
    return 0;
}
