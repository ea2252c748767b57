// The wall a decode process builds around itself before it reads a byte of
// the picture file: what it keeps open, how much it may take, and which
// system calls and files it may still reach.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <vector>

#include "unique_fd.h"

namespace host::gui {

// What every child's walls share, made once in the parent of the decode
// processes before its first child (PrepareWalls) and kept by it.
struct Walls {
    UniqueFd ruleset;  // Landlock's; none where the kernel has none
    std::vector<sock_filter> filter;  // empty: none could be made
};

// Where the walled-in process finds its two descriptors.
constexpr int kPictureFd = 3;
constexpr int kChannelFd = 4;

// Moves `file` and `channel` to kPictureFd and kChannelFd, closes every
// other descriptor (0, 1 and 2 go to /dev/null, unless the libraries' log is
// wanted on stderr), caps the address space at what the process has now
// plus `budget`, its CPU time and its wall time, and forbids files, core
// dumps and new privileges; then Landlock (where the kernel has it) and the
// seccomp filter. False when a step that must hold did not: the process
// must then not read the file.
bool WallIn(const Walls& walls, int file, int channel, uint64_t budget);

// Closes the descriptors from `first` to `last`; where the kernel has no
// close_range, one by one up to the process's limit.
bool CloseRange(unsigned first, unsigned last);

// Makes Landlock's ruleset and compiles the seccomp filter into `walls`.
void PrepareWalls(Walls* walls);

}  // namespace host::gui
