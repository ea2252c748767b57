// The Linux exec: break signals become signal bits that wake Wait, and
// message ports queue in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "exec.h"
#include "host.h"
#include "host_test_main.h"

namespace {

TEST(HostExec, BreakSignalsBecomeSignalBits) {
    ASSERT_NE(IExec, nullptr) << "the start-up sets IExec";
    struct {
        int sig;
        uint32 bit;
    } cases[] = {{SIGINT, SIGBREAKF_CTRL_C}, {SIGTERM, SIGBREAKF_CTRL_C},
                 {SIGHUP, SIGBREAKF_CTRL_C}, {SIGUSR1, SIGBREAKF_CTRL_F}};
    for (const auto& c : cases) {
        struct sigaction now;
        if (sigaction(c.sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
            // Ignored by whoever started the tests, so ignored here too.
            std::printf("signal %d was ignored at start: not checked\n", c.sig);
            continue;
        }
        // Sent before Wait: it stays pending and the program survives it.
        ASSERT_EQ(kill(getpid(), c.sig), 0);
        EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F), c.bit) << c.sig;
    }
}

TEST(HostExec, WaitReturnsOnlyWantedSignalsAndKeepsTheRest) {
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_C);
    EXPECT_EQ(IExec->SetSignal(0, 0) & SIGBREAKF_CTRL_F, SIGBREAKF_CTRL_F) << "Ctrl-F still pending";
    EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_F), SIGBREAKF_CTRL_F);
}

TEST(HostExec, SleepsUntilASignalComesFromOutside) {
    pid_t parent = getpid();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        usleep(100 * 1000);
        kill(parent, SIGTERM);
        _exit(0);
    }
    EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_C);
}

// nohup and a script's background jobs start a program with SIGHUP or
// SIGINT ignored: the program keeps them ignored instead of ending on them.
TEST(HostExec, SignalsIgnoredAtStartStayIgnored) {
    if (std::getenv("EXEC_TEST_CHILD")) {
        // The child, started with SIGHUP and SIGINT ignored.
        kill(getpid(), SIGHUP);
        kill(getpid(), SIGINT);
        kill(getpid(), SIGUSR1);
        _exit(IExec->Wait(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F) == SIGBREAKF_CTRL_F ? 0 : 1);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);
        signal(SIGINT, SIG_IGN);
        setenv("EXEC_TEST_CHILD", "1", 1);
        execl("/proc/self/exe", "exec_test", "--gtest_filter=HostExec.SignalsIgnoredAtStartStayIgnored",
              static_cast<char*>(nullptr));
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: an ignored signal became a break; 2: no exec";
}

TEST(HostExec, MessagePortsQueueInOrderAndSignal) {
    int8 bit = IExec->AllocSignal(-1);
    ASSERT_GE(bit, 16);
    MsgPort port{}, reply{};
    port.mp_SigBit = static_cast<uint8>(bit);
    reply.mp_SigBit = static_cast<uint8>(IExec->AllocSignal(-1));
    Message a{}, b{};
    a.mn_ReplyPort = &reply;
    IExec->PutMsg(&port, &a);
    IExec->PutMsg(&port, &b);
    EXPECT_EQ(IExec->Wait(1u << bit), 1u << bit);
    EXPECT_EQ(IExec->GetMsg(&port), &a);
    IExec->ReplyMsg(&a);
    EXPECT_EQ(IExec->GetMsg(&port), &b);
    EXPECT_EQ(IExec->GetMsg(&port), nullptr);
    EXPECT_EQ(IExec->GetMsg(&reply), &a) << "the reply goes back to the sender's port";
    IExec->ReplyMsg(&b);  // no reply port: nothing to do
    IExec->FreeSignal(bit);
    IExec->FreeSignal(static_cast<int8>(reply.mp_SigBit));
}

}  // namespace

// The cases run with the host's exec open, as in a program that waits.
int main(int argc, char** argv) { return RunHostTests(argc, argv, {&host::kExec}); }
