// Files on Linux for the programs' C++ streams.
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include "files.h"
#include "unique_fd.h"

std::unique_ptr<std::streambuf> OpenForReading(const char* name) {
    // open() of a named pipe waits for a writer, for ever if none comes;
    // without O_NONBLOCK only for the open, the reads then wait as usual.
    host::UniqueFd fd(::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return nullptr;
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) < 0) return nullptr;
    // A file stream's buffer over the descriptor, which it closes at the end.
    auto file = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd.Get(), std::ios::in | std::ios::binary, 4096);
    if (!file->is_open()) return nullptr;
    fd.Release();
    return file;
}
