// The console on Linux: the program's standard output and input, written and
// read the way a console of the home platform is, without ever sleeping where
// a break could not be heard.
#pragma once

#include <sys/types.h>

#include <string>

#include "host.h"
#include "unique_fd.h"

namespace host {

class Console {
public:
    Console(int outFd, int inFd) : outFd_(outFd), inFd_(inFd) {}

    // Writes the bytes whole. 0, or an errno: EINTR when the write gave way
    // to a Ctrl-C break (which stays pending), EAGAIN when the output refused
    // them for now though it said it had room, else what the output said.
    int Write(const std::string& bytes);
    // One line of input without its line end; a line that ends without one
    // counts too. 0, or E2BIG when it is longer than a command line may be.
    int ReadLine(std::string* line);

    // The breaks a blocked write yields to; null: none, a write waits for
    // the reader alone.
    void SetBreakWatch(BreakWatch* breaks) { breaks_ = breaks; }

private:
    // One write that does not wait for the reader: -1 with EAGAIN when the
    // output cannot take the bytes now.
    ssize_t WriteNow(const char* bytes, size_t size);
    // How the output is written, decided at the first write.
    void ChooseOutput();
    // The descriptor the writes go to, and poll watches.
    int WriteFd() const;

    int outFd_;
    int inFd_;
    BreakWatch* breaks_ = nullptr;
    // NoWait: pipes, sockets, files (a write that must not wait); Plain: a
    // file where the kernel has no such write; OwnTerminal: a terminal,
    // through ownFd_; PollFirst: anything else, asked for room first.
    enum class OutKind { Unknown, NoWait, Plain, OwnTerminal, PollFirst } outKind_ = OutKind::Unknown;
    UniqueFd ownFd_;  // our own non-blocking descriptor on the terminal
    bool outIsFile_ = false;
};

}  // namespace host
