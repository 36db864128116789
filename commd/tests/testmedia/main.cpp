// corvaneha for process tests: the real program with a stand-in medium kind
// under the "ucast" directive (opens nothing, sends nothing), idle media
// child loops and a send path that logs and delivers locally only, so the
// start-up, the process model and the shutdown run without a real medium.
#include <unistd.h>

#include <cstring>
#include <memory>

#include "commd/control_fields.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/media.h"
#include "commd/receive.h"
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

// Stands in for the send path: logs each message with where it came from,
// and hands it to reception as the local delivery of a sent message would
// (nothing reaches a medium).
int log_cluster_msg(struct ha_msg* msg, msg_origin origin) {
    const char* type = ha_msg_value(msg, F_TYPE);
    if (type == nullptr || std::strcmp(type, T_STATUS) != 0) {
        const char* info = ha_msg_value(msg, F_COMMENT);
        cl_log(LOG_INFO, "test medium: cluster message [%s] from the %s [%s]", type ? type : "(none)",
               origin == msg_origin::client ? "client" : "daemon", info ? info : "");
    }
    cvha::ha_msg_ptr m = add_control_msg_fields(cvha::ha_msg_ptr(msg), origin);
    if (!m) return 0;
    cvha::process_clustermsg(m.get(), nullptr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    register_medium_kind("ucast", &fake_ops);
    cvha::DaemonOps ops;
    ops.write_child = idle_child;
    ops.read_child = idle_child;
    ops.send_cluster_msg = log_cluster_msg;
    cvha::set_daemon_ops(ops);
    return cvha::corvaneha_main(argc, argv);
}
