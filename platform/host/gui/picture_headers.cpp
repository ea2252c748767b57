// Header reads for the cases the loaders cannot answer without decoding.
// Every read goes through Bytes::Get, which checks the bounds; sizes from the
// file are 32 bits, added to offsets in 64 bits so that no sum can wrap.
#include "picture_headers.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "ilbm_reader.h"

namespace host::gui {

namespace {

struct Bytes {
    const unsigned char* data;
    size_t size;
    bool Get(uint64_t offset, size_t n, const unsigned char** p) const {
        if (offset > size || n > size - offset) return false;
        *p = data + offset;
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

std::vector<unsigned char> ReadPrefix(const std::string& path, size_t max) {
    std::vector<unsigned char> data;
    std::ifstream in(path, std::ios::binary);
    if (!in) return data;
    data.resize(max);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(max));
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

}  // namespace

bool ReadIlbmHeader(const std::string& path, BitMapHeader* bmh) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const bool ok = ReadIlbmHeader(file, bmh);
    std::fclose(file);
    return ok;
}

bool ReadIlbmHeader(std::FILE* file, BitMapHeader* bmh) {
    // The same walk over the chunks as at layout, so that the two agree on
    // what the picture is.
    ilbm::Input in(file);
    ilbm::Format format;
    if (!ilbm::ReadFormat(in, &format)) return false;
    *bmh = format.bmh;
    return true;
}

size_t JpegCoefficientBytes(const std::string& path) {
    // The frame header follows the tables; EXIF and ICC segments in front of
    // it can be large, so up to 1 MiB is looked at.
    const std::vector<unsigned char> prefix = ReadPrefix(path, 1024 * 1024);
    return JpegCoefficientBytes(prefix.data(), prefix.size());
}

size_t JpegCoefficientBytes(const unsigned char* data, size_t size) {
    const Bytes b{data, size};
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
