// The wall a decode process builds around itself before it reads a byte of
// the picture file: what it keeps open, how much it may take, and which
// system calls and files it may still reach.
#pragma once

#include <cstdint>

namespace host::gui {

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
bool WallIn(int file, int channel, uint64_t budget);

// Closes the descriptors from `first` to `last`; where the kernel has no
// close_range, one by one up to the process's limit.
bool CloseRange(unsigned first, unsigned last);

// What every child's walls share, made once in the parent of the decode
// processes before its first child: Landlock's ruleset and the compiled
// seccomp filter.
void PrepareWalls();

}  // namespace host::gui
