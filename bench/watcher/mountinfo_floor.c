/* The floor of Pagomir's pass: what reading the kernel's mount table once
 * costs, as cheaply as it gets. Opens /proc/self/mountinfo, reads it to the
 * end into one large buffer, closes it; READINGS times, then prints the CPU
 * time (user and system) of one reading in milliseconds.
 *   usage: mountinfo_floor READINGS */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const int readings = argc > 1 ? atoi(argv[1]) : 0;
    const size_t room = (size_t)64 << 20;
    char* buffer = malloc(room);
    if (readings <= 0 || !buffer) {
        fprintf(stderr, "usage: mountinfo_floor READINGS\n");
        return 2;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    for (int i = 0; i < readings; ++i) {
        int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            perror("/proc/self/mountinfo");
            return 1;
        }
        size_t got = 0;
        for (ssize_t n; (n = read(fd, buffer + got, room - got)) > 0;) got += (size_t)n;
        close(fd);
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    printf("%.6f\n", ((double)(t1.tv_sec - t0.tv_sec) * 1e9 + (double)(t1.tv_nsec - t0.tv_nsec)) / readings / 1e6);
    free(buffer);
    return 0;
}
