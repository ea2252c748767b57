// IDOS on Linux for what every program needs: the command line, the console
// and error codes.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "args.h"
#include "console.h"
#include "faults.h"
#include "shell_dos.h"

namespace shell {

ShellDOS::ShellDOS(std::vector<std::string> words, int outFd, int inFd)
    : words_(std::move(words)), outFd_(outFd), inFd_(inFd) {}

ShellDOS::~ShellDOS() {
    if (ownFd_ >= 0) ::close(ownFd_);
}

int32 ShellDOS::Write(const std::string& latin1) { return WriteBytes(ToConsole(latin1, ConsoleIsUtf8())); }

// Straight to the descriptor, no buffer: a line is there the moment it is
// printed, also in a pipe or a file.
//
// A reader that stops reading (a stopped pager, a log pipe nobody drains, a
// terminal whose window no longer reads) must not make the program deaf to
// its breaks. So no write ever sleeps in the kernel: one the output cannot
// take at once waits for the reader and for a break together; when a Ctrl-C
// break is pending and the reader still takes nothing, the line is given up
// before it begins and the break stays pending for the program's next Wait,
// which ends the program the way any Ctrl-C does. A line goes out in pieces
// of at most PIPE_BUF bytes, which a pipe takes whole or not at all, so what
// its reader gets is never cut inside a line; a longer line that has begun
// is finished before the break counts. A terminal tells only that it has
// room, not how much: its room comes and goes in buffers of some hundred
// bytes, so it takes a short line whole or refuses it, but it may take the
// first part of a line alone. When its reader then stops, the rest is given
// up at the break, since waiting for it would make the program deaf.
int32 ShellDOS::WriteBytes(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t piece = std::min<size_t>(bytes.size() - done, PIPE_BUF);
        ssize_t n = WriteNow(bytes.data() + done, piece);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return -1;
        pollfd fds[2] = {{WriteFd(), POLLOUT, 0}, {breaks_ ? breaks_->Fd() : -1, POLLIN, 0}};
        // A pipe refuses a write that must not wait also while someone else
        // holds it for a moment (its reader, say). Where it has room for a
        // piece after all, the piece goes out as a plain write, which room
        // for it keeps from waiting. A terminal's room says nothing of the
        // piece's size: it waits for the next change instead.
        if (outKind_ == OutKind::NoWait && ::poll(fds, 1, 0) == 1) {
            n = ::write(outFd_, bytes.data() + done, piece);
            if (n > 0) done += static_cast<size_t>(n);
            else if (n == 0 || errno != EINTR) return -1;
            continue;
        }
        // Asked every time, so that what arrived is taken in and the poll
        // below sleeps until something new happens.
        if (breaks_ && breaks_->CtrlCPending() && (done == 0 || outKind_ == OutKind::OwnTerminal)) {
            ioErr_ = ERROR_BREAK;
            return -1;
        }
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return -1;
    }
    return static_cast<int32>(bytes.size());
}

void ShellDOS::ChooseOutput() {
    if (outKind_ != OutKind::Unknown) return;
    struct stat st;
    if (::fstat(outFd_, &st) != 0) {
        outKind_ = OutKind::PollFirst;  // the write will say what is wrong
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode)) {
        outKind_ = OutKind::NoWait;
        outIsFile_ = S_ISREG(st.st_mode);
    } else if (::isatty(outFd_)) {
        // A terminal has no write that must not wait but the one of a
        // descriptor opened non-blocking. The shell's descriptor is shared
        // with the shell and every program it started: a descriptor of our
        // own on the same terminal leaves their flags alone.
        const std::string self = "/proc/self/fd/" + std::to_string(outFd_);
        ownFd_ = ::open(self.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // Where it may not be opened again (another user's terminal), it is
        // asked for room first.
        outKind_ = ownFd_ >= 0 ? OutKind::OwnTerminal : OutKind::PollFirst;
    } else {
        outKind_ = OutKind::PollFirst;  // /dev/null and other devices
    }
}

ssize_t ShellDOS::WriteNow(const char* bytes, size_t size) {
    ChooseOutput();
    if (outKind_ == OutKind::OwnTerminal) return ::write(ownFd_, bytes, size);
    if (outKind_ == OutKind::NoWait) {
        iovec piece{const_cast<char*>(bytes), size};
        ssize_t n = ::pwritev2(outFd_, &piece, 1, -1, RWF_NOWAIT);
        if (n >= 0 || (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)) return n;
        // A kernel or a filesystem without it for this descriptor: a file
        // never waits for a reader, and a pipe is asked for room first.
        outKind_ = outIsFile_ ? OutKind::Plain : OutKind::PollFirst;
    }
    if (outKind_ == OutKind::Plain) return ::write(outFd_, bytes, size);
    pollfd out{outFd_, POLLOUT, 0};
    if (::poll(&out, 1, 0) == 0) {
        errno = EAGAIN;
        return -1;
    }
    return ::write(outFd_, bytes, size);
}

int ShellDOS::WriteFd() const { return outKind_ == OutKind::OwnTerminal ? ownFd_ : outFd_; }

RDArgs* ShellDOS::ReadArgs(CONST_STRPTR templ, IPTR* array, RDArgs*) {
    std::vector<Word> words(words_.begin(), words_.end());
    if (words.size() == 1 && words[0].text == "?") {
        // Show the template and take the arguments from one input line.
        Write(std::string(templ ? templ : "") + ": ");
        std::string line;
        if (!ReadPromptLine(&line)) {
            ioErr_ = ERROR_LINE_TOO_LONG;
            return nullptr;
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

// The input is read a byte at a time, so that what follows the line stays
// for the program (which may read "/dev/stdin" next). Each read waits for
// the input and for the breaks together: a Ctrl-C break while the user has
// not yet typed the line, or while a pipe's writer has not yet written it,
// ends the program as it would anywhere else. A Ctrl-F break stays pending
// for the program's Wait. Without breaks (a program that never waits), the
// break signals act as they do on the rest of its way.
bool ShellDOS::ReadPromptLine(std::string* line) {
    for (;;) {
        if (breaks_ && breaks_->CtrlCPending()) breaks_->EndByBreak();
        pollfd fds[2] = {{inFd_, POLLIN, 0}, {breaks_ ? breaks_->Fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return true;  // nothing to wait with: the line ends here
        }
        if (fds[0].revents == 0) continue;  // a break came: asked above
        char c;
        const ssize_t n = ::read(inFd_, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0 || c == '\n') return true;
        if (line->size() >= 4096) return false;
        *line += c;
    }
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
