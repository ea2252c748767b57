/* Preloaded into Pagomir by its end-to-end test (LD_PRELOAD) to make every
 * reading of the mount table slow: opening /proc/.../mountinfo or
 * /proc/.../mounts, and reading such a descriptor from its start again,
 * first sleeps SLOW_MOUNTINFO_MS milliseconds (50 when unset). A pass then
 * looks at the table long after it has printed its first line, which is when
 * a test that changes the mounts again too early would change what the pass
 * sees.
 *
 * With MOUNTINFO_READ_ERRNO set to an errno number, every read of such a
 * descriptor fails with that error instead: a table the kernel cannot give. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kTracked = 4096 };
static unsigned char mountinfo_fd[kTracked]; /* set for descriptors of a mount table */

static int ends_with(const char *s, size_t n, const char *end) {
    size_t k = strlen(end);
    return n >= k && strcmp(s + n - k, end) == 0;
}

/* /proc/self/mounts, /proc/PID/mountinfo and the like. */
static int is_mount_table(const char *path) {
    size_t n = path ? strlen(path) : 0;
    return n > 12 && strncmp(path, "/proc/", 6) == 0 && (ends_with(path, n, "/mountinfo") || ends_with(path, n, "/mounts"));
}

static void pause_a_while(void) {
    const char *ms = getenv("SLOW_MOUNTINFO_MS");
    long delay = ms ? atol(ms) : 50;
    struct timespec t = {delay / 1000, (delay % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

static int track(int fd, const char *path) {
    if (fd >= 0 && fd < kTracked) mountinfo_fd[fd] = (unsigned char)is_mount_table(path);
    return fd;
}

/* The libc function this one stands in front of, as `next`. Copied, not
 * cast: C has no conversion from an object pointer to a function pointer. */
#define NEXT(name)                                \
    __typeof__(&name) next;                       \
    do {                                          \
        void *found = dlsym(RTLD_NEXT, #name);    \
        memcpy(&next, &found, sizeof next);       \
    } while (0)

FILE *fopen(const char *path, const char *mode) {
    NEXT(fopen);
    if (is_mount_table(path)) pause_a_while();
    return next(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    NEXT(fopen64);
    if (is_mount_table(path)) pause_a_while();
    return next(path, mode);
}

#define OPEN_BODY(name, ...)                             \
    NEXT(name);                                          \
    mode_t mode = 0;                                     \
    if (flags & (O_CREAT | O_TMPFILE)) {                 \
        va_list ap;                                      \
        va_start(ap, flags);                             \
        mode = va_arg(ap, mode_t);                       \
        va_end(ap);                                      \
    }                                                    \
    if (is_mount_table(path)) pause_a_while();           \
    return track(next(__VA_ARGS__), path);

int open(const char *path, int flags, ...) { OPEN_BODY(open, path, flags, mode) }
int open64(const char *path, int flags, ...) { OPEN_BODY(open64, path, flags, mode) }
int openat(int dir, const char *path, int flags, ...) { OPEN_BODY(openat, dir, path, flags, mode) }
int openat64(int dir, const char *path, int flags, ...) { OPEN_BODY(openat64, dir, path, flags, mode) }

static int tracked(int fd) { return fd >= 0 && fd < kTracked && mountinfo_fd[fd]; }

/* The errno a read of a mount table fails with, or 0. */
static int read_error(void) {
    const char *err = getenv("MOUNTINFO_READ_ERRNO");
    return err ? atoi(err) : 0;
}

ssize_t read(int fd, void *buf, size_t n) {
    NEXT(read);
    if (tracked(fd) && lseek(fd, 0, SEEK_CUR) == 0) pause_a_while();
    if (tracked(fd) && read_error()) {
        errno = read_error();
        return -1;
    }
    return next(fd, buf, n);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at) {
    NEXT(pread);
    if (tracked(fd) && at == 0) pause_a_while();
    return next(fd, buf, n, at);
}

ssize_t pread64(int fd, void *buf, size_t n, off64_t at) {
    NEXT(pread64);
    if (tracked(fd) && at == 0) pause_a_while();
    return next(fd, buf, n, at);
}

int close(int fd) {
    NEXT(close);
    if (fd >= 0 && fd < kTracked) mountinfo_fd[fd] = 0;
    return next(fd);
}
