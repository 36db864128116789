// corvaneha for process tests: the real program with a stand-in medium kind
// under the "ucast" directive (opens nothing, sends nothing), idle media
// child loops and a send path that only logs, so the start-up, the process
// model and the shutdown can be run before any real medium exists.
#include <unistd.h>

#include <memory>

#include "commd/api_server.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/media.h"
#include "commd/signals.h"

namespace {

int fake_parse(const char* line) {
    auto mp = std::make_unique<comm_medium>();
    std::string text = line != nullptr ? line : "";
    mp->name = text.substr(0, text.find(' '));
    return add_medium(std::move(mp));
}
// A medium named "nosuchdev" cannot be opened, to fail a start midway.
int fake_open(comm_medium* mp) { return mp->name == "nosuchdev" ? 0 : 1; }
int fake_close(comm_medium*) { return 1; }
void* fake_read(comm_medium*, int*) { return nullptr; }
int fake_write(comm_medium*, void*, int) { return 1; }
std::string fake_type() { return "ucast"; }
std::string fake_descr() { return "test stand-in medium"; }
int fake_isping() { return 0; }

const medium_ops fake_ops = {nullptr,   fake_parse, fake_open, fake_close, fake_read,
                             fake_write, fake_type,  fake_descr, fake_isping};

// A medium child that only acts on signals (a signal may already be pending
// from before its handlers were installed).
void idle_child(comm_medium*) {
    for (;;) {
        cvha::hb_signal_process_pending();
        sleep(1);
    }
}

// Stands in for the send path: shows which message the master got.
int log_cluster_msg(struct ha_msg* msg) {
    const char* type = ha_msg_value(msg, F_TYPE);
    cl_log(LOG_INFO, "test medium: cluster message [%s] from the FIFO", type ? type : "(none)");
    ha_msg_del(msg);
    return 1;
}

// Stands in for the send path of the client API: logs each message.
int log_api_msg(cvha::ha_msg_ptr msg, msg_origin origin) {
    const char* type = ha_msg_value(msg.get(), F_TYPE);
    const char* info = ha_msg_value(msg.get(), F_COMMENT);
    cl_log(LOG_INFO, "test medium: cluster message [%s] from the %s [%s]", type ? type : "(none)",
           origin == msg_origin::client ? "client" : "daemon", info ? info : "");
    return HA_OK;
}

}  // namespace

int main(int argc, char** argv) {
    register_medium_kind("ucast", &fake_ops);
    cvha::daemon_hooks.write_child = idle_child;
    cvha::daemon_hooks.read_child = idle_child;
    cvha::daemon_hooks.send_cluster_msg = log_cluster_msg;
    api_install_hooks();
    api_send_cluster_msg = log_api_msg;
    return cvha::corvaneha_main(argc, argv);
}
