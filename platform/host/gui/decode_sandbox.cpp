#include "decode_sandbox.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace host::gui {

namespace {

// CPU seconds a decode may take (the largest picture any reader takes is
// decoded in a few), and the wall time the process may live, waiting for
// the viewer's want included.
constexpr rlim_t kCpuSeconds = 20;
constexpr unsigned kWallSeconds = 120;

bool Limit(int resource, rlim_t value, rlim_t hard) {
    const rlimit limit{value, hard};
    return ::setrlimit(resource, &limit) == 0;
}

// The address space the process has mapped now.
uint64_t MappedBytes() {
    unsigned long long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    const bool known = f && std::fscanf(f, "%llu", &pages) == 1;
    if (f) std::fclose(f);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return known && pageSize > 0 ? pages * uint64_t(pageSize) : 0;
}

bool MoveDescriptors(int file, int channel, int keep) {
    // Above every number in use first, so that neither lands on the other.
    const int f = ::fcntl(file, F_DUPFD, 10), c = ::fcntl(channel, F_DUPFD, 10);
    if (f < 0 || c < 0 || ::dup2(f, kPictureFd) != kPictureFd || ::dup2(c, kChannelFd) != kChannelFd) return false;
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return false;
    const char* log = std::getenv("KORVANE_LIBRARY_LOG");
    const bool keepStderr = log && *log && std::strcmp(log, "0") != 0;
    for (int fd = 0; fd <= (keepStderr ? 1 : 2); ++fd)
        if (::dup2(null, fd) != fd) return false;
    // Nothing else of the parent's, the copies above included, but `keep`.
    ::close(f);
    ::close(c);
    const unsigned first = kChannelFd + 1;
    if (keep < 0) return CloseRange(first, ~0U);
    return (unsigned(keep) == first || CloseRange(first, unsigned(keep) - 1)) && CloseRange(unsigned(keep) + 1, ~0U);
}

// Read-only access to the libraries, their data and the loaders' list;
// nothing writable anywhere. A kernel without Landlock leaves this to the
// seccomp filter (no file opened for writing).
int LandlockRuleset() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return -1;
    uint64_t handled = (1ULL << 13) - 1;  // execute .. make_sym: the first version's rights
    if (abi >= 2) handled |= 1ULL << 13;  // refer
    if (abi >= 3) handled |= 1ULL << 14;  // truncate
    if (abi >= 5) handled |= 1ULL << 15;  // ioctl on devices
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = handled;
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) return -1;
    std::vector<std::string> paths = {"/usr", "/lib", "/lib64", "/lib32", "/etc", "/var/cache/fontconfig"};
    if (const char* modules = std::getenv("GDK_PIXBUF_MODULE_FILE")) {
        std::string dir(modules);
        const size_t slash = dir.rfind('/');
        if (slash != std::string::npos && slash > 0) paths.push_back(dir.substr(0, slash));
    }
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) continue;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
        rule.parent_fd = fd;
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        ::close(fd);
    }
    return ruleset;
}

// What decoding needs, and nothing else. The default is a failed call
// (EPERM), not death: the filter is an allow-list either way, and a library
// that asks about something it can do without (an ioctl on stderr, the
// name of a thread) goes on decoding. The calls that only an attack would
// make (exec, sockets, tracing) end the process.
// The filter is compiled once, in the decode processes' parent; the one
// value that differs from child to child (its own process number, to which
// alone it may send signals) stands in it as this placeholder, above any
// process number there can be, and each child puts its own in its place.
constexpr uint32_t kPidPlaceholder = 0x3FFFFFF1;

std::vector<sock_filter> CompileFilter() {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!ctx) return {};
    bool ok = true;
    const auto allow = [&](int call) {
        if (call != __NR_SCMP_ERROR) seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
    };
    for (const char* name :
         {"read", "readv", "pread64", "preadv", "preadv2", "lseek", "fstat", "newfstatat", "statx", "stat", "lstat",
          "fstatfs", "statfs", "close", "mmap", "munmap", "mprotect", "brk", "madvise", "mremap", "mincore", "futex",
          "futex_waitv", "clock_gettime", "clock_getres", "gettimeofday", "time", "nanosleep", "clock_nanosleep",
          "sched_yield", "getrandom", "exit", "exit_group", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn",
          "sigaltstack", "set_robust_list", "get_robust_list", "rseq", "set_tid_address", "gettid", "getpid",
          "getppid", "getuid", "geteuid", "getgid", "getegid", "sched_getaffinity", "sched_getparam",
          "sched_getscheduler", "sysinfo", "uname", "getcwd", "readlink", "readlinkat", "access", "faccessat",
          "faccessat2", "getdents64", "fcntl", "dup", "poll", "ppoll", "recvmsg", "recvfrom", "membarrier",
          "eventfd2", "pipe2", "getrlimit", "close_range"})
        allow(seccomp_syscall_resolve_name(name));
    const uint32_t self = kPidPlaceholder;
    // Signals to itself only (abort, a thread's own).
    ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self))) == 0;
    ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self))) == 0;
    // Limits may be read, not raised.
    ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_EQ, 0)) == 0;
    // Output only to the channel (and stderr, which is /dev/null unless the
    // libraries' log is asked for).
    for (const int call : {SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(sendmsg), SCMP_SYS(sendto)}) {
        ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, kChannelFd)) == 0;
        if (call == SCMP_SYS(write) || call == SCMP_SYS(writev))
            ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, 2)) == 0;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers test whether memory can be read by writing it into a
    // pipe of their own.
    ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 0) == 0;
#endif
    // Files for reading only: the loaders' modules, their list, fonts.
    const scmp_datum_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
    ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0)) == 0;
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, writing, 0));
    // Threads (the codecs', our own pool's), no new processes: clone with
    // exactly the flags of pthread_create and nothing else. glibc falls
    // back to clone when clone3 is missing, whose flags sit in memory that
    // a filter cannot read.
    const scmp_datum_t thread = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SYSVSEM | CLONE_SIGHAND | CLONE_THREAD |
                                CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
    ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_EQ, thread)) == 0;
    ok &= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    for (const char* name : {"execve", "execveat", "socket", "socketpair", "connect", "ptrace", "process_vm_writev",
                             "process_vm_readv", "openat2"})
        if (const int call = seccomp_syscall_resolve_name(name); call != __NR_SCMP_ERROR)
            seccomp_rule_add(ctx, std::strcmp(name, "openat2") == 0 ? SCMP_ACT_ERRNO(ENOSYS) : SCMP_ACT_KILL_PROCESS,
                             call, 0);
    std::vector<sock_filter> program;
    int pipe[2];
    if (ok && ::pipe2(pipe, O_CLOEXEC) == 0) {
        // The compiled program is small (far less than a pipe holds).
        if (seccomp_export_bpf(ctx, pipe[1]) == 0) {
            ::close(pipe[1]);
            pipe[1] = -1;
            std::vector<uint8_t> bytes;
            uint8_t buffer[4096];
            for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
            program.resize(bytes.size() / sizeof(sock_filter));
            std::memcpy(program.data(), bytes.data(), program.size() * sizeof(sock_filter));
        }
        ::close(pipe[0]);
        if (pipe[1] >= 0) ::close(pipe[1]);
    }
    seccomp_release(ctx);
    return program;
}

}  // namespace

bool CloseRange(unsigned first, unsigned last) {
    if (::close_range(first, last, 0) == 0) return true;
    if (errno != ENOSYS) return false;
    const long open = ::sysconf(_SC_OPEN_MAX);
    const unsigned end = open > 0 && unsigned(open) - 1 < last ? unsigned(open) - 1 : last;
    for (unsigned fd = first; fd <= end && fd >= first; ++fd) ::close(int(fd));
    return true;
}

void PrepareWalls(Walls* walls) {
    walls->ruleset.Reset(LandlockRuleset());
    walls->filter = CompileFilter();
}

bool WallIn(const Walls& walls, int file, int channel, uint64_t budget) {
    if (walls.filter.empty()) return false;
    // The ruleset above the two descriptors, kept through the close below.
    const int ruleset = walls.ruleset ? ::fcntl(walls.ruleset.Get(), F_DUPFD_CLOEXEC, 10) : -1;
    if (!MoveDescriptors(file, channel, ruleset)) return false;
    ::alarm(kWallSeconds);
    // The allocator reserves 64 MiB (for a moment 128 MiB) of address space
    // for each arena it makes, by default one for each thread that
    // allocates; under the cap below one that it cannot make leaves that
    // thread a mapping for every block. The threads of a decode (which
    // allocate little once they have begun) share the main thread's.
    ::mallopt(M_ARENA_MAX, 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow memory does not fit under a cap.
    const uint64_t mapped = MappedBytes();
    if (mapped == 0 || !Limit(RLIMIT_AS, rlim_t(mapped + budget), rlim_t(mapped + budget))) return false;
#else
    (void)budget;
    (void)MappedBytes;
#endif
    // SIGXCPU at the soft limit, which says which limit it was.
    if (!Limit(RLIMIT_CPU, kCpuSeconds, kCpuSeconds + 1) || !Limit(RLIMIT_FSIZE, 0, 0) || !Limit(RLIMIT_CORE, 0, 0) ||
        !Limit(RLIMIT_NOFILE, 64, 64))
        return false;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (ruleset >= 0) {
        // Read-only access to the libraries, their data and the loaders'
        // list; nothing writable anywhere. A kernel without Landlock leaves
        // this to the seccomp filter (no file opened for writing).
        if (::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) return false;
        ::close(ruleset);
    }
    std::vector<sock_filter> filter = walls.filter;
    const uint32_t self = uint32_t(::getpid());
    for (sock_filter& op : filter)
        if (op.code == (BPF_JMP | BPF_JEQ | BPF_K) && op.k == kPidPlaceholder) op.k = self;
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace host::gui
