// Membership client: tokens, the membership class and its channel to ccm.
#include "clients/ccm_client.h"

int oc_ev_register_client(oc_ev_t* token) {
    static oc_ev_t next = 0;
    if (token != nullptr) *token = next;
    ++next;
    return OC_EV_OK;
}
int oc_ev_unregister_client(oc_ev_t) { return OC_EV_EINVAL; }
int oc_ev_set_callback(oc_ev_t, oc_ev_class_t, oc_ev_callback_t*, oc_ev_callback_t** prev_fn) {
    if (prev_fn != nullptr) *prev_fn = nullptr;
    return OC_EV_EINVAL;
}
void oc_ev_special_request(oc_ev_t, oc_ev_class_t, int) {}
int oc_ev_activate_client(oc_ev_t, int* fd) {
    if (fd != nullptr) *fd = -1;
    return OC_EV_EINVAL;
}
int oc_ev_handle_events(oc_ev_t) { return OC_EV_EINVAL; }
int oc_ev_is_my_nodeid(oc_ev_t, const oc_node_t*) { return 0; }
void oc_ev_callback_done(void*) {}
