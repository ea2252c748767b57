// The fuzz input as a file that the picture readers read by offset: one
// memory-backed file a target, rewritten for every input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz {

// The descriptor of the file, holding exactly the `size` bytes of `data`.
inline int MemoryFile(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = pwrite(fd, data + at, size - at, static_cast<off_t>(at));
        if (n <= 0) std::abort();
        at += static_cast<std::size_t>(n);
    }
    return fd;
}

}  // namespace fuzz
