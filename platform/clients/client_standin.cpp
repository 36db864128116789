// A child client of corvaneha that only keeps its place: it signs on under
// its client name, logs its start, takes the messages it is sent, and exits
// on SIGTERM (0) or when corvaneha goes away (1).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "clients/hb_api.h"
#include "common/log.h"

namespace {

volatile sig_atomic_t term_requested = 0;

void on_term(int) { term_requested = 1; }

// Sign-on, tried for a few seconds: the registration socket is open before
// the clients start, but a busy daemon may answer late.
bool sign_on(hb_handle* h) {
    for (int attempt = 0; attempt < 10 && term_requested == 0; ++attempt) {
        if (h->ops->signon(h, CLIENT_NAME) == 1) return true;
        sleep(1);
    }
    cl_log(LOG_ERR, "%s: cannot sign on to corvaneha: %s", CLIENT_NAME, h->ops->errmsg(h).c_str());
    return false;
}

}  // namespace

int main() {
    cvha::log_init(CLIENT_NAME, LOG_LOCAL6, 0, false);
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);  // no SA_RESTART: poll returns at once
    cl_log(LOG_INFO, "%s started (pid %d)", CLIENT_NAME, static_cast<int>(getpid()));

    hb_handle* h = ll_hb_new("corvaneha");
    if (h == nullptr) return 1;
    int rc = 0;
    if (!sign_on(h)) {
        rc = term_requested != 0 ? 0 : 1;
    } else {
        while (term_requested == 0) {
            pollfd p{h->ops->inputfd(h), POLLIN, 0};
            if (poll(&p, 1, 1000) < 0) continue;
            while (h->ops->readmsg(h, 0)) {
            }
            if (h->ops->chan_is_connected(h) == 0) {
                cl_log(LOG_ERR, "%s lost its connection to corvaneha, exiting", CLIENT_NAME);
                rc = 1;
                break;
            }
        }
        if (term_requested != 0) h->ops->signoff(h, 1);
    }
    if (term_requested != 0) cl_log(LOG_INFO, "%s got SIGTERM, exiting", CLIENT_NAME);
    h->ops->delete_handle(h);
    return rc;
}
