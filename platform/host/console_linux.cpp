// The console on Linux: writes that never sleep where a break could not be
// heard, and the line that a lone "?" reads.
#include "console_linux.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace host {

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
int Console::Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t piece = std::min<size_t>(bytes.size() - done, PIPE_BUF);
        ssize_t n = WriteNow(bytes.data() + done, piece);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return EIO;
        if (errno != EAGAIN) return errno;
        pollfd fds[2] = {{WriteFd(), POLLOUT, 0}, {breaks_ ? breaks_->Fd() : -1, POLLIN, 0}};
        // A pipe refuses a write that must not wait also while someone else
        // holds it for a moment (its reader, say). Where it has room for a
        // piece after all, the piece goes out as a plain write, which room
        // for it keeps from waiting. A terminal's room says nothing of the
        // piece's size: it waits for the next change instead.
        if (outKind_ == OutKind::NoWait && ::poll(fds, 1, 0) == 1) {
            n = ::write(outFd_, bytes.data() + done, piece);
            if (n > 0) done += static_cast<size_t>(n);
            else if (n == 0) return EIO;
            else if (errno != EINTR) return errno;
            continue;
        }
        // Asked every time, so that what arrived is taken in and the poll
        // below sleeps until something new happens.
        if (breaks_ && breaks_->CtrlCPending() && (done == 0 || outKind_ == OutKind::OwnTerminal)) return EINTR;
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return errno;
    }
    return 0;
}

void Console::ChooseOutput() {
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
        ownFd_.Reset(::open(self.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        // Where it may not be opened again (another user's terminal), it is
        // asked for room first.
        outKind_ = ownFd_ ? OutKind::OwnTerminal : OutKind::PollFirst;
    } else {
        outKind_ = OutKind::PollFirst;  // /dev/null and other devices
    }
}

ssize_t Console::WriteNow(const char* bytes, size_t size) {
    ChooseOutput();
    if (outKind_ == OutKind::OwnTerminal) return ::write(ownFd_.Get(), bytes, size);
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

int Console::WriteFd() const { return outKind_ == OutKind::OwnTerminal ? ownFd_.Get() : outFd_; }

// The input is read a byte at a time, so that what follows the line stays
// for the program (which may read "/dev/stdin" next). Each read waits for
// the input and for the breaks together: a Ctrl-C break while the user has
// not yet typed the line, or while a pipe's writer has not yet written it,
// ends the program as it would anywhere else. A Ctrl-F break stays pending
// for the program's Wait. Without breaks (a program that never waits), the
// break signals act as they do on the rest of its way.
int Console::ReadLine(std::string* line) {
    line->clear();
    for (;;) {
        if (breaks_ && breaks_->CtrlCPending()) breaks_->EndByBreak();
        pollfd fds[2] = {{inFd_, POLLIN, 0}, {breaks_ ? breaks_->Fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 0;  // nothing to wait with: the line ends here
        }
        if (fds[0].revents == 0) continue;  // a break came: asked above
        char c;
        const ssize_t n = ::read(inFd_, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0 || c == '\n') return 0;
        if (line->size() >= 4096) return E2BIG;
        *line += c;
    }
}

}  // namespace host
