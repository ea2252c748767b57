#include "decode_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decode_reply.h"
#include "decode_sandbox.h"
#include "host.h"

namespace host::gui {

namespace {

// The longest name the request carries; a longer one is sent cut (it only
// helps a loader guess the type).
constexpr size_t kMaxName = 4096;
// Where the parent keeps its end of the requests.
constexpr int kControlFd = 3;

bool SendRecord(int fd, const std::vector<uint8_t>& record) {
    for (;;) {
        const ssize_t n = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == ssize_t(record.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// One request: the scale quality the picture is first wanted at (4 bytes)
// and the name, and the file and the child's channel as rights. False on the
// end of the requests.
bool ReceiveRequest(int control, std::string* name, uint32_t* quality, UniqueFd* file, UniqueFd* channel,
                    bool* valid) {
    std::vector<char> buffer(sizeof *quality + kMaxName);
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = space;
    msg.msg_controllen = sizeof space;
    ssize_t n;
    do n = ::recvmsg(control, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds.push_back(fd);
        }
    }
    *valid = fds.size() == 2 && !(msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) && size_t(n) >= sizeof *quality;
    if (!*valid) {
        for (int fd : fds) ::close(fd);
        return true;
    }
    file->Reset(fds[0]);
    channel->Reset(fds[1]);
    std::memcpy(quality, buffer.data(), sizeof *quality);
    name->assign(buffer.data() + sizeof *quality, size_t(n) - sizeof *quality);
    return true;
}

// The parent of the decode processes: forks one for each request and tells
// the viewer, over the child's channel, how the child ended.
[[noreturn]] void ServeRequests() {
    // Made once, before the first child, for all of them.
    Walls walls;
    PrepareWalls(&walls);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    const UniqueFd reaped(::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK));
    std::map<pid_t, UniqueFd> children;
    const auto endAll = [&children] {
        for (auto& child : children) ::kill(child.first, SIGKILL);
        _exit(0);
    };
    for (;;) {
        pollfd fds[2] = {{kControlFd, POLLIN, 0}, {reaped.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            endAll();
        }
        if (fds[1].revents) {
            signalfd_siginfo info;
            while (::read(reaped.Get(), &info, sizeof info) == ssize_t(sizeof info)) {
            }
            int status = 0;
            for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
                const auto it = children.find(pid);
                if (it == children.end()) continue;
                SendRecord(it->second.Get(), EndedRecord(int32_t(status)));
                children.erase(it);
            }
        }
        if (fds[0].revents) {
            std::string name;
            uint32_t quality = 1;
            UniqueFd file, channel;
            bool valid = false;
            if (!ReceiveRequest(kControlFd, &name, &quality, &file, &channel, &valid)) endAll();
            if (!valid) continue;
            const pid_t self = ::getpid();
            const pid_t child = ::fork();
            if (child == 0) {
                sigprocmask(SIG_UNBLOCK, &chld, nullptr);
                ServePicture(walls, file.Release(), channel.Release(), name, quality, self);
            }
            if (child < 0) {
                SendRecord(channel.Get(), EndedRecord(0));
                continue;
            }
            children.emplace(child, std::move(channel));
        }
    }
}

}  // namespace

Decoder::Decoder() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        StartupFailed("Kein Prozess zum Dekodieren der Bilder");
    UniqueFd mine(pair[0]), theirs(pair[1]);
    const pid_t viewer = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) StartupFailed("Kein Prozess zum Dekodieren der Bilder");
    if (child == 0) {
        // Dies with the viewer; if the viewer went before this was set, now.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != viewer) _exit(0);
        ::prctl(PR_SET_NAME, "korvane-decoder");
        mine.Reset();
        if (::dup2(theirs.Get(), kControlFd) != kControlFd) _exit(0);
        theirs.Release();
        // Nothing of the viewer's stays open but its error output, for the
        // libraries' log when it is asked for (a child drops it otherwise):
        // the parent reads and says nothing.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; null >= 0 && fd <= 1; ++fd) ::dup2(null, fd);
        CloseRange(kControlFd + 1, ~0U);
        ServeRequests();
    }
    control_ = std::move(mine);
    parent_ = child;
    owner_ = viewer;
}

Decoder::~Decoder() {
    control_.Reset();  // the parent sees the end and takes its children with it
    if (owner_ != ::getpid() || parent_ <= 0) return;
    ::kill(parent_, SIGKILL);
    while (::waitpid(parent_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

Decoder* Decoder::Opened() { return dynamic_cast<Decoder*>(host::Opened(kDecoder)); }

UniqueFd Decoder::StartDecode(int fd, const std::string& name, uint32_t quality) {
    if (!control_) return UniqueFd();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return UniqueFd();
    UniqueFd mine(pair[0]), theirs(pair[1]);
    std::string sent(sizeof quality, '\0');
    std::memcpy(&sent[0], &quality, sizeof quality);
    sent += name.substr(0, kMaxName);
    iovec iov{&sent[0], sent.size()};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * 2)];
    std::memset(space, 0, sizeof space);
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = space;
    msg.msg_controllen = sizeof space;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * 2);
    const int rights[2] = {fd, theirs.Get()};
    std::memcpy(CMSG_DATA(c), rights, sizeof rights);
    ssize_t n;
    do n = ::sendmsg(control_.Get(), &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return UniqueFd();
    return mine;
}

}  // namespace host::gui

const host::Service host::kDecoder = {"decoder", [] {
    return std::unique_ptr<host::OpenService>(std::make_unique<host::gui::Decoder>());
}};
