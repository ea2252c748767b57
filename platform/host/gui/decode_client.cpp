#include "decode_client.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "decode_process.h"
#include "gui_host.h"
#include "host.h"

namespace host::gui {

FileId FileId::Of(int fd) {
    FileId id;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
    }
    return id;
}

bool FileId::operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
}

DecodeSession::DecodeSession(Decoder* decoder, UniqueFd channel, FileId id, std::string name)
    : decoder_(decoder), channel_(std::move(channel)), id_(id), name_(std::move(name)) {}

std::shared_ptr<DecodeSession> DecodeSession::Start(Decoder* decoder, int fd, const std::string& name,
                                                    uint32_t quality) {
    UniqueFd channel = decoder ? decoder->StartDecode(fd, name, quality) : UniqueFd();
    return std::shared_ptr<DecodeSession>(new DecodeSession(decoder, std::move(channel), FileId::Of(fd), name));
}

DecodeSession::~DecodeSession() { Stop(); }

void DecodeSession::Stop() {
    if (!channel_) return;
    // What has come meanwhile says whether the process has gone already
    // (then its number may be another's by now).
    while (!reader_.Ended()) {
        uint8_t buffer[kMaxRecord];
        ssize_t n = ::recv(channel_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == ECONNRESET) n = ::recv(channel_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        reader_.Feed(buffer, size_t(n));
    }
    if (!reader_.Ended() && reader_.Pid() > 0) ::kill(pid_t(reader_.Pid()), SIGKILL);
    channel_.Reset();
}

ReplyReader::Step DecodeSession::Next() {
    if (!channel_) {
        reader_.End();
        return ReplyReader::Step::kFailed;
    }
    BreakWatch* breaks = Breaks();
    // A Ctrl-C that was waiting when the program started stays pending, as
    // always: the picture is loaded, and the program's first wait then ends
    // it. One that came since ends both processes now, also when it came
    // before this wait (while the display was opened, say): a decode that
    // takes long must not keep a program deaf to it.
    if (breaks && breaks->CtrlCPending() && !breaks->CtrlCFromStart()) {
        Stop();
        breaks->EndByBreak();
    }
    const bool watch = breaks && breaks->Fd() >= 0 && !breaks->CtrlCPending();
    for (;;) {
        pollfd fds[2] = {{channel_.Get(), POLLIN, 0}, {watch ? breaks->Fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return reader_.End();
        }
        if (watch && fds[1].revents && breaks->CtrlCPending()) {
            // Both processes end now, with the return code of any break,
            // through the host's one way out (which closes the decoder and
            // the windows as every end does).
            Stop();
            breaks->EndByBreak();
        }
        if (!fds[0].revents) continue;
        uint8_t buffer[kMaxRecord];
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n;
        do n = ::recvmsg(channel_.Get(), &msg, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        // A peer that closed with our want unread reports that first; what
        // it sent before still waits behind it.
        if (n < 0 && (errno == EAGAIN || errno == ECONNRESET)) continue;
        const ReplyReader::Step step =
            n <= 0 ? reader_.End() : reader_.Feed(buffer, size_t(n), (msg.msg_flags & MSG_TRUNC) != 0);
        if (step != ReplyReader::Step::kMore) return step;
    }
}

bool DecodeSession::Header(int* width, int* height, int* orientation) {
    if (!reader_.HeaderKnown() && !reader_.Over() && Next() != ReplyReader::Step::kHeader) return false;
    if (!reader_.HeaderKnown()) return false;
    *width = reader_.Width();
    *height = reader_.Height();
    *orientation = reader_.Orientation();
    return true;
}

bool DecodeSession::Rows(int width, int height, uint32_t quality, std::vector<uint8_t>* rgb) {
    if (used_ || !reader_.HeaderKnown() || reader_.Over()) return false;
    used_ = true;
    if (!reader_.Want(uint32_t(width), uint32_t(height), kMaxDecodeBytes / 4)) return false;
    const std::vector<uint8_t> want = WantRecord(uint32_t(width), uint32_t(height), quality);
    ssize_t sent;
    do sent = ::send(channel_.Get(), want.data(), want.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // A child that has gone cannot take it: what it left says why.
    if (Next() != ReplyReader::Step::kPicture) return false;
    *rgb = std::move(reader_.Rows());
    return true;
}

void DecodeSession::Explain() const {
    const char* debug = std::getenv("KORVANE_DEBUG");
    if (!debug || std::strcmp(debug, "1") != 0) return;
    const DecodeReason reason = channel_ || reader_.Reason() != DecodeReason::kNone ? reader_.Reason()
                                                                                   : DecodeReason::kNoDecoder;
    std::string line = "korvane: " + name_ + ": " +
                       DecodeReasonText(reason == DecodeReason::kNone ? DecodeReason::kNoDecoder : reason);
    if (reason == DecodeReason::kKilled) {
        const char* sig = sigabbrev_np(reader_.Signal());
        line += std::string(" by SIG") + (sig ? sig : std::to_string(reader_.Signal()).c_str());
        if (reader_.Signal() == SIGXCPU) line += " (its CPU time limit)";
        if (reader_.Signal() == SIGALRM) line += " (its time limit)";
        if (reader_.Signal() == SIGSYS) line += " (a forbidden system call)";
    }
    line += "\n";
    if (::write(2, line.data(), line.size()) < 0) {
        // Nothing more to say.
    }
}

}  // namespace host::gui
