// The start-up's use of the authentication unit, kept apart from the
// configuration record's translation unit.
#include <sys/stat.h>

#include <unistd.h>

#include "commd/auth.h"
#include "commd/daemon_config.h"
#include "commd/proctable.h"
#include "commd/signals.h"
#include "common/paths.h"

namespace cvha::daemoncfg {

namespace {

// The master keeps its old keys and stops in order (its clients and core
// processes must not be left behind); any other process ends.
bool reparse_failed() {
    if (processes[0] > 0 && processes[0] == getpid()) {
        hb_initiate_shutdown();
        return true;
    }
    return false;
}

}  // namespace

void install_auth_hooks() {
    install_msg_auth_hooks();
    set_auth_reparse_failure_handler(reparse_failed);
}

int authkeys_changed() {
    struct stat st {};
    if (stat(AUTHKEYS, &st) < 0) {
        cl_log(LOG_ERR, "Cannot stat %s", AUTHKEYS);
        return -1;
    }
    return st.st_mtime != auth_state.auth_time ? 1 : 0;
}

void request_auth_reread() { auth_state.rereadauth = 1; }

void apply_auth_change() { check_auth_change(); }

}  // namespace cvha::daemoncfg
