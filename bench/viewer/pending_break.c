/* Runs a program with a Ctrl-C already waiting for it: SIGINT is blocked
 * and raised here, and a blocked signal stays pending across exec. Korvane
 * sees it at its first wait, right after it has shown the picture, and
 * ends; so one run measures start, probe, window, load and display. */
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    sigset_t set;
    if (argc < 2) {
        fprintf(stderr, "usage: pending_break program [arguments]\n");
        return 2;
    }
    /* An ignored SIGINT, inherited from whoever started us, stays ignored. */
    signal(SIGINT, SIG_DFL);
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, NULL);
    raise(SIGINT);
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
