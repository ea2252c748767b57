// What the tests of the streaming readers share: a sink that keeps the rows
// it gets, and the same stretch applied to a picture that a format's library
// decoded whole, so that a reader's rows can be compared with its library's
// own reading of the same file; where the tests keep the files they write,
// and a child process in which a decode may map only a little more than the
// process already has.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture_stream.h"
#include "row_scaler.h"
#include "test_dir.h"

namespace reader_test {

// An RGB picture, 3 bytes a pixel, rows top to bottom.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
    uint8_t* At(int x, int y) { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Whether the centre pixel of each quadrant (top left, top right, bottom
// left, bottom right) is within `tolerance` of that quadrant's colour.
inline bool QuadrantsAre(const Image& im, const uint8_t (&colours)[4][3], int tolerance) {
    for (int q = 0; q < 4; ++q) {
        const uint8_t* p = im.At(im.width / 4 + im.width / 2 * (q & 1), im.height / 4 + im.height / 2 * (q >> 1));
        for (int c = 0; c < 3; ++c)
            if (std::abs(p[c] - colours[q][c]) > tolerance) return false;
    }
    return true;
}

// A black picture of width x height.
inline Image Blank(int width, int height) {
    Image im;
    im.width = width;
    im.height = height;
    im.rgb.assign(size_t(width) * size_t(height) * 3, 0);
    return im;
}

// The picture turned as an EXIF orientation says (1 to 8), as the viewer
// shows it.
inline Image Orient(const Image& in, int orientation) {
    const bool across = orientation >= 5 && orientation <= 8;
    Image out = Blank(across ? in.height : in.width, across ? in.width : in.height);
    const int w = in.width, h = in.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int ox = x, oy = y;
            switch (orientation) {
                case 2: ox = w - 1 - x; break;
                case 3: ox = w - 1 - x, oy = h - 1 - y; break;
                case 4: oy = h - 1 - y; break;
                case 5: ox = y, oy = x; break;
                case 6: ox = h - 1 - y, oy = x; break;
                case 7: ox = h - 1 - y, oy = w - 1 - x; break;
                case 8: ox = y, oy = w - 1 - x; break;
                default: break;
            }
            std::copy(in.At(x, y), in.At(x, y) + 3, out.At(ox, oy));
        }
    return out;
}

// What a row scaler gives, as the rows of `out`, which has the scaler's
// destination size.
inline host::gui::RowScaler::Emit RowsInto(Image& out) {
    return [&out](int y, const uint8_t* row) {
        std::copy(row, row + size_t(out.width) * 3, out.At(0, y));
    };
}

// Stretches the rows a reader pushes to destW x destH, as the viewer does,
// and keeps the result. `cancelAfter` rows into the decode it reports a
// break (-1: never).
class CaptureSink : public host::gui::RowSink {
public:
    CaptureSink(int destW, int destH, bool smooth, int cancelAfter = -1)
        : destW_(destW), destH_(destH), smooth_(smooth), cancelAfter_(cancelAfter) {}

    bool Begin(int width, int height) override {
        ++begins;
        decodedW = width;
        decodedH = height;
        if (width < 1 || height < 1) return false;
        image = Blank(destW_, destH_);
        scaler_ = std::make_unique<host::gui::RowScaler>(width, height, destW_, destH_, smooth_, RowsInto(image));
        return true;
    }
    bool Wants() const override { return scaler_ && scaler_->Wants(); }
    void Push(const uint8_t* rgb) override {
        ++rows;
        scaler_->Push(rgb);
    }
    void PushSame(const uint8_t* rgb) override {
        ++rows;
        ++sames;
        scaler_->PushSame(rgb);
    }
    void Skip() override {
        ++rows;
        scaler_->Skip();
    }
    bool Cancelled() const override { return cancelAfter_ >= 0 && rows >= cancelAfter_; }
    // Every destination row arrived.
    bool Complete() const { return scaler_ && scaler_->Done(); }

    Image image;
    int decodedW = 0, decodedH = 0, begins = 0, rows = 0;
    int sames = 0;  // rows pushed as the same as the row before

private:
    int destW_, destH_;
    bool smooth_;
    int cancelAfter_;
    std::unique_ptr<host::gui::RowScaler> scaler_;
};

// The same stretch of a whole picture.
inline Image Scale(const Image& src, int destW, int destH, bool smooth) {
    Image out = Blank(destW, destH);
    host::gui::RowScaler s(src.width, src.height, destW, destH, smooth, RowsInto(out));
    for (int y = 0; y < src.height; ++y) s.Wants() ? s.Push(src.At(0, y)) : s.Skip();
    return out;
}

// The largest difference of any channel between two pictures of one size
// (256 when the sizes differ), and the mean difference.
inline int MaxDifference(const Image& a, const Image& b, double* mean = nullptr) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 256;
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const int d = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        worst = d > worst ? d : worst;
        sum += d;
    }
    if (mean) *mean = a.rgb.empty() ? 0 : sum / double(a.rgb.size());
    return worst;
}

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
        return Write(name, bytes.data(), bytes.size());
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        return Write(name, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string Write(const std::string& name, const char* bytes, size_t n) const {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary).write(bytes, std::streamsize(n));
        return path;
    }

    std::string path_;
};

// A test with a directory of its own, whose files it opens for a reader:
// they stay open until the test ends, then go with the directory.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.Ok()) << "no temporary directory"; }

    // The bytes as a new file, open for reading.
    template <class Bytes>
    const host::gui::PictureFile& Open(const Bytes& bytes) {
        return OpenPath(dir_.Write(std::to_string(files_.size()) + ".pic", bytes));
    }
    const host::gui::PictureFile& OpenPath(const std::string& path) {
        files_.push_back(std::make_unique<OpenFile>(path));
        EXPECT_TRUE(files_.back()->Ok()) << path;
        return files_.back()->File();
    }

    FixtureDir dir_;

private:
    std::vector<std::unique_ptr<OpenFile>> files_;
};

// The address space this process has mapped now.
inline rlim_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)));
}

// The most memory this process has had resident since the last
// ResetPeakResident (or its start), in bytes; 0 when Linux does not say.
inline uint64_t PeakResident() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            uint64_t kib = 0;
            status >> kib;
            return kib << 10;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}
// The bytes this process has read from files so far.
inline uint64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t n = 0;
    while (io >> key >> n)
        if (key == "rchar:") return n;
    return 0;
}

// Makes the peak what the process has resident now.
inline void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `body` in a forked child that may map only `extra` bytes beyond what
// it has. Its exit code: 0 body returned true, 1 false, 2 no limit, 3 an
// exception (out of memory); -1 when it did not exit (a crash).
inline int RunLimited(rlim_t extra, const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == -1) return -1;
    if (child == 0) {
        // Only _exit: the child must not go on with the parent's tests.
        try {
#if !defined(__SANITIZE_ADDRESS__)
            // As in a decode process: the threads a reader decodes in share
            // the main allocator arena, whose reservations the cap counts.
            mallopt(M_ARENA_MAX, 1);
            const rlim_t limit = MappedBytes() + extra;
            const rlimit as{limit, limit};
            if (setrlimit(RLIMIT_AS, &as) != 0) _exit(2);
#else
            // AddressSanitizer reserves its shadow memory as it goes, and a
            // refused reservation deadlocks its report in a forked child:
            // there the readers' own budgets are what is checked.
            (void)extra;
#endif
            _exit(body() ? 0 : 1);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Decodes the file through a sink of 160 x 125, smooth, in a child that may
// map only `extra` bytes beyond what it has; `check` says whether the decode
// (its result, and the sink) went as it should. RunLimited's exit code.
inline int DecodeLimited(const host::gui::PictureReader& reader, const host::gui::PictureFile& file, rlim_t extra,
                         const std::function<bool(bool decoded, const CaptureSink& sink)>& check) {
    return RunLimited(extra, [&] {
        CaptureSink sink(160, 125, true);
        const bool decoded = reader.Decode(file, 160, 125, sink);
        return check(decoded, sink);
    });
}

}  // namespace reader_test

namespace reader_test {

// Decodes the file in a child that may map gigabytes more than it has:
// whether the reader refuses it (false, before Begin) while what the child
// has resident grows by less than 64 MiB. A reader that let its library
// decode such a picture would get the memory, and show in the peak.
// RunLimited's exit code.
inline int RefusedInLittleMemory(const host::gui::PictureReader& reader, const host::gui::PictureFile& file) {
    return RunLimited(rlim_t(3) << 30, [&] {
        ResetPeakResident();
        const uint64_t before = PeakResident();
        CaptureSink sink(160, 125, true);
        const bool decoded = reader.Decode(file, 160, 125, sink);
        return !decoded && sink.begins == 0 && PeakResident() < before + (uint64_t(64) << 20);
    });
}

}  // namespace reader_test
