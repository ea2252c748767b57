// The file the picture readers read, and the buffered cursor on it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "picture_stream.h"

namespace host::gui {

// When fstat fails the size stays 0, and every read then ends at once as if the file were empty.
PictureFile::PictureFile(int fd) : fd_(fd), size_(0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) size_ = uint64_t(st.st_size);
}

// Both values are clamped to the outer file, so the subtraction cannot wrap: in an outer file of
// 1000 bytes, offset 900 and size 200 leave 100 bytes, and offset 1200 leaves none. The read count
// and the past-end note start afresh and are not passed back to the outer file.
PictureFile::PictureFile(const PictureFile& outer, uint64_t offset, uint64_t size)
    : fd_(outer.fd_),
      base_(outer.base_ + std::min(offset, outer.size_)),
      size_(std::min(size, outer.size_ - std::min(offset, outer.size_))) {}

// Atomics cannot be copied, so their values are loaded and stored one by one; afterwards each
// object keeps its own.
PictureFile& PictureFile::operator=(const PictureFile& other) {
    fd_ = other.fd_;
    pastEnd_.store(other.WantedPastEnd(), std::memory_order_relaxed);
    reads_.store(other.Reads(), std::memory_order_relaxed);
    base_ = other.base_;
    size_ = other.size_;
    return *this;
}

long PictureFile::ReadAt(uint64_t offset, void* buffer, size_t n) const {
    if (offset >= size_ || n == 0) return 0;
    // Keeps a picture inside another file from reading on into the bytes behind it.
    n = size_t(std::min<uint64_t>(n, size_ - offset));
    for (;;) {
        reads_.fetch_add(1, std::memory_order_relaxed);
        const ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(base_ + offset));
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

bool PictureFile::ReadExact(uint64_t offset, void* buffer, size_t n) const {
    auto* p = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        const long got = ReadAt(offset, p, n);
        // Only an end of file is noted; a read error is not, so the two can be told apart later.
        if (got == 0) NotePastEnd();
        if (got <= 0) return false;
        p += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}

void FileCursor::Seek(uint64_t offset) {
    // Bytes already consumed stay in the window until the next Fill, so short jumps back cost no
    // read. An offset right at the window's end also counts as inside.
    if (offset >= base_ && offset - base_ <= len_) {
        pos_ = size_t(offset - base_);
    } else {
        base_ = offset;
        pos_ = len_ = 0;
    }
}

// True means only that no read failed: at the end of the file fewer than n bytes may be there, so
// callers check again. Each read asks for all the free room, not just n. Pointers handed out
// earlier go stale, as the bytes move.
bool FileCursor::Fill(size_t n) {
    if (!window_) {
        window_.reset(new (std::nothrow) uint8_t[kWindow]);
        if (!window_) return false;
    }
    std::memmove(window_.get(), window_.get() + pos_, len_ - pos_);
    base_ += pos_;
    len_ -= pos_;
    pos_ = 0;
    while (len_ < n) {
        const long got = file_->ReadAt(base_ + len_, window_.get() + len_, kWindow - len_);
        if (got < 0) return false;
        if (got == 0) break;
        len_ += size_t(got);
    }
    return true;
}

long FileCursor::Read(void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
        if (pos_ == len_) {
            const size_t left = n - done;
            if (left >= kWindow) {
                // Straight to the caller: through the window it would cost
                // another pass over every byte.
                const long got = file_->ReadAt(Offset(), p + done, left);
                if (got < 0) return -1;
                if (got == 0) break;
                // The window is used up here, so base_ + pos_ is the offset just read from; adding
                // got keeps Offset() right with an empty window.
                base_ += pos_ + uint64_t(got);
                pos_ = len_ = 0;
                done += size_t(got);
                continue;
            }
            if (!Fill(left)) return -1;
            if (pos_ == len_) break;  // the end of the file
        }
        const size_t k = std::min(n - done, len_ - pos_);
        std::memcpy(p + done, window_.get() + pos_, k);
        pos_ += k;
        done += k;
    }
    return long(done);
}

bool FileCursor::Take(size_t n, const uint8_t** bytes) {
    if (n > kWindow) return false;
    // Refills even when some bytes are left, since the caller needs all n in one piece. If it
    // fails, the offset is unchanged.
    if (len_ - pos_ < n) {
        if (!Fill(n)) return false;
        if (len_ - pos_ < n) {
            file_->NotePastEnd();
            return false;
        }
    }
    *bytes = window_.get() + pos_;
    pos_ += n;
    return true;
}

long FileCursor::Next(const uint8_t** bytes) {
    if (pos_ == len_) {
        if (!Fill(1)) return -1;
        if (pos_ == len_) {
            // A library that asks for more once it has had the whole file
            // expects more than the file holds.
            file_->NotePastEnd();
            return 0;
        }
    }
    *bytes = window_.get() + pos_;
    const size_t n = len_ - pos_;
    pos_ = len_;
    return long(n);
}

}  // namespace host::gui
