#include "picture_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "exif.h"

namespace host::gui {

PictureFile::PictureFile(int fd) : fd_(fd), size_(0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) size_ = uint64_t(st.st_size);
}

long PictureFile::ReadAt(uint64_t offset, void* buffer, size_t n) const {
    if (offset >= size_ || n == 0) return 0;
    for (;;) {
        const ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

bool PictureFile::ReadExact(uint64_t offset, void* buffer, size_t n) const {
    auto* p = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        const long got = ReadAt(offset, p, n);
        if (got <= 0) return false;
        p += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}

const PictureReader* FindReader(const PictureFile& file) {
    uint8_t head[32] = {};
    const long n = file.ReadAt(0, head, sizeof head);
    if (n <= 0) return nullptr;
    for (const PictureReader* r : {&kJpegReader, &kPngReader, &kTiffReader, &kGifReader, &kWebpReader,
                                   &kBmpReader, &kTgaReader})  // TGA has no signature: after every other
        if (r->Sniff(head, size_t(n))) return r;
    return nullptr;
}

int ExifOrientation(const uint8_t* data, size_t n) {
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
