// The argument prompt of the console IDOS ("?" as the only argument): one
// line from the input, no byte beyond it, and a Ctrl-C break while it waits
// ends the program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "dos_linux.h"

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void Put(const std::string& bytes) { ASSERT_EQ(::write(fd[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void CloseWriter() {
        ::close(fd[1]);
        fd[1] = -1;
    }
    std::string TakeAll() {
        CloseWriter();
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        return out;
    }
};

// Breaks as the host gives them: a descriptor that is readable while a
// break waits to be taken in, and whether it was a Ctrl-C.
struct Breaks : host::BreakWatch {
    Pipe signals;
    bool ctrlC = false;
    int taken = 0;
    struct Ended {};

    int Fd() override { return signals.fd[0]; }
    bool CtrlCPending() override {
        char c;
        ::fcntl(signals.fd[0], F_SETFL, O_NONBLOCK);
        while (::read(signals.fd[0], &c, 1) == 1) ++taken;
        return ctrlC;
    }
    void RaiseCtrlC() override { ctrlC = true; }
    [[noreturn]] void EndByBreak() override { throw Ended{}; }
};

TEST(ShellPrompt, TakesOneLineAndLeavesTheRest) {
    struct Row {
        const char* what;
        std::string input;
        const char* name;  // null: the parse fails
        std::string rest;  // what the input still holds afterwards
    } rows[] = {
        {"a line", "CAM\n/dev/stdin follows\n", "CAM", "/dev/stdin follows\n"},
        {"a quoted name", "\"EOS DIGITAL\"\nmore", "EOS DIGITAL", "more"},
        {"the input ends without a line end", "CAM", "CAM", ""},
        {"an empty line", "\nCAM\n", nullptr, "CAM\n"},
        {"a line too long", std::string(5000, 'a') + "\n", nullptr, std::string(5000 - 4097, 'a') + "\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Pipe in, out;
        Breaks breaks;  // none comes
        host::ShellDOS dos({"?"}, out.fd[1], in.fd[0]);
        dos.SetBreakWatch(&breaks);
        in.Put(r.input);
        if (r.rest.empty()) in.CloseWriter();
        IPTR array[1] = {0};
        RDArgs* args = dos.ReadArgs("NAME/A", array, nullptr);
        EXPECT_EQ(args != nullptr, r.name != nullptr);
        if (args) {
            EXPECT_STREQ(reinterpret_cast<const char*>(array[0]), r.name);
            dos.FreeArgs(args);
        }
        EXPECT_EQ(in.TakeAll(), r.rest);
        EXPECT_EQ(out.TakeAll(), "NAME/A: ");
    }
}

TEST(ShellPrompt, ACtrlCBreakWhileItWaitsEndsTheProgram) {
    Pipe in, out;
    Breaks breaks;
    host::ShellDOS dos({"?"}, out.fd[1], in.fd[0]);
    dos.SetBreakWatch(&breaks);
    breaks.ctrlC = true;
    breaks.signals.Put("c");
    IPTR array[1] = {0};
    EXPECT_THROW(dos.ReadArgs("NAME/A", array, nullptr), Breaks::Ended);
    EXPECT_EQ(array[0], 0u);
    EXPECT_EQ(out.TakeAll(), "NAME/A: ");
}

TEST(ShellPrompt, AnotherBreakIsTakenInAndTheLineStillCounts) {
    Pipe in, out;
    Breaks breaks;  // a Ctrl-F: it stays for the program's Wait
    host::ShellDOS dos({"?"}, out.fd[1], in.fd[0]);
    dos.SetBreakWatch(&breaks);
    breaks.signals.Put("f");
    in.Put("CAM\n");
    IPTR array[1] = {0};
    RDArgs* args = dos.ReadArgs("NAME/A", array, nullptr);
    ASSERT_NE(args, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(array[0]), "CAM");
    EXPECT_EQ(breaks.taken, 1);
    dos.FreeArgs(args);
}

}  // namespace
