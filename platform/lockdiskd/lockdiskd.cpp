// lockdiskd stand-in: stays alive while the cluster runs, so corvaneha sees a
// living core process; logs its start and exits on SIGTERM, or when the
// shell corvaneha started it through is gone.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "common/glue.h"
#include "common/log.h"

int main() {
    cvha::log_init("lockdiskd", LOG_LOCAL6, 0, false);
    sigset_t wait_for;
    sigemptyset(&wait_for);
    sigaddset(&wait_for, SIGTERM);
    sigaddset(&wait_for, SIGINT);
    sigaddset(&wait_for, SIGHUP);
    // Whatever mask the starter left, only these are taken, and by sigwait.
    sigprocmask(SIG_SETMASK, &wait_for, nullptr);
    // corvaneha tracks the shell; a shell killed alone must not leave us behind.
    const pid_t starter = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != starter) return 0;

    cl_log(LOG_INFO, "lockdiskd [%d] started", static_cast<int>(getpid()));
    for (;;) {
        int sig = 0;
        if (sigwait(&wait_for, &sig) != 0) continue;
        if (sig == SIGTERM) {
            cl_log(LOG_INFO, "lockdiskd [%d] received SIGTERM, exiting", static_cast<int>(getpid()));
            return 0;
        }
    }
}
