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

#include <string>

#include "unique_fd.h"

namespace host::gui {

// A new decode of the open file `fd` (which the caller keeps) named `name`:
// the viewer's end of its channel, or an invalid one when there is no
// decode service.
UniqueFd StartDecode(int fd, const std::string& name);

// Serves one picture in a freshly forked child: walls it in, answers over
// `channel`, and ends the process. (decode_child.cpp)
[[noreturn]] void ServePicture(int file, int channel, const std::string& name, int parent);

// Ends the decode service's processes, if this process started them.
void StopDecoder();

}  // namespace host::gui
