#include "picture_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "exif.h"

namespace host::gui {

const PictureReader* FindReader(const PictureFile& file) {
    // Enough for the brands of an ISO media file's ftyp box.
    uint8_t head[64] = {};
    const long n = file.ReadAt(0, head, sizeof head);
    if (n <= 0) return nullptr;
    // A camera's RAW file with its own first bytes goes to the RAW reader;
    // one that begins as any TIFF does only when its first directory says so.
    // TGA has no signature: it comes after every other.
    for (const PictureReader* r : {&kJpegReader, &kPngReader, &kRawReader, &kTiffReader, &kGifReader, &kWebpReader,
                                   &kHeifReader, &kAvifReader, &kIlbmReader, &kBmpReader, &kTgaReader})
        if (r->Sniff(head, size_t(n))) return r == &kTiffReader && IsTiffCameraRaw(file) ? &kRawReader : r;
    return nullptr;
}

ShrinkSize ShrinkFloor(int width, int height, int wantW, int wantH, uint32_t quality) {
    if (quality == 0) return {width, height};
    if (quality == 1) return {wantW, wantH};
    if (uint64_t(width) * uint64_t(height) <= kSharpWholeArea) return {width, height};
    return {int(std::min<int64_t>(int64_t(wantW) * 2, width)), int(std::min<int64_t>(int64_t(wantH) * 2, height))};
}

IsoPicture IsoPictureOf(const uint8_t* head, size_t n) {
    if (n < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return IsoPicture::None;
    const uint32_t box = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (box < 16) return IsoPicture::None;
    const size_t end = std::min<size_t>(n, box);
    auto kind = [](const uint8_t* b) {
        for (const char* brand : {"avif", "avis"})
            if (std::memcmp(b, brand, 4) == 0) return IsoPicture::Avif;
        for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
            if (std::memcmp(b, brand, 4) == 0) return IsoPicture::Heif;
        return IsoPicture::None;
    };
    // The major brand, then the compatible ones after the minor version.
    // A generic brand says only that some image codec follows: a brand of
    // the codec's own decides.
    const IsoPicture major = kind(head + 8);
    const bool generic = std::memcmp(head + 8, "mif1", 4) == 0 || std::memcmp(head + 8, "msf1", 4) == 0;
    if (major != IsoPicture::None && !generic) return major;
    IsoPicture found = major;
    for (size_t at = 16; at + 4 <= end; at += 4) {
        const IsoPicture k = kind(head + at);
        if (k == IsoPicture::Avif) return k;
        if (k == IsoPicture::Heif) found = k;
    }
    return found;
}

int ExifOrientation(const uint8_t* data, size_t n) {
    // The upper bound keeps the cast to unsigned int from cutting n short.
    if (!data || n < 8 || n > 0xFFFFFFFFu) return 1;
    exif::Info info;
    int ok = 0;
    if (data[0] == 'E' && data[1] == 'x' && data[2] == 'i' && data[3] == 'f' && data[4] == 0 &&
        data[5] == 0) {
        ok = info.parse(data, static_cast<unsigned int>(n));
    } else {
        // A bare TIFF structure: the decoder takes it behind the identifier.
        std::string block("Exif\0\0", 6);
        block.append(reinterpret_cast<const char*>(data), n);
        ok = info.parse(block);
    }
    return ok && info.Orientation >= 1 && info.Orientation <= 8 ? info.Orientation : 1;
}

}  // namespace host::gui
