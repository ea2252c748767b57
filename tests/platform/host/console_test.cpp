// The console on the real exec host: a write that the reader does not take
// waits for the reader and for a break together. Each case runs in a child
// whose standard output is a small pipe, or a terminal, that this test holds
// full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dos.h"
#include "exec.h"
#include "host_test_main.h"
#include "proc_sleep.h"

namespace {

// What the child reports in its return code.
enum : int { kNotWritten = 1, kCtrlCPending = 2, kCtrlFPending = 4 };

std::string ProcFile(pid_t pid, const char* name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool SignalPending(pid_t pid, int sig) {
    std::istringstream status(ProcFile(pid, "status"));
    unsigned long long mask = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            mask |= std::stoull(line.substr(7), nullptr, 16);
    }
    return mask & (1ull << (sig - 1));
}

// Waits until the child sleeps with no break left untaken, and says where it
// sleeps: "poll" (waiting for the reader and the breaks together), "write"
// (deaf to the breaks), or "ended". A bound only against a hang.
std::string WhereItSleeps(pid_t pid) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        const proc_sleep::Where where = proc_sleep::Of(pid);
        if (where == proc_sleep::Where::Gone) return "ended";
        const bool taken = !SignalPending(pid, SIGTERM) && !SignalPending(pid, SIGUSR1);
        if (taken && where == proc_sleep::Where::InWait) return "poll";
        if (where == proc_sleep::Where::InWrite) return "write";
        std::this_thread::yield();
    }
    return "still running";
}

std::string ReadToEnd(int fd) {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}

// The child's return code; a child that hangs is killed and gives -1.
int Reap(pid_t pid) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The output the child writes to: a pipe of 4096 bytes, or a terminal (the
// slave of a pseudo-terminal whose master this test reads, or does not).
struct Output {
    int reader = -1;  // what the test reads
    int writer = -1;  // what the child gets as its standard output
    std::string filler;
    bool terminal = false;

    ~Output() {
        for (int fd : {reader, writer})
            if (fd >= 0) close(fd);
    }
    void CloseWriter() {
        close(writer);
        writer = -1;
    }
    // The reader stops: the output is filled to the last byte it takes, by
    // a descriptor of the test's own, so the child's stays as it was.
    void Fill() {
        const std::string own = "/proc/self/fd/" + std::to_string(writer);
        int fd = open(own.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string chunk(4096, 'f');
        auto fill = [&] {
            for (ssize_t n; (n = write(fd, chunk.data(), chunk.size())) > 0;) filler.append(chunk, 0, static_cast<size_t>(n));
        };
        fill();
        if (terminal) {
            // A terminal passes what it took on to the master's input queue
            // (4095 bytes at most) as it goes; once that is full, its room
            // stays as the last write left it.
            auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (int queued = 0; queued < 4095 && std::chrono::steady_clock::now() < giveUp;) {
                ioctl(reader, FIONREAD, &queued);
                std::this_thread::yield();
            }
            fill();
        }
        close(fd);
    }
    // What the reader is given for the bytes the child writes.
    std::string AsRead(const std::string& line) const {
        if (!terminal) return line;
        std::string out;
        for (char c : line) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    }
};

void MakePipe(Output* out) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    out->reader = p[0];
    out->writer = p[1];
    ASSERT_GE(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
}

void MakeTerminal(Output* out) {
    ASSERT_EQ(openpty(&out->reader, &out->writer, nullptr, nullptr, nullptr), 0);
    out->terminal = true;
}

enum class Arrives { Nothing, Whole, Part };

struct Case {
    const char* what;
    bool terminal;    // the output is a terminal, not a pipe
    bool full;        // the reader has stopped: the output is full
    int before;       // a break the child has pending before it writes
    bool waited;      // and has received it through Wait
    int meanwhile;    // a break sent while the write waits
    std::string line;
    int code;         // what the child reports
    Arrives arrives;  // what of the line reaches the reader
};

TEST(ConsoleWrite, YieldsToABreakWhileTheReaderStalls) {
    ASSERT_NE(IDOS, nullptr);
    ASSERT_NE(IExec, nullptr);
    const std::string line = "--- DosList notify signal !\n";
    const std::string longLine = std::string(10000, 'x') + "\n";
    // Longer than all a terminal holds for a reader that does not read.
    const std::string hugeLine = std::string(200000, 'x') + "\n";
    const Case cases[] = {
        {"stalled reader, then Ctrl-C: the line is not begun", false, true, 0, false, SIGTERM, line,
         kNotWritten | kCtrlCPending, Arrives::Nothing},
        {"stalled reader, then Ctrl-F: still waits, the line comes whole once read", false, true, 0, false, SIGUSR1,
         line, kCtrlFPending, Arrives::Whole},
        {"Ctrl-C pending and a reader that reads: the line is written", false, false, SIGINT, false, 0, line,
         kCtrlCPending, Arrives::Whole},
        {"Ctrl-C received by Wait, then a stalled reader: the line is not begun", false, true, SIGINT, true, 0, line,
         kNotWritten, Arrives::Nothing},
        {"Ctrl-C received by Wait and a reader that reads: the line is written", false, false, SIGINT, true, 0, line,
         0, Arrives::Whole},
        {"Ctrl-C in the middle of a line longer than the pipe: the line is finished", false, false, 0, false, SIGHUP,
         longLine, kCtrlCPending, Arrives::Whole},
        {"terminal, stalled reader, then Ctrl-C: the line is not begun", true, true, 0, false, SIGTERM, line,
         kNotWritten | kCtrlCPending, Arrives::Nothing},
        {"terminal, stalled reader, then Ctrl-F: still waits, the line comes whole once read", true, true, 0, false,
         SIGUSR1, line, kCtrlFPending, Arrives::Whole},
        {"terminal, Ctrl-C received by Wait, then a stalled reader: the line is not begun", true, true, SIGINT, true,
         0, line, kNotWritten, Arrives::Nothing},
        {"terminal whose reader stops inside a line, then Ctrl-C: the rest is given up", true, false, 0, false,
         SIGTERM, hugeLine, kNotWritten | kCtrlCPending, Arrives::Part},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct sigaction now;
        for (int sig : {c.before, c.meanwhile})
            if (sig && sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
                GTEST_SKIP() << "signal " << sig << " was ignored at start";
        Output out;
        if (c.terminal) MakeTerminal(&out);
        else MakePipe(&out);
        if (c.full) out.Fill();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out.writer, 1);
            close(out.reader);
            close(out.writer);
            if (c.before) kill(getpid(), c.before);
            if (c.waited) IExec->Wait(SIGBREAKF_CTRL_C);
            int32 rc = IDOS->PutStr(c.line.c_str());
            uint32 pending = IExec->SetSignal(0, 0);
            _exit((rc < 0 ? kNotWritten : 0) | (pending & SIGBREAKF_CTRL_C ? kCtrlCPending : 0) |
                  (pending & SIGBREAKF_CTRL_F ? kCtrlFPending : 0));
        }
        if (c.meanwhile) {
            EXPECT_EQ(WhereItSleeps(child), "poll") << "the write waits for the reader and the breaks together";
            // The descriptor the child shares with whoever started it is as it was.
            EXPECT_EQ(fcntl(out.writer, F_GETFL) & O_NONBLOCK, 0);
            kill(child, c.meanwhile);
            std::string after = WhereItSleeps(child);
            EXPECT_TRUE(after == "poll" || after == "ended") << after;
        }
        out.CloseWriter();
        // A reader that has stopped reads only once the child has ended.
        const bool stalled = c.full && !c.meanwhile;
        const int code = stalled ? Reap(child) : 0;
        const std::string got = ReadToEnd(out.reader);
        EXPECT_EQ(stalled ? code : Reap(child), c.code);
        ASSERT_GE(got.size(), out.filler.size());
        EXPECT_EQ(got.compare(0, out.filler.size(), out.filler), 0);
        const std::string written = got.substr(out.filler.size()), whole = out.AsRead(c.line);
        switch (c.arrives) {
            case Arrives::Nothing: EXPECT_EQ(written, "") << "not begun"; break;
            case Arrives::Whole: EXPECT_EQ(written, whole) << "whole"; break;
            case Arrives::Part:
                EXPECT_FALSE(written.empty());
                EXPECT_LT(written.size(), whole.size());
                EXPECT_EQ(whole.compare(0, written.size(), written), 0) << "the start of the line";
                break;
        }
    }
}

}  // namespace

// The cases run with the host's exec open: its breaks are what a blocked
// write yields to.
int main(int argc, char** argv) { return RunHostTests(argc, argv, {&host::kExec}); }
