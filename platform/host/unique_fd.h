// A file descriptor that closes itself: what every part of the host holds
// an open file, pipe, socket or eventfd in, so that no error path can leak
// one or close it twice.
//
//   host::UniqueFd fd(::open(...));
//   if (!fd) return errno;
//   ::read(fd.Get(), ...);
//   int raw = fd.Release();   // the caller owns it now
#pragma once

#include <unistd.h>

#include <utility>

namespace host {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }
    // Closes what is held and takes `fd` (-1: nothing).
    void Reset(int fd = -1) {
        if (fd_ >= 0 && fd_ != fd) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace host
