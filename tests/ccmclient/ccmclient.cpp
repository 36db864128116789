// A membership client for the tests, built on the client library as orc
// uses it: prints one line per event for a given number of seconds.
//   ccmclient SECONDS
// Exit 0 after at least one event, 2 when the handling failed, 1 otherwise.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients/ccm_client.h"

namespace {

int events = 0;

void on_event(oc_ed_t ev, void* cookie, std::size_t, const void* data) {
    std::string line = "event " + std::to_string(static_cast<int>(ev) - OC_EV_MS_INVALID);
    if (data != nullptr) {
        const auto* d = static_cast<const oc_ev_membership_t*>(data);
        line += " instance " + std::to_string(d->m_instance) + " members";
        for (int i = 0; i < d->m_n_member; ++i) {
            const oc_node_t& n = d->m_array[static_cast<std::size_t>(d->m_memb_idx + i)];
            line += ' ' + n.node_uname + '(' + std::to_string(n.node_id) + ',' + std::to_string(n.node_born_on) + ')';
        }
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++events;
    oc_ev_callback_done(cookie);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    oc_ev_t token = 0;
    int fd = -1;
    if (oc_ev_register_client(&token) != 0 || oc_ev_set_callback(token, OC_EV_MEMB_CLASS, on_event, nullptr) != 0) {
        return 1;
    }
    oc_ev_special_request(token, OC_EV_MEMB_CLASS, 0);
    if (oc_ev_activate_client(token, &fd) != 0) {
        std::printf("activate failed\n");
        return 2;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        if (oc_ev_handle_events(token) != 0) {
            std::printf("handling failed\n");
            return 2;
        }
    }
    (void)oc_ev_unregister_client(token);
    return events > 0 ? 0 : 1;
}
