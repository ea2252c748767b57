// exec on Linux for the programs that wait: the process's signal bits, the
// break signals and message ports.
//
// SIGINT, SIGTERM and SIGHUP are the Ctrl-C break, SIGUSR1 the Ctrl-F break,
// unless the program was started with them ignored. They are blocked from
// start-up on and read through a signalfd, so one that
// arrives while the program is busy stays pending for its next Wait, and no
// handler ever runs. Wait sleeps in poll over that descriptor and those of
// the other wait sources (the window system, the mount table monitor). The
// console watches the same descriptor while a write waits for its reader.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "exec.h"
#include "host.h"
#include "message_queue.h"
#include "shell_dos.h"

namespace host {

namespace {

// Signal bits 0 to 15 belong to the system (the breaks are 12 to 15); the
// program's own allocations come from the upper half, as on the platform.
constexpr uint32 kSystemSignals = 0x0000FFFF;

class BreakSource : public WaitSource, public shell::BreakWatch {
public:
    BreakSource() {
        sigemptyset(&set_);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
            // A signal ignored from the start stays ignored: nohup ignores
            // SIGHUP so the program outlives its terminal, and a script's
            // background jobs ignore SIGINT so Ctrl-C ends only the script.
            struct sigaction now;
            if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
            sigaddset(&set_, s);
        }
        // Blocked before any thread exists, so every later thread inherits it.
        sigprocmask(SIG_BLOCK, &set_, nullptr);
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~BreakSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    int Fd() override { return fd_; }
    void Ready() override {
        signalfd_siginfo info;
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            RaiseSignals(info.ssi_signo == SIGUSR1 ? SIGBREAKF_CTRL_F : SIGBREAKF_CTRL_C);
    }
    // Breaks that came while the program was busy are already pending.
    void Prepare() override { Ready(); }
    bool CtrlCPending() override;
    [[noreturn]] void EndByBreak() override { EndProgram(RETURN_OK); }

private:
    sigset_t set_;
    int fd_ = -1;
};

uint32 g_signals = 0;
uint32 g_allocated = kSystemSignals;

// A Ctrl-C that Wait (or SetSignal) has handed to the program counts as
// pending until the program waits again: the program is on its way out, and
// what it prints on the way (the pass of a change that came with the break)
// must not make it wait for a reader that has stopped.
bool g_ctrlCTaken = false;

void NoteTaken(uint32 taken) {
    if (taken & SIGBREAKF_CTRL_C) g_ctrlCTaken = true;
}

bool BreakSource::CtrlCPending() {
    Ready();
    return g_ctrlCTaken || (g_signals & SIGBREAKF_CTRL_C);
}
std::vector<WaitSource*> g_sources;

class HostExec : public ExecIFace {
public:
    uint32 Wait(uint32 signalSet) override {
        g_ctrlCTaken = false;
        std::vector<pollfd> fds;
        std::vector<WaitSource*> polled;
        for (;;) {
            // A copy: a source may add or remove sources while it runs.
            std::vector<WaitSource*> sources = g_sources;
            for (WaitSource* s : sources) s->Prepare();
            if (uint32 got = g_signals & signalSet) {
                g_signals &= ~got;
                NoteTaken(got);
                return got;
            }
            if (signalSet == 0) return 0;  // nothing could ever wake it
            fds.clear();
            polled.clear();
            for (WaitSource* s : sources) {
                if (s->Fd() < 0) continue;
                fds.push_back({s->Fd(), POLLIN, 0});
                polled.push_back(s);
            }
            int n = poll(fds.data(), fds.size(), -1);
            if (n < 0 && errno != EINTR) std::abort();  // no way to keep the promise to sleep
            for (size_t i = 0; n > 0 && i < fds.size(); ++i)
                if (fds[i].revents && std::find(g_sources.begin(), g_sources.end(), polled[i]) != g_sources.end())
                    polled[i]->Ready();
        }
    }

    uint32 SetSignal(uint32 newSignals, uint32 signalSet) override {
        for (WaitSource* s : std::vector<WaitSource*>(g_sources)) s->Prepare();
        uint32 old = g_signals;
        g_signals = (g_signals & ~signalSet) | (newSignals & signalSet);
        NoteTaken(old & ~g_signals);
        return old;
    }

    int8 AllocSignal(int8 signalNum) override {
        if (signalNum >= 0) {
            if (signalNum > 31 || (g_allocated & (1u << signalNum))) return -1;
            g_allocated |= 1u << signalNum;
            g_signals &= ~(1u << signalNum);
            return signalNum;
        }
        for (int8 bit = 31; bit >= 16; --bit)
            if (!(g_allocated & (1u << bit))) return AllocSignal(bit);
        return -1;
    }

    void FreeSignal(int8 signalNum) override {
        if (signalNum >= 16 && signalNum <= 31) g_allocated &= ~(1u << signalNum);
    }

    void PutMsg(MsgPort* port, Message* msg) override {
        QueueMessage(port, msg);
        RaiseSignals(1u << port->mp_SigBit);
    }

    Message* GetMsg(MsgPort* port) override { return TakeMessage(port); }

    void ReplyMsg(Message* msg) override {
        if (msg->mn_ReplyPort) PutMsg(msg->mn_ReplyPort, msg);
    }
};

BreakSource* g_breaks = nullptr;
HostExec* g_exec = nullptr;

void StopExec() {
    SetConsoleBreaks(nullptr);
    if (IExec == g_exec) IExec = nullptr;
    delete g_exec;
    g_exec = nullptr;
    if (g_breaks) RemoveWaitSource(g_breaks);
    delete g_breaks;
    g_breaks = nullptr;
}

void StartExec() {
    g_breaks = new BreakSource;
    if (g_breaks->Fd() < 0) StartupFailed("Signale k\xf6nnen nicht empfangen werden");
    AddWaitSource(g_breaks);
    SetConsoleBreaks(g_breaks);
    g_exec = new HostExec;
    IExec = g_exec;
}

}  // namespace

const Service kExec = {"exec", StartExec, StopExec};

void AddWaitSource(WaitSource* source) { g_sources.push_back(source); }

void RemoveWaitSource(WaitSource* source) {
    g_sources.erase(std::remove(g_sources.begin(), g_sources.end(), source), g_sources.end());
}

void RaiseSignals(uint32 bits) { g_signals |= bits; }

shell::BreakWatch* Breaks() { return g_breaks; }

}  // namespace host
