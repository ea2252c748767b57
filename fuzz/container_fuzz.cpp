// libFuzzer target over the walks that find the EXIF block in photo files
// other than JPEG (TIFF and the RAW files, HEIF, AVIF, CR3, RAF, PNG, WebP,
// JPEG XL): the input as a file that can seek, and as a pipe that cannot.
// The sanitizers check the reads; libFuzzer's -timeout and -malloc_limit_mb
// (set by scripts/fuzz.sh) catch a hang and a large allocation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>

#include "exif.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A stream buffer that cannot seek, handing out a few bytes at a time.
class PipeBuf : public std::streambuf {
public:
    PipeBuf(const char* data, std::size_t size) : data_(data), size_(size) {}

protected:
    int_type underflow() override {
        if (pos_ >= size_) return traits_type::eof();
        const std::size_t n = size_ - pos_ < 13 ? size_ - pos_ : 13;
        char* p = const_cast<char*>(data_ + pos_);
        pos_ += n;
        setg(p, p, p + n);
        return traits_type::to_int_type(*p);
    }

private:
    const char* data_;
    std::size_t size_, pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    std::istringstream file(std::string(bytes, size));
    exif::Info info;
    const int r = exif::read_exif(file, info);
    check(r == 0 || r == -1 || r == -2);

    PipeBuf pipe_buf(bytes, size);
    std::istream pipe(&pipe_buf);
    exif::Info piped;
    const int p = exif::read_exif(pipe, piped);
    check(p == 0 || p == -1 || p == -2);
    // A pipe only loses what lies behind the position: never a record that
    // the file does not give.
    if (p == 0) check(r == 0 && piped.Make == info.Make && piped.PixelXDimension == info.PixelXDimension);
    return 0;
}
