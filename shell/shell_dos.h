// IDOS on Linux: the shell services of dos.library (argument templates over
// argv, console output, IoErr and fault texts) behind the one interface the
// programs reach them through. ShellDOS is the only IDOS there is: a host
// layer that has more of dos.library (the DOS list) plugs it in as a source,
// the way exec's Wait takes wait sources.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "dos.h"

namespace shell {

// The DOS list of a host that has one (the mount table, on Linux). ShellDOS
// hands LockDosList, UnLockDosList, FindDosEntry, NextDosEntry and the change
// notification on to it unchanged.
struct DosListSource {
    virtual ~DosListSource() = default;
    virtual DosList* Lock(uint32 flags) = 0;
    virtual void UnLock(uint32 flags) = 0;
    virtual DosList* Find(const DosList* after, CONST_STRPTR name, uint32 flags) = 0;
    virtual DosList* Next(const DosList* after, uint32 flags) = 0;
    // Signals `signal` on every change from now on; -1 withdraws. 0 on
    // success, else the error code for IoErr.
    virtual int32 Notify(int32 signal) = 0;
};

// The host's break signals, as far as the console needs them: a write that
// the reader does not take waits for the reader and for a break together.
struct BreakWatch {
    virtual ~BreakWatch() = default;
    // A descriptor that becomes readable when a break signal arrives.
    virtual int Fd() = 0;
    // Takes in the breaks that arrived and tells whether a Ctrl-C break is
    // pending. It stays pending: the program's next Wait sees it.
    virtual bool CtrlCPending() = 0;
    // Ends the program as a Ctrl-C break ends it where it waits: return
    // code 0, nothing more printed. For a break that comes while the
    // argument prompt waits for its line, before the program can wait.
    [[noreturn]] virtual void EndByBreak() = 0;
};

class ShellDOS final : public DOSIFace {
public:
    // words: the command line after the program name.
    explicit ShellDOS(std::vector<std::string> words, int outFd = 1, int inFd = 0);
    ~ShellDOS() override;
    ShellDOS(const ShellDOS&) = delete;
    ShellDOS& operator=(const ShellDOS&) = delete;

    RDArgs* ReadArgs(CONST_STRPTR templ, IPTR* array, RDArgs* args) override;
    void FreeArgs(RDArgs* args) override;
    int32 VPrintf(CONST_STRPTR format, const IPTR* argv) override;
    int32 PutStr(CONST_STRPTR text) override;
    int32 IoErr() override;
    int32 SetIoErr(int32 code) override;
    BOOL PrintFault(int32 code, CONST_STRPTR header) override;

    // The DOS list of the source, if one is set; without one the list is
    // empty and cannot be watched. Null takes the source away again.
    void SetDosListSource(DosListSource* source) { dosList_ = source; }
    // The breaks a blocked console write yields to; null: none, a write
    // waits for the reader alone.
    void SetBreakWatch(BreakWatch* breaks) { breaks_ = breaks; }
    DosList* LockDosList(uint32 flags) override;
    void UnLockDosList(uint32 flags) override;
    DosList* FindDosEntry(const DosList* after, CONST_STRPTR name, uint32 flags) override;
    DosList* NextDosEntry(const DosList* after, uint32 flags) override;
    int32 NotifyDosListChange(Process* process, int32 signal, uint32 reserved) override;

private:
    // Writes ISO-8859-1 bytes to the console, converted as the locale wants.
    int32 Write(const std::string& latin1);
    int32 WriteBytes(const std::string& bytes);
    // One write that does not wait for the reader: -1 with EAGAIN when the
    // output cannot take the bytes now.
    ssize_t WriteNow(const char* bytes, size_t size);
    // How the output is written, decided at the first write.
    void ChooseOutput();
    // The descriptor the writes go to, and poll watches.
    int WriteFd() const;
    // The line typed at the argument prompt, without its line end. False
    // when it is too long.
    bool ReadPromptLine(std::string* line);

    std::vector<std::string> words_;
    int outFd_;
    int inFd_;
    int32 ioErr_ = 0;
    DosListSource* dosList_ = nullptr;
    BreakWatch* breaks_ = nullptr;
    // NoWait: pipes, sockets, files (a write that must not wait); Plain: a
    // file where the kernel has no such write; OwnTerminal: a terminal,
    // through ownFd_; PollFirst: anything else, asked for room first.
    enum class OutKind { Unknown, NoWait, Plain, OwnTerminal, PollFirst } outKind_ = OutKind::Unknown;
    int ownFd_ = -1;  // our own non-blocking descriptor on the terminal
    bool outIsFile_ = false;
};

}  // namespace shell
