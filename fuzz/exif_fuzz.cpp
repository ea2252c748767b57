// libFuzzer target over the decoder: the JPEG head scan on a stream of the
// input bytes, the EXIF walk on the raw input, and the walk on whatever
// payload the scan returns. The sanitizers do the checking; the few
// assertions here are properties that hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "exif.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Parses from a heap buffer of exactly n bytes, so that reading one byte
// past the block is an overflow that AddressSanitizer reports (a
// std::string's own buffer has slack behind its last byte).
int parse_exact(exif::Info& info, const unsigned char* data, std::size_t n) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[n ? n : 1]);
    if (n) std::memcpy(copy.get(), data, n);
    return info.parse(copy.get(), static_cast<unsigned int>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The raw input as an EXIF block (libFuzzer's buffer is exactly `size`).
    exif::Info raw;
    const int r = raw.parse(data, static_cast<unsigned int>(size));
    check(r == 0 || r == 1);

    // The input as a JPEG file.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const std::string block = exif::extract_exif(in);
    check(block.size() <= 65533);
    check(block.empty() || block.size() + 6 <= size);

    exif::Info info;
    const int p = parse_exact(info, reinterpret_cast<const unsigned char*>(block.data()), block.size());
    check(p == 0 || p == 1);
    // The string overload agrees with the pointer one.
    exif::Info again;
    check(again.parse(block) == p);
    check(again.Make == info.Make && again.PixelXDimension == info.PixelXDimension);

    // A second parse into a filled record (the record is not reset).
    raw.parse(block);
    return 0;
}
