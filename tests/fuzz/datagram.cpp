// Fuzz target: one datagram through the master's intake in the order the
// daemon runs it (framing check, the read child's hand-over, wirefmt2msg with
// authentication in the master, reception)
// on the fixture cluster (three nodes, two media, one key). An input that parses is
// also signed with the key and sent through again, so the reception checks
// behind the authentication are reached too.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commd/auth.h"
#include "commd/config.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/media.h"
#include "commd/nodes.h"
#include "commd/receive.h"
#include "commd/retransmit.h"
#include "common/ha_msg_ptr.h"
#include "common/wire_check.h"
#include "tests/fuzz/commd_fixture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

longclock_t fake_now = 0;

void no_delivery(ha_msg*, int, const char*) {}
int no_send(ha_msg* msg, msg_origin) {
    cvha::ha_msg_ptr drop(msg);
    return 1;
}
longclock_t clock_now() { return fake_now; }

// The fixture's nodes as loaded, so each input meets the same cluster (a
// fresh init_config per input would cost most of the time).
struct node_start {
    std::string status;
    std::array<std::string, MAXMEDIA> link_status;
};
std::vector<node_start> start_state;

void reset_cluster() {
    for (int i = 0; i < config->nodecount; ++i) {
        node_info& n = config->nodes[static_cast<std::size_t>(i)];
        const node_start& st = start_state[static_cast<std::size_t>(i)];
        cvha::reset_node_tracking(&n);
        n.status = st.status;
        for (std::size_t l = 0; l < n.links.size(); ++l) n.links[l].status = st.link_status[l];
        n.generation = 0;
        n.status_stamp = 0;
        n.status_number = 0;
        n.heard = 0;
        n.uuid = cl_uuid_t{};
    }
    cvha::init_msg_history();
}

IPC_Channel* media_pair[2] = {nullptr, nullptr};  // read child's end, master's end

// One received datagram the way the daemon moves it: checked, handed by the
// read child to the master over an IPC pair unchanged (wirefmt2ipcmsg), read
// there with the check and authentication (msg_from_ipc_checked) and passed
// to reception.
void intake(const char* data, std::size_t len) {
    if (!cvha::wire_frame_ok(data, len)) return;
    IPC_Message* im = wirefmt2ipcmsg(const_cast<char*>(data), len, media_pair[0]);
    if (im == nullptr) return;
    if (media_pair[0]->ops->send(media_pair[0], im) != IPC_OK) {
        if (im->msg_done != nullptr) im->msg_done(im);
        return;
    }
    (void)media_pair[0]->ops->waitout(media_pair[0]);  // what is not out is not read below
    IPC_Channel* master = media_pair[1];
    while (master->ops->is_message_pending(master)) {
        // Read as the master reads a read child's channel.
        ha_msg* raw = nullptr;
        if (cvha::msg_from_ipc_checked(master, MSG_NEEDAUTH, &raw) == cvha::ipc_read::none) break;
        cvha::ha_msg_ptr msg(raw);
        if (!msg) continue;
        node_info* from = cvha::lookup_node(ha_msg_value(msg.get(), F_ORIG));
        cvha::process_clustermsg(msg.get(), from != nullptr ? cvha::lookup_iface(from, "eth1") : nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cvha_fuzz::quiet_log();
    cvha::comm_up = 1;
    cvha::DaemonOps ops;
    ops.deliver = no_delivery;
    ops.now = clock_now;
    ops.send_cluster_msg = no_send;
    cvha::set_daemon_ops(ops);
    cvha::clear_msg_callbacks();
    cvha::register_message_handlers();
    install_msg_auth_hooks();
    cvha_fuzz::register_standin_media();
    cvha_fuzz::write_fixture_files();
    if (ipc_channel_pair(media_pair) != IPC_OK) std::abort();
    if (cvha_fuzz::load_config(cvha_fuzz::fixture_hacf()) != 1) std::abort();
    for (int i = 0; i < config->nodecount; ++i) {
        const node_info& n = config->nodes[static_cast<std::size_t>(i)];
        node_start st{n.status, {}};
        for (std::size_t l = 0; l < n.links.size(); ++l) st.link_status[l] = n.links[l].status;
        start_state.push_back(st);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The same cluster each time, so one input's sequence numbers do not
    // shape the next one's reception.
    reset_cluster();
    fake_now = msto_longclock(1000000);
    const char* text = reinterpret_cast<const char*>(data);
    intake(text, size);

    if (!cvha::wire_frame_ok(text, size)) return 0;
    // Parsed from a terminated copy, as the master's channel hands it over.
    const std::string copy(text, size);
    cvha::ha_msg_ptr msg(wirefmt2msg(copy.c_str(), size, 0));
    if (!msg || add_msg_auth(msg.get()) != 1) return 0;
    // Signed again in the input's own form (netstring when it came as one).
    const bool netstring = size >= 3 && std::memcmp(text, "###", 3) == 0;
    if (netstring) cl_set_msg_format(MSGFMT_NETSTRING);
    std::size_t len = 0;
    char* signed_text = msg2wirefmt(msg.get(), &len);
    if (netstring) cl_set_msg_format(MSGFMT_NVPAIR);
    if (signed_text == nullptr) return 0;
    fake_now += msto_longclock(10);
    intake(signed_text, len);
    std::free(signed_text);
    return 0;
}
