// IDOS on Linux for what every program needs: the command line, the console
// and error codes.
#include "dos_linux.h"

#include <cerrno>
#include <string>
#include <vector>

#include "args.h"
#include "console.h"
#include "faults.h"

namespace host {

ShellDOS::ShellDOS(std::vector<std::string> words, int outFd, int inFd, bool utf8)
    : words_(std::move(words)), console_(outFd, inFd), utf8_(utf8) {}

int32 ShellDOS::Write(const std::string& latin1) { return WriteBytes(shell::ToConsole(latin1, utf8_)); }

// An output that refuses the bytes for good (a full disk, /dev/full, a pipe
// whose reader is gone while SIGPIPE is ignored) is lost: see Lost(). One
// that gave way to a break, or refused them only for now, is not.
int32 ShellDOS::WriteBytes(const std::string& bytes) {
    if (outputError_) return -1;
    const int err = console_.Write(bytes);
    if (err == EINTR) ioErr_ = ERROR_BREAK;
    else if (err != 0 && err != EAGAIN) return Lost(err);
    return err ? -1 : static_cast<int32>(bytes.size());
}

// A program does not look at what its prints return, and one that watches
// would go on for ever with every line lost. So the first lost line ends it
// the way a Ctrl-C does, and the host tells of the loss once, at the end,
// where the output error is read.
int32 ShellDOS::Lost(int err) {
    outputError_ = err;
    if (breaks_) breaks_->RaiseCtrlC();
    return -1;
}

RDArgs* ShellDOS::ReadArgs(CONST_STRPTR templ, IPTR* array, RDArgs*) {
    std::vector<shell::Word> words(words_.begin(), words_.end());
    if (words.size() == 1 && words[0].text == "?") {
        // Show the template and take the arguments from one input line.
        Write(std::string(templ ? templ : "") + ": ");
        std::string line;
        if (console_.ReadLine(&line) != 0) {
            ioErr_ = ERROR_LINE_TOO_LONG;
            return nullptr;
        }
        words.clear();
        if (!shell::SplitLine(line, &words)) {
            ioErr_ = ERROR_UNMATCHED_QUOTES;
            return nullptr;
        }
    }
    int32 error = 0;
    shell::ParsedArgs* parsed = shell::ParseArgs(templ, words, array, &error);
    if (!parsed) ioErr_ = error;
    return reinterpret_cast<RDArgs*>(parsed);
}

void ShellDOS::FreeArgs(RDArgs* args) { shell::FreeParsedArgs(reinterpret_cast<shell::ParsedArgs*>(args)); }

int32 ShellDOS::VPrintf(CONST_STRPTR format, const IPTR* argv) {
    // Format already produces console bytes: no second conversion.
    return WriteBytes(shell::Format(format, argv, utf8_));
}

int32 ShellDOS::PutStr(CONST_STRPTR text) { return Write(text ? text : "") < 0 ? -1 : 0; }

int32 ShellDOS::IoErr() { return ioErr_; }

int32 ShellDOS::SetIoErr(int32 code) {
    int32 old = ioErr_;
    ioErr_ = code;
    return old;
}

BOOL ShellDOS::PrintFault(int32 code, CONST_STRPTR header) {
    std::string line = header ? std::string(header) + ": " : std::string();
    Write(line + shell::FaultText(code) + "\n");
    ioErr_ = code;
    return TRUE;
}

DosList* ShellDOS::LockDosList(uint32 flags) {
    if (dosList_) return dosList_->Lock(flags);
    ioErr_ = ERROR_ACTION_NOT_KNOWN;
    return nullptr;
}

void ShellDOS::UnLockDosList(uint32 flags) {
    if (dosList_) dosList_->UnLock(flags);
}

DosList* ShellDOS::FindDosEntry(const DosList* after, CONST_STRPTR name, uint32 flags) {
    return dosList_ ? dosList_->Find(after, name, flags) : nullptr;
}

DosList* ShellDOS::NextDosEntry(const DosList* after, uint32 flags) {
    return dosList_ ? dosList_->Next(after, flags) : nullptr;
}

int32 ShellDOS::NotifyDosListChange(Process*, int32 signal, uint32) {
    int32 error = dosList_ ? dosList_->Notify(signal) : ERROR_ACTION_NOT_KNOWN;
    if (error != 0) ioErr_ = error;
    return error == 0;
}

}  // namespace host
