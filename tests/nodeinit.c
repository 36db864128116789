/* PID 1 of a test host (tests/testbed): holds the node's namespaces while it
 * lives and reaps every process the node orphans, so a dead daemon leaves no
 * zombie behind. SIGTERM or SIGINT ends it, and with it the whole node. */
#define _GNU_SOURCE
#include <signal.h>
#include <stddef.h>
#include <sys/wait.h>

int main(void) {
    sigset_t all;
    sigfillset(&all);
    /* Blocked signals stay pending until taken here, so none is lost and
     * none ends PID 1 by surprise. */
    sigprocmask(SIG_BLOCK, &all, NULL);
    for (;;) {
        int sig = sigwaitinfo(&all, NULL);
        if (sig == SIGTERM || sig == SIGINT) return 0;
        /* One SIGCHLD may stand for many exits: reap until none is left. */
        while (waitpid(-1, NULL, WNOHANG) > 0) {
        }
    }
}
