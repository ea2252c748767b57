// Header reads for the cases the loaders cannot answer without decoding.
// Every read goes through Bytes::Get, which checks the bounds; sizes from the
// file are 32 bits, added to offsets in 64 bits so that no sum can wrap.
#include "picture_headers.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace host::gui {

namespace {

struct Bytes {
    std::vector<unsigned char> data;
    bool Get(uint64_t offset, size_t n, const unsigned char** p) const {
        if (offset > data.size() || n > data.size() - offset) return false;
        *p = data.data() + offset;
        return true;
    }
    bool U32(uint64_t offset, uint32_t* v) const {
        const unsigned char* p;
        if (!Get(offset, 4, &p)) return false;
        *v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        return true;
    }
    bool U16(uint64_t offset, uint16_t* v) const {
        const unsigned char* p;
        if (!Get(offset, 2, &p)) return false;
        *v = static_cast<uint16_t>(p[0] << 8 | p[1]);
        return true;
    }
};

Bytes ReadPrefix(const std::string& path, size_t max) {
    Bytes b;
    std::ifstream in(path, std::ios::binary);
    if (!in) return b;
    b.data.resize(max);
    in.read(reinterpret_cast<char*>(b.data.data()), static_cast<std::streamsize>(max));
    b.data.resize(static_cast<size_t>(in.gcount()));
    return b;
}

bool Is(const Bytes& b, uint64_t offset, const char* id) {
    const unsigned char* p;
    return b.Get(offset, 4, &p) && std::equal(p, p + 4, id);
}

}  // namespace

bool ReadIlbmHeader(const std::string& path, BitMapHeader* bmh) {
    // BMHD comes first in every ILBM written; 64 KiB leaves room for odd
    // chunks in front of it.
    const Bytes b = ReadPrefix(path, 64 * 1024);
    if (!Is(b, 0, "FORM") || !(Is(b, 8, "ILBM") || Is(b, 8, "PBM "))) return false;
    uint64_t at = 12;
    uint32_t size;
    while (b.U32(at + 4, &size)) {
        if (Is(b, at, "BMHD")) {
            const unsigned char* p;
            if (size < 20 || !b.Get(at + 8, 20, &p)) return false;
            bmh->bmh_Width = static_cast<uint16>(p[0] << 8 | p[1]);
            bmh->bmh_Height = static_cast<uint16>(p[2] << 8 | p[3]);
            bmh->bmh_Left = static_cast<int16>(p[4] << 8 | p[5]);
            bmh->bmh_Top = static_cast<int16>(p[6] << 8 | p[7]);
            bmh->bmh_Depth = p[8];
            bmh->bmh_Masking = p[9];
            bmh->bmh_Compression = p[10];
            bmh->bmh_Pad = p[11];
            bmh->bmh_Transparent = static_cast<uint16>(p[12] << 8 | p[13]);
            bmh->bmh_XAspect = p[14];
            bmh->bmh_YAspect = p[15];
            bmh->bmh_PageWidth = static_cast<int16>(p[16] << 8 | p[17]);
            bmh->bmh_PageHeight = static_cast<int16>(p[18] << 8 | p[19]);
            return true;
        }
        at += 8 + uint64_t(size) + (size & 1);  // chunks are padded to even length
    }
    return false;
}

size_t JpegCoefficientBytes(const std::string& path) {
    // The frame header follows the tables; EXIF and ICC segments in front of
    // it can be large, so up to 1 MiB is looked at.
    const Bytes b = ReadPrefix(path, 1024 * 1024);
    const unsigned char* p;
    if (!b.Get(0, 2, &p) || p[0] != 0xFF || p[1] != 0xD8) return 0;
    uint64_t at = 2;
    for (;;) {
        if (!b.Get(at, 2, &p) || p[0] != 0xFF) return 0;
        const unsigned char marker = p[1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        uint16_t length;
        if (!b.U16(at + 2, &length) || length < 2) return 0;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            uint16_t height, width;
            if (!progressive || !b.U16(at + 5, &height) || !b.U16(at + 7, &width) || !b.Get(at + 9, 1, &p)) return 0;
            const uint64_t components = p[0];
            // One 16-bit coefficient per sample, every component counted at
            // full size: an upper bound that needs no sampling factors.
            return static_cast<size_t>(uint64_t(width) * height * components * 2);
        }
        if (marker == 0xDA || marker == 0xD9) return 0;  // scan or end before any frame
        at += 2 + uint64_t(length);
    }
}

}  // namespace host::gui
