// IDOS on Linux: the shell services of dos.library (argument templates over
// argv, console output, IoErr and fault texts) behind the one interface the
// programs reach them through. ShellDOS is the only IDOS there is: a host
// layer that has more of dos.library (the DOS list) plugs it in as a source,
// the way exec's Wait takes wait sources.
#pragma once

#include <string>
#include <vector>

#include "console_linux.h"
#include "dos.h"
#include "host.h"

namespace host {

class ShellDOS final : public DOSIFace {
public:
    // words: the command line after the program name; utf8: whether the
    // console's charset is UTF-8 (else ISO-8859-1, the programs' own).
    explicit ShellDOS(std::vector<std::string> words, int outFd = 1, int inFd = 0, bool utf8 = false);
    ShellDOS(const ShellDOS&) = delete;
    ShellDOS& operator=(const ShellDOS&) = delete;

    RDArgs* ReadArgs(CONST_STRPTR templ, IPTR* array, RDArgs* args) override;
    void FreeArgs(RDArgs* args) override;
    int32 VPrintf(CONST_STRPTR format, const IPTR* argv) override;
    int32 PutStr(CONST_STRPTR text) override;
    int32 IoErr() override;
    int32 SetIoErr(int32 code) override;
    BOOL PrintFault(int32 code, CONST_STRPTR header) override;

    bool ConsoleIsUtf8() const { return utf8_; }

    // The DOS list of the source, if one is set; without one the list is
    // empty and cannot be watched. Null takes the source away again.
    void SetDosListSource(DosListSource* source) { dosList_ = source; }
    // The breaks a blocked console write yields to; null: none, a write
    // waits for the reader alone.
    void SetBreakWatch(BreakWatch* breaks) {
        breaks_ = breaks;
        console_.SetBreakWatch(breaks);
    }
    // The errno of the write that lost the output (ENOSPC, EIO, EPIPE with
    // SIGPIPE ignored, ...), or 0 while every line got out. From that write
    // on nothing more is written, and a Ctrl-C break is raised.
    int OutputError() const { return outputError_; }
    DosList* LockDosList(uint32 flags) override;
    void UnLockDosList(uint32 flags) override;
    DosList* FindDosEntry(const DosList* after, CONST_STRPTR name, uint32 flags) override;
    DosList* NextDosEntry(const DosList* after, uint32 flags) override;
    int32 NotifyDosListChange(Process* process, int32 signal, uint32 reserved) override;

private:
    // Writes ISO-8859-1 bytes to the console, converted as the locale wants.
    int32 Write(const std::string& latin1);
    // Writes console bytes: their number, or -1 (IoErr says ERROR_BREAK when
    // the write gave way to a break).
    int32 WriteBytes(const std::string& bytes);
    // Notes that the output is lost through err; returns -1 for the write.
    int32 Lost(int err);

    std::vector<std::string> words_;
    Console console_;
    bool utf8_;
    int32 ioErr_ = 0;
    int outputError_ = 0;
    DosListSource* dosList_ = nullptr;
    BreakWatch* breaks_ = nullptr;
};

}  // namespace host
