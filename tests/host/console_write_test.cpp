// The console on the real exec host: a write that the reader does not take
// waits for the reader and for a break together. Each case runs in a child
// whose standard output is a small pipe that this test holds full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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
// sleeps: in poll (waiting for the reader and the breaks together), in
// pipe_write (deaf to the breaks), or "ended". A bound only against a hang.
std::string WhereItSleeps(pid_t pid) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        const std::string stat = ProcFile(pid, "stat");
        const size_t state = stat.rfind(')') + 2;
        if (state >= stat.size() || stat[state] == 'Z') return "ended";
        const std::string wchan = ProcFile(pid, "wchan");
        bool taken = !SignalPending(pid, SIGTERM) && !SignalPending(pid, SIGUSR1);
        if (taken && wchan.rfind("poll_schedule_timeout", 0) == 0) return "poll";
        if (wchan.find("pipe_write") != std::string::npos) return "pipe_write";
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

struct Case {
    const char* what;
    bool full;        // the reader has stopped: the pipe is full
    int before;       // a break the child has pending before it writes
    bool waited;      // and has received it through Wait
    int meanwhile;    // a break sent while the write waits
    std::string line;
    int code;         // what the child reports
    bool lineArrives; // the line reaches the reader, whole
};

TEST(ConsoleWrite, YieldsToABreakWhileTheReaderStalls) {
    ASSERT_NE(IDOS, nullptr);
    ASSERT_NE(IExec, nullptr);
    const std::string line = "--- DosList notify signal !\n";
    const std::string longLine = std::string(10000, 'x') + "\n";
    const Case cases[] = {
        {"stalled reader, then Ctrl-C: the line is not begun", true, 0, false, SIGTERM, line,
         kNotWritten | kCtrlCPending, false},
        {"stalled reader, then Ctrl-F: still waits, the line comes whole once read", true, 0, false, SIGUSR1,
         line, kCtrlFPending, true},
        {"Ctrl-C pending and a reader that reads: the line is written", false, SIGINT, false, 0, line,
         kCtrlCPending, true},
        {"Ctrl-C received by Wait, then a stalled reader: the line is not begun", true, SIGINT, true, 0, line,
         kNotWritten, false},
        {"Ctrl-C received by Wait and a reader that reads: the line is written", false, SIGINT, true, 0, line, 0,
         true},
        {"Ctrl-C in the middle of a line longer than the pipe: the line is finished", false, 0, false, SIGHUP,
         longLine, kCtrlCPending, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct sigaction now;
        for (int sig : {c.before, c.meanwhile})
            if (sig && sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
                GTEST_SKIP() << "signal " << sig << " was ignored at start";
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_GE(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
        std::string filler;
        if (c.full) {
            fcntl(p[1], F_SETFL, O_NONBLOCK);
            while (write(p[1], "f", 1) == 1) filler += 'f';
            fcntl(p[1], F_SETFL, 0);
        }
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(p[1], 1);
            close(p[0]);
            close(p[1]);
            if (c.before) kill(getpid(), c.before);
            if (c.waited) IExec->Wait(SIGBREAKF_CTRL_C);
            int32 rc = IDOS->PutStr(c.line.c_str());
            uint32 pending = IExec->SetSignal(0, 0);
            _exit((rc < 0 ? kNotWritten : 0) | (pending & SIGBREAKF_CTRL_C ? kCtrlCPending : 0) |
                  (pending & SIGBREAKF_CTRL_F ? kCtrlFPending : 0));
        }
        close(p[1]);
        if (c.meanwhile) {
            EXPECT_EQ(WhereItSleeps(child), "poll") << "the write waits for the reader and the breaks together";
            kill(child, c.meanwhile);
            std::string after = WhereItSleeps(child);
            EXPECT_TRUE(after == "poll" || after == "ended") << after;
        }
        // A reader that has stopped reads only once the child has ended.
        const bool stalled = c.full && !c.meanwhile;
        const int code = stalled ? Reap(child) : 0;
        const std::string got = ReadToEnd(p[0]);
        close(p[0]);
        EXPECT_EQ(stalled ? code : Reap(child), c.code);
        ASSERT_GE(got.size(), filler.size());
        EXPECT_EQ(got.compare(0, filler.size(), filler), 0);
        EXPECT_EQ(got.substr(filler.size()), c.lineArrives ? c.line : "") << "whole, or not begun";
    }
}

}  // namespace
