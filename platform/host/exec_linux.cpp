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
#include "unique_fd.h"

namespace host {

namespace {

// Signal bits 0 to 15 belong to the system (the breaks are 12 to 15); the
// program's own allocations come from the upper half, as on the platform.
constexpr uint32 kSystemSignals = 0x0000FFFF;

class HostExec;

class BreakSource : public WaitSource, public BreakWatch {
public:
    explicit BreakSource(HostExec& exec);
    int Fd() override { return fd_.Get(); }
    void Ready() override;
    // Breaks that came while the program was busy are already pending.
    void Prepare() override { Ready(); }
    bool CtrlCPending() override;
    bool CtrlCFromStart() override { return fromStart_; }
    void RaiseCtrlC() override;
    [[noreturn]] void EndByBreak() override { EndProgram(RETURN_OK); }

private:
    HostExec& exec_;
    sigset_t set_;
    UniqueFd fd_;
    bool fromStart_ = false;
};

// exec while a program runs: its signal bits, the sources its Wait sleeps
// on, and the break signals among them.
class HostExec final : public ExecIFace, public OpenService {
public:
    HostExec();
    ~HostExec() override;
    HostExec(const HostExec&) = delete;
    HostExec& operator=(const HostExec&) = delete;

    uint32 Wait(uint32 signalSet) override;
    uint32 SetSignal(uint32 newSignals, uint32 signalSet) override;
    int8 AllocSignal(int8 signalNum) override;
    void FreeSignal(int8 signalNum) override;
    void PutMsg(MsgPort* port, Message* msg) override;
    Message* GetMsg(MsgPort* port) override { return shell::TakeMessage(port); }
    void ReplyMsg(Message* msg) override {
        if (msg->mn_ReplyPort) PutMsg(msg->mn_ReplyPort, msg);
    }

    void Raise(uint32 bits) { signals_ |= bits; }
    bool CtrlCPending() const { return ctrlCTaken_ || (signals_ & SIGBREAKF_CTRL_C); }
    void AddSource(WaitSource* source) { sources_.push_back(source); }
    void RemoveSource(WaitSource* source) {
        sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
    }
    BreakSource* Breaks() { return &breaks_; }

private:
    void NoteTaken(uint32 taken) {
        if (taken & SIGBREAKF_CTRL_C) ctrlCTaken_ = true;
    }

    uint32 signals_ = 0;
    uint32 allocated_ = kSystemSignals;
    // A Ctrl-C that Wait (or SetSignal) has handed to the program counts as
    // pending until the program waits again: the program is on its way out,
    // and what it prints on the way (the pass of a change that came with the
    // break) must not make it wait for a reader that has stopped.
    bool ctrlCTaken_ = false;
    std::vector<WaitSource*> sources_;
    // Last, so that it is made once the rest is, and goes first.
    BreakSource breaks_{*this};
};

// The exec that is open, for the parts that reach it through host.h.
HostExec* g_exec = nullptr;

BreakSource::BreakSource(HostExec& exec) : exec_(exec) {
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
    fd_.Reset(signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
    sigset_t pending;
    if (sigpending(&pending) == 0)
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            if (sigismember(&set_, s) && sigismember(&pending, s)) fromStart_ = true;
}

void BreakSource::Ready() {
    signalfd_siginfo info;
    while (::read(fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        exec_.Raise(info.ssi_signo == SIGUSR1 ? SIGBREAKF_CTRL_F : SIGBREAKF_CTRL_C);
}

bool BreakSource::CtrlCPending() {
    Ready();
    return exec_.CtrlCPending();
}

void BreakSource::RaiseCtrlC() { exec_.Raise(SIGBREAKF_CTRL_C); }

HostExec::HostExec() {
    if (breaks_.Fd() < 0) StartupFailed("Signale k\xf6nnen nicht empfangen werden");
    AddSource(&breaks_);
    g_exec = this;
    SetConsoleBreaks(&breaks_);
    IExec = this;
}

HostExec::~HostExec() {
    if (IExec == this) IExec = nullptr;
    SetConsoleBreaks(nullptr);
    g_exec = nullptr;
}

uint32 HostExec::Wait(uint32 signalSet) {
    ctrlCTaken_ = false;
    std::vector<pollfd> fds;
    std::vector<WaitSource*> polled;
    for (;;) {
        // A copy: a source may add or remove sources while it runs.
        std::vector<WaitSource*> sources = sources_;
        for (WaitSource* s : sources) s->Prepare();
        if (uint32 got = signals_ & signalSet) {
            signals_ &= ~got;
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
            if (fds[i].revents && std::find(sources_.begin(), sources_.end(), polled[i]) != sources_.end())
                polled[i]->Ready();
    }
}

uint32 HostExec::SetSignal(uint32 newSignals, uint32 signalSet) {
    for (WaitSource* s : std::vector<WaitSource*>(sources_)) s->Prepare();
    uint32 old = signals_;
    signals_ = (signals_ & ~signalSet) | (newSignals & signalSet);
    NoteTaken(old & ~signals_);
    return old;
}

int8 HostExec::AllocSignal(int8 signalNum) {
    if (signalNum >= 0) {
        if (signalNum > 31 || (allocated_ & (1u << signalNum))) return -1;
        allocated_ |= 1u << signalNum;
        signals_ &= ~(1u << signalNum);
        return signalNum;
    }
    for (int8 bit = 31; bit >= 16; --bit)
        if (!(allocated_ & (1u << bit))) return AllocSignal(bit);
    return -1;
}

void HostExec::FreeSignal(int8 signalNum) {
    if (signalNum >= 16 && signalNum <= 31) allocated_ &= ~(1u << signalNum);
}

void HostExec::PutMsg(MsgPort* port, Message* msg) {
    shell::QueueMessage(port, msg);
    Raise(1u << port->mp_SigBit);
}

std::unique_ptr<OpenService> OpenExec() { return std::make_unique<HostExec>(); }

}  // namespace

const Service kExec = {"exec", OpenExec};

// Outside a running exec there is nothing to wait on, and nobody to signal.
void AddWaitSource(WaitSource* source) {
    if (g_exec) g_exec->AddSource(source);
}

void RemoveWaitSource(WaitSource* source) {
    if (g_exec) g_exec->RemoveSource(source);
}

void RaiseSignals(uint32 bits) {
    if (g_exec) g_exec->Raise(bits);
}

BreakWatch* Breaks() { return g_exec ? g_exec->Breaks() : nullptr; }

}  // namespace host
