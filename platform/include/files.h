// Files as the programs' C++ streams read them, opened through the
// platform's run-time library.
#pragma once

#include <memory>
#include <streambuf>

// The named file opened for reading, in binary; null when it cannot be
// opened. The open never waits: a named pipe that nobody writes to opens at
// once and reads as empty. Reads wait as usual, so a pipe that is written
// to gives all that is written.
std::unique_ptr<std::streambuf> OpenForReading(const char* name);
