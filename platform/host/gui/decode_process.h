// The decode process: every byte of a picture file is read, probed and
// decoded in a process of its own, never in the viewer.
//
// The service (kDecoder) forks a small single-threaded parent of those
// processes at start-up, before the display and SDL exist, so that what it
// forks is small and holds nothing of the viewer's. For each picture the
// viewer hands it the open file and one end of a fresh socket pair; it
// forks a child for it, which walls itself in (decode_sandbox.h) before it
// reads a byte, then answers over its end (decode_reply.h). The parent
// reaps the child and tells the viewer how it ended. Both die with the
// viewer (PR_SET_PDEATHSIG), the children with their parent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "host.h"
#include "unique_fd.h"

namespace host::gui {

struct Walls;

// The open decode service: the viewer's end of the requests and the parent
// it forked. Its destructor ends the parent and so every decode process.
class Decoder final : public OpenService {
public:
    // Forks the parent; ends the start-up with StartupFailed if it cannot.
    Decoder();
    ~Decoder() override;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The decoder the start-up opened; null when the program has none.
    static Decoder* Opened();

    // A new decode of the open file `fd` (which the caller keeps) named
    // `name`, whose rows will most likely be wanted at the scale quality
    // `quality` (what its first decode shrinks to while it reads depends on
    // it; a want of another quality is served all the same): the viewer's
    // end of its channel, or an invalid one when the parent cannot be asked.
    UniqueFd StartDecode(int fd, const std::string& name, uint32_t quality);

private:
    UniqueFd control_;   // the viewer's end of the requests
    pid_t parent_ = -1;  // the decode processes' parent
    pid_t owner_ = -1;   // the process that forked it (a test's fork is not)
};

// Serves one picture in a freshly forked child: walls it in with what its
// parent prepared, answers over `channel`, and ends the process. `quality`
// is the scale quality of the request. (decode_child.cpp)
[[noreturn]] void ServePicture(const Walls& walls, int file, int channel, const std::string& name, uint32_t quality,
                               int parent);

}  // namespace host::gui
