// The viewer against its decode process: one that crashes, is killed, says
// nothing or lies gives the viewer's own refusal lines, never a crash or a
// hang; one that tries what decoding never needs is stopped by its walls.
// A test reader of our own, first in the decode process's table, misbehaves
// as its file says ("MISBEHAVE <what> <when>").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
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

// What the file asks for, whether in the probe or in the decode, and where
// (a folder of the test's).
struct Ask {
    std::string what, when, where;
};
Ask AskOf(const host::gui::PictureFile& file) {
    char text[512] = {};
    file.ReadAt(0, text, sizeof text - 1);
    std::istringstream words(text + sizeof kMark - 1);
    Ask ask;
    words >> ask.what >> ask.when >> ask.where;
    return ask;
}

void Send(const std::vector<uint8_t>& record) {
    (void)!::send(host::gui::kChannelFd, record.data(), record.size(), MSG_NOSIGNAL);
}

// Does what is asked; false: nothing was done.
bool Misbehave(const Ask& ask) {
    const std::string& what = ask.what;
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
    if (what == "sleep")
        for (;;) ::usleep(100000);  // asleep, not spinning: no CPU limit ends it
    if (what == "socket") (void)!::socket(AF_INET, SOCK_STREAM, 0);
    if (what == "exec") {
        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
        ::execv("/bin/true", argv);
    }
    if (what == "create") {
        const int fd = ::open((ask.where + "/created").c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd >= 0) ::close(fd);
    }
    if (what == "peek") {
        // A file it was not handed: refused by Landlock, then it ends
        // without a word; read, it would go on to show its picture.
        const int fd = ::open((ask.where + "/secret").c_str(), O_RDONLY);
        if (fd < 0) _exit(0);
        ::close(fd);
        return false;
    }
    return what == "garbage" || what == "create";
}

bool Sniff(const uint8_t* head, size_t n) {
    return n >= sizeof kMark - 1 && std::memcmp(head, kMark, sizeof kMark - 1) == 0;
}

bool Probe(const host::gui::PictureFile& file, host::gui::PictureInfo* info) {
    const Ask ask = AskOf(file);
    if (ask.when == "probe" && Misbehave(ask)) _exit(0);  // said its piece, or failed quietly
    info->width = 48;
    info->height = 30;
    return true;
}

bool Decode(const host::gui::PictureFile& file, int, int, host::gui::RowSink& sink) {
    const Ask ask = AskOf(file);
    if (ask.when == "decode" && Misbehave(ask)) _exit(0);
    if (!sink.Begin(48, 30)) return false;
    const std::vector<uint8_t> red = [] {
        std::vector<uint8_t> row(48 * 3, 0);
        for (size_t x = 0; x < 48; ++x) row[x * 3] = 255;
        return row;
    }();
    return host::gui::PushRows(sink, 30, [&](int) { return red.data(); });
}

bool HaveLandlock() {
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

class Decoder : public ViewerWindow {
protected:
    Decoder() : ViewerWindow("korvane-decode") {}
    void SetUp() override {
        ViewerWindow::SetUp();
        ::setenv("KORVANE_DEBUG", "1", 1);
    }
    void TearDown() override {
        ::unsetenv("KORVANE_DEBUG");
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
        {"peek probe", cannotOpen, "ended without an answer"},
    };
    ASSERT_TRUE(test_dir::WriteFile(Path("secret"), "not for the decoder\n"));
    for (const auto& r : rows) {
        const std::string path = Path("bad");
        if (std::strncmp(r.file, "peek", 4) == 0 && !HaveLandlock()) continue;  // only the filter then
        ASSERT_TRUE(test_dir::WriteFile(path, std::string(kMark) + r.file + " " + dir_ + "\n"));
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
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer takes the crash itself, and ends the process its own way.
        const std::string why = std::strstr(r.why, "SIGSEGV") ? "the decode process" : r.why;
#else
        const std::string why = r.why;
#endif
        EXPECT_NE(errors.find(why), std::string::npos) << r.file << ": " << errors;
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
