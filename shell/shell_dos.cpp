// IDOS on Linux for what every program needs: the command line, the console
// and error codes.
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "shell_dos.h"

namespace shell {

ShellDOS::ShellDOS(std::vector<std::string> words, int outFd, int inFd)
    : words_(std::move(words)), outFd_(outFd), inFd_(inFd) {}

int32 ShellDOS::Write(const std::string& latin1) { return WriteBytes(ToConsole(latin1, ConsoleIsUtf8())); }

// Straight to the descriptor, no buffer: a line is there the moment it is
// printed, also in a pipe or a file.
//
// A reader that stops reading (a stopped pager, a log pipe nobody drains)
// must not make the program deaf to its breaks. So a write the output cannot
// take at once waits for the reader and for a break together; when a Ctrl-C
// break is pending and the reader still takes nothing, the line is given up
// before it begins and the break stays pending for the program's next Wait,
// which ends the program the way any Ctrl-C does. A line goes out in pieces
// of at most PIPE_BUF bytes, which a pipe takes whole or not at all, so what
// the reader gets is never cut inside a line; a longer line that has begun is
// finished before the break counts.
int32 ShellDOS::WriteBytes(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = WriteNow(bytes.data() + done, std::min<size_t>(bytes.size() - done, PIPE_BUF));
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return -1;
        // A write that must not wait is also refused while someone else
        // holds the pipe for a moment (its reader, say). Where the output
        // has room for a piece after all, the piece goes out as a plain
        // write, which room for it keeps from waiting.
        pollfd fds[2] = {{outFd_, POLLOUT, 0}, {breaks_ ? breaks_->Fd() : -1, POLLIN, 0}};
        if (::poll(fds, 1, 0) == 1) {
            n = ::write(outFd_, bytes.data() + done, std::min<size_t>(bytes.size() - done, PIPE_BUF));
            if (n > 0) done += static_cast<size_t>(n);
            else if (n == 0 || errno != EINTR) return -1;
            continue;
        }
        // Asked every time, so that what arrived is taken in and the poll
        // below sleeps until something new happens.
        if (breaks_ && breaks_->CtrlCPending() && done == 0) {
            ioErr_ = ERROR_BREAK;
            return -1;
        }
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return -1;
    }
    return static_cast<int32>(bytes.size());
}

ssize_t ShellDOS::WriteNow(const char* bytes, size_t size) {
    if (outKind_ == OutKind::Unknown) {
        // Pipes and sockets take a write that must not wait; a terminal or a
        // file is asked first whether it can take more.
        struct stat st;
        bool stream = ::fstat(outFd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
        outKind_ = stream ? OutKind::NoWait : OutKind::PollFirst;
    }
    if (outKind_ == OutKind::NoWait) {
        iovec piece{const_cast<char*>(bytes), size};
        ssize_t n = ::pwritev2(outFd_, &piece, 1, -1, RWF_NOWAIT);
        if (n >= 0 || (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)) return n;
        outKind_ = OutKind::PollFirst;  // a kernel without it for this descriptor
    }
    pollfd out{outFd_, POLLOUT, 0};
    if (::poll(&out, 1, 0) == 0) {
        errno = EAGAIN;
        return -1;
    }
    return ::write(outFd_, bytes, size);
}

RDArgs* ShellDOS::ReadArgs(CONST_STRPTR templ, IPTR* array, RDArgs*) {
    std::vector<Word> words(words_.begin(), words_.end());
    if (words.size() == 1 && words[0].text == "?") {
        // Show the template and take the arguments from one input line.
        Write(std::string(templ ? templ : "") + ": ");
        std::string line;
        char c;
        while (true) {
            ssize_t n = ::read(inFd_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            if (line.size() >= 4096) {
                ioErr_ = ERROR_LINE_TOO_LONG;
                return nullptr;
            }
            line += c;
        }
        words.clear();
        if (!SplitLine(line, &words)) {
            ioErr_ = ERROR_UNMATCHED_QUOTES;
            return nullptr;
        }
    }
    int32 error = 0;
    ParsedArgs* parsed = ParseArgs(templ, words, array, &error);
    if (!parsed) ioErr_ = error;
    return reinterpret_cast<RDArgs*>(parsed);
}

void ShellDOS::FreeArgs(RDArgs* args) { FreeParsedArgs(reinterpret_cast<ParsedArgs*>(args)); }

int32 ShellDOS::VPrintf(CONST_STRPTR format, const IPTR* argv) {
    // Format already produces console bytes: no second conversion.
    return WriteBytes(Format(format, argv, ConsoleIsUtf8()));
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
    Write(line + FaultText(code) + "\n");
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

}  // namespace shell
