// Where the reader tests keep the files they write, and a child process in
// which a decode may map only a little more than the process already has.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "picture_stream.h"
#include "test_dir.h"

namespace reader_test {

// A directory of the test's own, removed with everything in it.
class FixtureDir {
public:
    FixtureDir() : path_(test_dir::Make("reader")) {}
    ~FixtureDir() { test_dir::Remove(path_); }
    FixtureDir(const FixtureDir&) = delete;
    FixtureDir& operator=(const FixtureDir&) = delete;
    bool Ok() const { return !path_.empty(); }
    // The file's path, with `bytes` in it.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = path_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file opened for a reader.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), file_(fd_) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    bool Ok() const { return fd_ >= 0; }
    const host::gui::PictureFile& File() const { return file_; }

private:
    int fd_;
    host::gui::PictureFile file_;
};

// The address space this process has mapped now.
inline rlim_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)));
}

// Runs `body` in a forked child that may map only `extra` bytes beyond what
// it has. Its exit code: 0 body returned true, 1 false, 2 no limit, 3 an
// exception (out of memory); -1 when it did not exit (a crash).
inline int RunLimited(rlim_t extra, const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == -1) return -1;
    if (child == 0) {
        // Only _exit: the child must not go on with the parent's tests.
        try {
            const rlim_t limit = MappedBytes() + extra;
            const rlimit as{limit, limit};
            if (setrlimit(RLIMIT_AS, &as) != 0) _exit(2);
            _exit(body() ? 0 : 1);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace reader_test
