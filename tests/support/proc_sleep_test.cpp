// The sleep reading that the tests wait on: recorded /proc readings of
// several kernels, whose wchan differ and which must read alike, and the
// live cases it tells apart.
#include "proc_sleep.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using proc_sleep::Where;

struct Reading {
    const char* what;
    const char* stat;
    const char* syscall;
    Where expected;
};

// Each as the kernel wrote it; the wchan beside it (poll_schedule_timeout on
// 6.1, do_sys_poll on 7.3, 0 where it is hidden) is not read at all.
const Reading kReadings[] = {
    {"poll on 6.1", "4242 (Pagomir) S 1 4242 4242 34816 4242 4194304 120 0 0 0", "7 0x7ffc9d2c1e40 0x2 0xffffffff 0x0 0x0 0x0 0x7ffc9d2c1d88 0x7f3e1c2f1b4f", Where::InWait},
    {"poll on 7.3", "4242 (Pagomir) S 1 4242 4242 34816 4242 4194304 120 0 0 0", "7 0x7ffd5e6a0e10 0x2 0xffffffff 0x0 0x0 0x0 0x7ffd5e6a0d58 0x7f0a8e91ab4f", Where::InWait},
    {"ppoll", "77 (Korvane) S 1 77 77 0 -1 4194560 9 0 0 0", "271 0x55d0 0x2 0x0 0x0 0x8 0x0 0x7ffe 0x7f12", Where::InWait},
    {"epoll_wait", "77 (a b) c) S 1 77 77 0 -1 0 9 0 0 0", "232 0x4 0x7ffe 0x10 0xffffffff 0x0 0x0 0x7ffe 0x7f12", Where::InWait},
    {"a stopped wait resumed", "9 (x) S 1 9 9 0 -1 0 0 0 0 0", "219 0x0 0x0 0x0 0x0 0x0 0x0 0x7ffe 0x7f12", Where::InWait},
    {"write to a full pipe", "9 (Vintrel) S 1 9 9 0 -1 0 0 0 0 0", "1 0x1 0x55d0 0x1000 0x0 0x0 0x0 0x7ffe 0x7f12", Where::InWrite},
    {"pwritev2", "9 (Vintrel) S 1 9 9 0 -1 0 0 0 0 0", "328 0x1 0x7ffe 0x1 0xffffffffffffffff 0x0 0x8 0x7ffe 0x7f12", Where::InWrite},
    {"read", "9 (cat) S 1 9 9 0 -1 0 0 0 0 0", "0 0x0 0x7ffe 0x1000 0x0 0x0 0x0 0x7ffe 0x7f12", Where::Other},
    {"running", "9 (x) R 1 9 9 0 -1 0 0 0 0 0", "running", Where::Awake},
    {"asleep outside a call", "9 (x) S 1 9 9 0 -1 0 0 0 0 0", "-1 0x7ffe 0x7f12", Where::Awake},
    {"zombie", "9 (x) Z 1 9 9 0 -1 0 0 0 0 0", "", Where::Gone},
    {"nothing read", "", "", Where::Gone},
};

TEST(ProcSleep, RecordedReadingsOfEveryKernelReadAlike) {
    for (const Reading& r : kReadings)
        EXPECT_EQ(proc_sleep::Classify(r.stat, r.syscall), r.expected) << r.what;
}

// The child sleeps in `how`; the helper must say so.
template <class Sleep>
Where LiveReading(Sleep how, Where until) {
    const pid_t child = fork();
    if (child == 0) {
        how();
        _exit(0);
    }
    Where seen = proc_sleep::Of(child);
    for (auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         seen != until && std::chrono::steady_clock::now() < giveUp; seen = proc_sleep::Of(child))
        std::this_thread::yield();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return seen;
}

TEST(ProcSleep, TellsAWaitFromAWriteInALiveProcess) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(LiveReading([&] {
                  pollfd p{fds[0], POLLIN, 0};
                  poll(&p, 1, -1);
              }, Where::InWait),
              Where::InWait);
    EXPECT_EQ(LiveReading([&] {
                  static char block[1 << 20];
                  for (;;) (void)!write(fds[1], block, sizeof block);  // nobody reads: the pipe fills
              }, Where::InWrite),
              Where::InWrite);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(proc_sleep::Of(999999999), Where::Gone);
}

}  // namespace
