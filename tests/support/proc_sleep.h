// Where a process (or one of its threads) sleeps, read from /proc the way
// that holds on every kernel: the state letter of its stat and the system
// call number of its syscall file, which is kernel ABI. The function names
// in wchan are not: a newer kernel inlines one and shows another.
//
//   proc_sleep::Of(pid)           the process (its main thread)
//   proc_sleep::Of(pid, tid)      one of its threads
//   proc_sleep::Classify(stat, syscall)   the same from recorded readings
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace proc_sleep {

enum class Where {
    Gone,     // no such process, or a zombie
    Awake,    // running, or between states
    InWait,   // asleep in poll, select or epoll: waiting on descriptors
    InWrite,  // asleep in a write: deaf to anything else
    Other,    // asleep in some other call
};

inline const char* Name(Where w) {
    switch (w) {
        case Where::Gone: return "gone";
        case Where::Awake: return "awake";
        case Where::InWait: return "in a wait";
        case Where::InWrite: return "in a write";
        case Where::Other: return "in another call";
    }
    return "?";
}

inline bool IsWaitCall(long n) {
    switch (n) {
#ifdef SYS_poll
        case SYS_poll:
#endif
#ifdef SYS_select
        case SYS_select:
#endif
#ifdef SYS_epoll_wait
        case SYS_epoll_wait:
#endif
        case SYS_ppoll:
        case SYS_pselect6:
        case SYS_epoll_pwait:
#ifdef SYS_epoll_pwait2
        case SYS_epoll_pwait2:
#endif
        // A wait interrupted by a stop resumes here.
        case SYS_restart_syscall: return true;
        default: return false;
    }
}

inline bool IsWriteCall(long n) {
    switch (n) {
        case SYS_write:
        case SYS_writev:
        case SYS_pwrite64:
        case SYS_pwritev:
#ifdef SYS_pwritev2
        case SYS_pwritev2:
#endif
            return true;
        default: return false;
    }
}

// `stat`: the text of /proc/.../stat; `syscall`: that of /proc/.../syscall
// ("running", or the number and the arguments).
inline Where Classify(const std::string& stat, const std::string& syscall) {
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return Where::Gone;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X') return Where::Gone;
    if (state != 'S' && state != 'D') return Where::Awake;
    std::istringstream in(syscall);
    long number = -1;
    if (!(in >> number) || number < 0) return Where::Awake;  // "running", or not in a call
    if (IsWaitCall(number)) return Where::InWait;
    if (IsWriteCall(number)) return Where::InWrite;
    return Where::Other;
}

inline std::string Read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline Where Of(pid_t pid, pid_t tid = 0) {
    const std::string dir =
        "/proc/" + std::to_string(pid) + (tid ? "/task/" + std::to_string(tid) : std::string()) + "/";
    const std::string stat = Read(dir + "stat");
    if (stat.empty()) return Where::Gone;
    return Classify(stat, Read(dir + "syscall"));
}

}  // namespace proc_sleep
