// How many threads this process has, for tests that check that a pool of
// threads ends every one it starts.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace test_threads {

// The threads of this process now (-1 when /proc cannot be read).
inline int Count() {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

// Whether the process is back to `n` threads: a joined thread may still be
// listed for a moment while the kernel ends it, one left waiting never goes.
inline bool BackTo(int n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Count() != n && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    return Count() == n;
}

}  // namespace test_threads
