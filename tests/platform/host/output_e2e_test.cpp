// The built programs with an output that cannot be written: each says so
// once on stderr and ends with RETURN_ERROR, a watching program too, at the
// first lost line; an output that is read, or closed at start, changes
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

enum class Output {
    Full,      // /dev/full: every write fails with ENOSPC
    Gone,      // a pipe whose reader has closed it, SIGPIPE ignored: EPIPE
    Read,      // a pipe that the test reads
    ClosedAtStart,
};

struct Ran {
    std::string out, err;
    int code = -1;  // -1: killed after hanging, or ended by a signal
};

// Reads both pipes to their ends, for at most a minute (a program that
// keeps running with nobody to tell fails the case instead of the suite).
void Drain(int outFd, int errFd, Ran* r) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<pollfd> fds;
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    fds.push_back({errFd, POLLIN, 0});
    while (!fds.empty() && std::chrono::steady_clock::now() < giveUp) {
        if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (size_t i = 0; i < fds.size();) {
            if (!fds[i].revents) {
                ++i;
                continue;
            }
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {  // its end, or nothing more to be had
                fds.erase(fds.begin() + static_cast<long>(i));
                continue;
            }
            (fds[i].fd == errFd ? r->err : r->out).append(buf, static_cast<size_t>(n));
            ++i;
        }
    }
}

Ran RunWith(const std::vector<std::string>& command, Output output) {
    Ran r;
    int err[2], out[2] = {-1, -1};
    if (pipe2(err, O_CLOEXEC) != 0) return r;
    if (output != Output::Full && output != Output::ClosedAtStart && pipe2(out, O_CLOEXEC) != 0) return r;
    if (output == Output::Gone) {
        close(out[0]);
        out[0] = -1;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        if (s.rfind("LC_ALL=", 0) && s.rfind("DISPLAY=", 0) && s.rfind("WAYLAND_DISPLAY=", 0) &&
            s.rfind("SDL_VIDEODRIVER=", 0))
            env.push_back(s);
    }
    env.insert(env.end(), {"LC_ALL=C.UTF-8", "SDL_VIDEODRIVER=dummy"});
    std::vector<char*> argv, envp;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Ignored, as a service manager starts its programs: the write then
        // fails with EPIPE instead of ending the program.
        signal(SIGPIPE, output == Output::Gone ? SIG_IGN : SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(err[1], 2) < 0) _exit(127);
        if (output == Output::ClosedAtStart) close(1);
        else if (output == Output::Full) {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) < 0) _exit(127);
        } else if (dup2(out[1], 1) < 0) {
            _exit(127);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(err[1]);
    if (out[1] >= 0) close(out[1]);
    if (pid > 0) Drain(out[0], err[0], &r);
    close(err[0]);
    if (out[0] >= 0) close(out[0]);
    if (pid < 0) return r;
    // Its end, seen through a descriptor of the process; still running a
    // minute after its pipes closed, or the minute of Drain over, it hangs.
    int status = 0;
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidFd, POLLIN, 0};
    const bool gone = pidFd >= 0 && poll(&ended, 1, 60000) == 1;
    if (pidFd >= 0) close(pidFd);
    if (!gone) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return r;
    }
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct Case {
    const char* what;
    std::vector<std::string> command;
    Output output;
    std::string err;  // the whole of stderr
    int code;
};

const std::string kFull = ": Ausgabe nicht m\xc3\xb6glich: Kein Platz mehr auf dem Ger\xc3\xa4t\n";
const std::string kGone = ": Ausgabe nicht m\xc3\xb6glich: Der Leser hat die Ausgabe geschlossen\n";

TEST(Output, ThatCannotBeWrittenIsToldOnceAndEndsWithReturnCode10) {
    const std::string vintrel = VINTREL_PATH, korvane = KORVANE_PATH, pagomir = PAGOMIR_PATH;
    const std::string photo = SAMPLE_PHOTO, notAPicture = NOT_A_PICTURE;
    const Case cases[] = {
        {"Vintrel's summary on /dev/full", {vintrel, photo}, Output::Full, "Vintrel" + kFull, 10},
        {"Vintrel's summary, its reader gone", {vintrel, photo}, Output::Gone, "Vintrel" + kGone, 10},
        {"Vintrel's error line on /dev/full", {vintrel}, Output::Full, "Vintrel" + kFull, 10},
        {"Vintrel --help on /dev/full", {vintrel, "--help"}, Output::Full, "Vintrel" + kFull, 10},
        {"Vintrel --version, its reader gone", {vintrel, "--version"}, Output::Gone, "Vintrel" + kGone, 10},
        // A watcher whose first line is lost stops watching.
        {"Pagomir on /dev/full", {pagomir, "CAM"}, Output::Full, "Pagomir" + kFull, 10},
        {"Pagomir, its reader gone", {pagomir, "CAM"}, Output::Gone, "Pagomir" + kGone, 10},
        {"Pagomir --version on /dev/full", {pagomir, "--version"}, Output::Full, "Pagomir" + kFull, 10},
        {"Korvane's refusal on /dev/full", {korvane, notAPicture}, Output::Full, "Korvane" + kFull, 10},
        {"Korvane's refusal, its reader gone", {korvane, notAPicture}, Output::Gone, "Korvane" + kGone, 10},
        {"Korvane --help, its reader gone", {korvane, "--help"}, Output::Gone, "Korvane" + kGone, 10},
        // What always worked still does.
        {"Vintrel's summary, read", {vintrel, photo}, Output::Read, "", 0},
        {"Vintrel's summary, its output closed at start", {vintrel, photo}, Output::ClosedAtStart, "", 0},
        {"Vintrel --version, read", {vintrel, "--version"}, Output::Read, "", 0},
    };
    for (const Case& c : cases) {
        const Ran r = RunWith(c.command, c.output);
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.code, c.code) << c.what;
    }
}

// What a program prints when its output works is not changed by the check.
TEST(Output, ThatIsReadIsExactlyThePrograms) {
    const Ran r = RunWith({VINTREL_PATH, SAMPLE_PHOTO}, Output::Read);
    EXPECT_EQ(r.out,
              "Marke:  Kamerawerk\nModell: Kamerawerk KW-20\nDatum:  2025:11:30 14:25:36\n"
              "Gr\xc3\xb6\xc3\x9f" "e:  320 x 240\nAusric: 1\n");
    EXPECT_EQ(r.code, 0);
}

}  // namespace
