// The pool that decodes a picture's pieces on several threads: results in
// order whatever order the work ends in, no more jobs under way than the
// window, a stop at the first failure, every thread ended when it returns;
// and the same inside a decode process's walls, which still refuse a new
// process.
#include "band_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "decode_sandbox.h"
#include "gui_host.h"
#include "thread_count.h"

namespace {

using host::gui::PoolWorkers;
using host::gui::RunInOrder;

using test_threads::BackTo;

// Work whose length differs from job to job, so that jobs end out of order.
void Busy(unsigned job) {
    volatile unsigned sink = 0;
    const unsigned spins = (job * 7919U) % 13U * 20000U;
    for (unsigned i = 0; i < spins; ++i) sink = sink + i;
    if (job % 3 == 0) std::this_thread::yield();
}

// What one run saw.
struct Seen {
    std::vector<unsigned> delivered;       // in the order deliver saw them
    std::set<unsigned> begun;              // jobs whose work began
    std::set<unsigned> workers;            // worker numbers used
    unsigned mostUnderWay = 0;             // jobs begun and not yet delivered, at most
    bool shared = false;                   // a worker number on two threads at once
    bool wrongResult = false;              // deliver found another job's result
    bool otherThread = false;              // work off the calling thread
};

struct Case {
    unsigned jobs, maxWorkers, window;
    int failWork = -1, failDeliver = -1, throwAt = -1;  // the job that fails, -1: none
};

// One run of the pool over `c`, results kept in slot job % window as a
// caller with a budget for `window` results does.
bool RunCase(const Case& c, Seen* seen) {
    std::mutex m;
    std::vector<std::atomic<int>> busy(64);
    std::vector<unsigned> slot(std::max(1U, c.window), ~0U);
    unsigned underWay = 0;
    const pthread_t caller = ::pthread_self();
    return RunInOrder(
        c.jobs, c.maxWorkers, c.window,
        [&](unsigned worker, unsigned job) {
            {
                std::lock_guard<std::mutex> g(m);
                seen->begun.insert(job);
                seen->workers.insert(worker);
                seen->mostUnderWay = std::max(seen->mostUnderWay, ++underWay);
                seen->otherThread |= !::pthread_equal(caller, ::pthread_self());
            }
            seen->shared |= busy[worker % 64].exchange(1) != 0;
            Busy(job);
            busy[worker % 64] = 0;
            if (int(job) == c.throwAt) throw std::bad_alloc();
            slot[job % slot.size()] = job;
            return int(job) != c.failWork;
        },
        [&](unsigned job) {
            std::lock_guard<std::mutex> g(m);
            seen->wrongResult |= slot[job % slot.size()] != job;
            seen->delivered.push_back(job);
            --underWay;
            return int(job) != c.failDeliver;
        });
}

std::vector<unsigned> Upto(unsigned n) {
    std::vector<unsigned> v(n);
    for (unsigned i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(BandPool, DeliversEveryJobInOrderWithinItsWindow) {
    const Case cases[] = {
        {0, 4, 4}, {1, 4, 4}, {5, 1, 3}, {60, 4, 1}, {60, 4, 2}, {200, 4, 6}, {200, 16, 64}, {7, 8, 16},
    };
    const int before = test_threads::Count();
    for (const Case& c : cases) {
        const std::string name =
            std::to_string(c.jobs) + " jobs, " + std::to_string(c.maxWorkers) + " workers, window " +
            std::to_string(c.window);
        Seen seen;
        EXPECT_TRUE(RunCase(c, &seen)) << name;
        EXPECT_EQ(seen.delivered, Upto(c.jobs)) << name;
        EXPECT_FALSE(seen.wrongResult) << name;
        EXPECT_LE(seen.mostUnderWay, c.window) << name;
        EXPECT_FALSE(seen.shared) << name;
        for (const unsigned w : seen.workers) EXPECT_LT(w, PoolWorkers(c.maxWorkers)) << name;
        EXPECT_TRUE(BackTo(before)) << name << ": a thread was left running";
    }
}

TEST(BandPool, OneWorkerWorksOnTheCallingThread) {
    for (const Case& c : {Case{40, 1, 8}, Case{40, 8, 1}, Case{1, 8, 8}}) {
        Seen seen;
        EXPECT_TRUE(RunCase(c, &seen));
        EXPECT_EQ(seen.delivered, Upto(c.jobs));
        EXPECT_FALSE(seen.otherThread) << c.maxWorkers << " workers, window " << c.window;
        EXPECT_EQ(seen.workers, std::set<unsigned>{0});
    }
}

TEST(BandPool, StopsAtTheFirstFailureAndEndsItsThreads) {
    const int before = test_threads::Count();
    for (const unsigned workers : {1U, 4U}) {
        const Case cases[] = {{100, workers, 5, 30, -1}, {100, workers, 5, -1, 30}, {100, workers, 5, 0, -1},
                              {100, workers, 5, 99, -1}};
        for (const Case& c : cases) {
            const std::string name = std::to_string(workers) + " workers, work fails at " +
                                     std::to_string(c.failWork) + ", deliver at " + std::to_string(c.failDeliver);
            Seen seen;
            EXPECT_FALSE(RunCase(c, &seen)) << name;
            const unsigned at = unsigned(c.failWork >= 0 ? c.failWork : c.failDeliver);
            // Jobs before the failure, in order; nothing after it, and the
            // work began no further than the window reaches.
            ASSERT_LE(seen.delivered.size(), at + 1) << name;
            EXPECT_EQ(seen.delivered, Upto(unsigned(seen.delivered.size()))) << name;
            if (c.failDeliver >= 0) {
                EXPECT_EQ(seen.delivered.size(), at + 1) << name;
            }
            EXPECT_LT(*seen.begun.rbegin(), at + c.window) << name;
            EXPECT_TRUE(BackTo(before)) << name;
        }
    }
}

TEST(BandPool, AnExceptionInAWorkerComesBackOnTheCallingThread) {
    const int before = test_threads::Count();
    for (const unsigned workers : {1U, 4U}) {
        Seen seen;
        EXPECT_THROW(RunCase(Case{100, workers, 4, -1, -1, 20}, &seen), std::bad_alloc) << workers;
        EXPECT_LE(seen.delivered.size(), 20U);
        EXPECT_EQ(seen.delivered, Upto(unsigned(seen.delivered.size())));
        EXPECT_TRUE(BackTo(before)) << workers;
    }
}

// Has job 0 wait until job 1 has begun, which only a second worker can
// begin: true when both ran at once (the wait is bounded, so a pool that
// used one thread fails instead of hanging).
bool RanSideBySide(unsigned maxWorkers, std::set<unsigned>* workers) {
    std::atomic<bool> secondBegun{false}, together{false};
    std::mutex m;
    const bool whole = RunInOrder(
        8, maxWorkers, 8,
        [&](unsigned worker, unsigned job) {
            {
                std::lock_guard<std::mutex> g(m);
                workers->insert(worker);
            }
            if (job == 1) secondBegun = true;
            if (job == 0) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!secondBegun && std::chrono::steady_clock::now() < end) std::this_thread::yield();
                together = secondBegun.load();
            }
            std::vector<uint8_t> buffer(size_t(1) << 20, uint8_t(job));  // a decoder's buffers
            return buffer[job] == uint8_t(job);
        },
        [](unsigned) { return true; });
    return whole && together;
}

TEST(BandPool, WorksOnSeveralCpusAtOnce) {
    if (host::gui::UsableCpus() < 2) GTEST_SKIP() << "one CPU here";
    std::set<unsigned> workers;
    EXPECT_TRUE(RanSideBySide(4, &workers));
    EXPECT_GE(workers.size(), 2U);
}

// Runs `body` in a child process and gives what it wrote to `out`, and
// whether it ended with 0.
bool InChild(const std::function<void(int out)>& body, std::string* said) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(pair[0]);
        body(pair[1]);
        _exit(0);
    }
    ::close(pair[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(pair[0], buffer, sizeof buffer)) > 0;) said->append(buffer, size_t(n));
    ::close(pair[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Say(int fd, const std::string& text) { (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

TEST(BandPool, RunsOnSeveralThreadsInsideTheDecodeWallsWhichStillRefuseANewProcess) {
    if (host::gui::UsableCpus() < 2) GTEST_SKIP() << "one CPU here";
    std::string said;
    const bool ended = InChild(
        [](int out) {
            host::gui::Walls walls;
            host::gui::PrepareWalls(&walls);
            const int file = ::open("/dev/null", O_RDONLY);
            if (!host::gui::WallIn(walls, file, out, host::gui::kMaxDecodeBytes)) _exit(3);
            out = host::gui::kChannelFd;
            std::set<unsigned> workers;
            const bool together = RanSideBySide(8, &workers);
            Say(out, "pool " + std::string(together ? "together" : "apart") + " " + std::to_string(workers.size()) +
                         "\n");
            const pid_t child = ::fork();
            if (child == 0) _exit(0);
            Say(out, "fork " + std::string(child < 0 ? std::strerror(errno) : "made") + "\n");
            const long cloned = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
            if (cloned == 0) _exit(0);
            Say(out, "clone " + std::string(cloned < 0 ? std::strerror(errno) : "made") + "\n");
            pid_t spawned = 0;
            char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
            const int spawn = ::posix_spawn(&spawned, "/bin/true", nullptr, nullptr, argv, nullptr);
            Say(out, "spawn " + std::string(spawn != 0 ? "refused" : "made") + "\n");
        },
        &said);
    EXPECT_TRUE(ended) << said;
    EXPECT_NE(said.find("pool together"), std::string::npos) << said;
    EXPECT_EQ(said.find("pool together 1\n"), std::string::npos) << said;
    EXPECT_NE(said.find("fork Operation not permitted\n"), std::string::npos) << said;
    EXPECT_NE(said.find("clone Operation not permitted\n"), std::string::npos) << said;
    EXPECT_NE(said.find("spawn refused\n"), std::string::npos) << said;
}

// The workers' many small allocations (a decoder's tables, libtiff's
// state) within a decode process's address-space cap, which counts what
// the allocator reserves for each thread as well as what it hands out.
TEST(BandPool, WorkersAllocateWithinTheDecodeCap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space cap";
#endif
    if (host::gui::UsableCpus() < 2) GTEST_SKIP() << "one CPU here";
    std::string said;
    const bool ended = InChild(
        [](int out) {
            host::gui::Walls walls;
            host::gui::PrepareWalls(&walls);
            const int file = ::open("/dev/null", O_RDONLY);
            if (!host::gui::WallIn(walls, file, out, uint64_t(96) << 20)) _exit(3);
            std::atomic<unsigned> refused{0};
            const bool whole = RunInOrder(
                8, 4, 8,
                [&](unsigned, unsigned) {
                    std::vector<void*> blocks(32768);
                    for (void*& b : blocks) refused += (b = std::malloc(64)) == nullptr;
                    for (void* b : blocks) std::free(b);
                    return true;
                },
                [](unsigned) { return true; });
            Say(host::gui::kChannelFd, std::string(whole && refused == 0 ? "allocated" : "refused") + "\n");
        },
        &said);
    EXPECT_TRUE(ended) << said;
    EXPECT_EQ(said, "allocated\n");
}

// A filter that fails every clone with EAGAIN, as a process out of threads
// sees it.
bool RefuseThreads() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

TEST(BandPool, NoThreadToBeHadMeansTheCallingThreadDoesTheWork) {
    std::string said;
    const bool ended = InChild(
        [](int out) {
            if (!RefuseThreads()) _exit(3);
            Seen seen;
            const bool whole = RunCase(Case{50, 8, 8}, &seen);
            const bool inOrder = seen.delivered == Upto(50);
            Say(out, std::string(whole && inOrder ? "whole" : "broken") + (seen.otherThread ? " elsewhere" : " here") +
                         "\n");
        },
        &said);
    EXPECT_TRUE(ended) << said;
    EXPECT_EQ(said, "whole here\n");
}

}  // namespace
