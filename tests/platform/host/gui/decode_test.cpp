// The viewer against its decode process: one that crashes, is killed, says
// nothing or lies gives the viewer's own refusal lines, never a crash or a
// hang; one that tries what decoding never needs is stopped by its walls.
// A test reader of our own, first in the decode process's table, misbehaves
// as its file says ("MISBEHAVE <what> <when>").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "decode_reply.h"
#include "decode_sandbox.h"
#include "picture_stream.h"
#include "test_dir.h"
#include "viewer.h"
#include "viewer_window.h"

namespace {

constexpr char kMark[] = "MISBEHAVE ";

// What the file asks for, and whether in the probe or in the decode.
std::string WhatOf(const host::gui::PictureFile& file, bool* inProbe) {
    char text[64] = {};
    file.ReadAt(0, text, sizeof text - 1);
    std::string words(text + sizeof kMark - 1);
    const size_t space = words.find(' ');
    const std::string when = space == std::string::npos ? "" : words.substr(space + 1, words.find_first_of(" \n", space + 1) - space - 1);
    *inProbe = when == "probe";
    return words.substr(0, space);
}

void Send(const std::vector<uint8_t>& record) {
    (void)!::send(host::gui::kChannelFd, record.data(), record.size(), MSG_NOSIGNAL);
}

// Does what is asked; false: nothing was done.
bool Misbehave(const std::string& what) {
    if (what == "segv") *static_cast<volatile int*>(nullptr) = 1;
    if (what == "kill") ::kill(::getpid(), SIGKILL);
    if (what == "silent") _exit(0);
    if (what == "garbage") Send(host::gui::HeaderRecord(48, 70000, 1));
    if (what == "rows") {
        std::vector<uint8_t> record(host::gui::kRowsHeader + 100, 0x55);
        host::gui::PutRowsHeader(record.data());
        Send(record);
        return false;  // then the real rows, which are now too many
    }
    if (what == "socket") (void)!::socket(AF_INET, SOCK_STREAM, 0);
    if (what == "exec") {
        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
        ::execv("/bin/true", argv);
    }
    if (what == "create") {
        const char* home = std::getenv("MISBEHAVE_DIR");
        const std::string path = std::string(home ? home : "/tmp") + "/created";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd >= 0) ::close(fd);
    }
    return what == "garbage" || what == "create";
}

bool Sniff(const uint8_t* head, size_t n) {
    return n >= sizeof kMark - 1 && std::memcmp(head, kMark, sizeof kMark - 1) == 0;
}

bool Probe(const host::gui::PictureFile& file, host::gui::PictureInfo* info) {
    bool inProbe = false;
    const std::string what = WhatOf(file, &inProbe);
    if (inProbe && Misbehave(what)) _exit(0);  // said its piece, or failed quietly
    info->width = 48;
    info->height = 30;
    return true;
}

bool Decode(const host::gui::PictureFile& file, int, int, host::gui::RowSink& sink) {
    bool inProbe = false;
    const std::string what = WhatOf(file, &inProbe);
    if (!inProbe && Misbehave(what)) _exit(0);
    if (!sink.Begin(48, 30)) return false;
    const std::vector<uint8_t> red = [] {
        std::vector<uint8_t> row(48 * 3, 0);
        for (size_t x = 0; x < 48; ++x) row[x * 3] = 255;
        return row;
    }();
    return host::gui::PushRows(sink, 30, [&](int) { return red.data(); });
}

class Decoder : public ViewerWindow {
protected:
    Decoder() : ViewerWindow("korvane-decode") {}
    void SetUp() override {
        ViewerWindow::SetUp();
        ::setenv("KORVANE_DEBUG", "1", 1);
        ::setenv("MISBEHAVE_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KORVANE_DEBUG");
        ::unsetenv("MISBEHAVE_DIR");
        ViewerWindow::TearDown();
    }
};

TEST_F(Decoder, ADecodeProcessThatDiesOrLiesGivesTheViewersLines) {
    const std::string cannotOpen = "Kann Datei <%s> nicht laden !\n", noLayout = "Kann Bild nicht layouten\n";
    const struct {
        const char* file;     // after the mark
        std::string printed;  // %s: the file's name
        const char* why;      // in the English line on stderr
    } rows[] = {
        {"segv probe", cannotOpen, "killed by SIGSEGV"},
        {"kill probe", cannotOpen, "killed by SIGKILL"},
        {"silent probe", cannotOpen, "ended without an answer"},
        {"garbage probe", cannotOpen, "malformed reply"},
        {"segv decode", noLayout, "killed by SIGSEGV"},
        {"kill decode", noLayout, "killed by SIGKILL"},
        {"silent decode", noLayout, "ended without an answer"},
        {"rows decode", noLayout, "malformed reply"},
        // What decoding never needs.
        {"socket probe", cannotOpen, "killed by SIGSYS"},
        {"exec decode", noLayout, "killed by SIGSYS"},
        {"create probe", cannotOpen, "ended without an answer"},
    };
    for (const auto& r : rows) {
        const std::string path = Path("bad");
        ASSERT_TRUE(test_dir::WriteFile(path, std::string(kMark) + r.file + "\n"));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        uint16 w = 0, h = 0;
        const bool shown = ErmittleGfxSize(path.c_str(), &w, &h) && Load(path.c_str(), 1, 160, 125);
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::string printed = testing::internal::GetCapturedStdout();
        std::string want = r.printed;
        if (want.find("%s") != std::string::npos) want.replace(want.find("%s"), 2, path);
        EXPECT_FALSE(shown) << r.file;
        EXPECT_EQ(printed, want) << r.file;
        EXPECT_NE(errors.find(r.why), std::string::npos) << r.file << ": " << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << r.file << ": one line: " << errors;
        EXPECT_NE(access((dir_ + "/created").c_str(), F_OK), 0) << r.file << ": a file was created";
        Unload();
        dt_Bitmap = nullptr;
    }
}

TEST_F(Decoder, TheTestReaderItselfShowsItsPicture) {
    // The cases above fail by what they ask, not by the reader.
    const std::string path = Path("good");
    ASSERT_TRUE(test_dir::WriteFile(path, std::string(kMark) + "nothing decode\n"));
    uint16 w = 0, h = 0;
    ASSERT_TRUE(ErmittleGfxSize(path.c_str(), &w, &h));
    EXPECT_EQ(w, 48);
    ASSERT_TRUE(Load(path.c_str(), 1, 160, 125));
}

}  // namespace

extern const host::gui::PictureReader kMisbehavingReader;
const host::gui::PictureReader kMisbehavingReader{"misbehaving", Sniff, Probe, Decode};
