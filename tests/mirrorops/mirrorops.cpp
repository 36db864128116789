// mirrorops: reaches the mirror operations of the administration library
// that no tool calls yet, for the cluster tests (not installed).
//   mirrorops add <res> <host>=<disk>=<address>[=<meta-disk>] ...  a new resource
//   mirrorops modify <res> <attr> <value>            one attribute
//   mirrorops create-md <node> <res> ...             meta-data on a node
//   mirrorops splitbrain <res> <source>              split-brain recovery
//   mirrorops proxy-restart <node> <mode>            restart the proxy
//   mirrorops init84                                 DRBD 8.4 tool access
// Exits with the operation's result (0, or its failure as 1..255).
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/drbd_edit.h"
#include "admin/mirror_ctl.h"
#include "admin/mirror_init.h"
#include "common/log.h"
#include "common/nodeinfo.h"
#include "common/paths.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: mirrorops add|modify|create-md|splitbrain|proxy-restart|init84 ...\n");
    return 2;
}

int add(const std::vector<std::string>& w) {
    drbd_res_t res;
    res.name = w[0];
    for (std::size_t i = 1; i < w.size(); ++i) {
        std::vector<std::string> f;
        for (std::size_t at = 0;;) {
            const auto end = w[i].find('=', at);
            f.push_back(w[i].substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        if (f.size() != 3 && f.size() != 4) return usage();
        res.nodes.push_back({f[0], f[1], f.size() == 4 ? f[3] : "internal", {f[2]}});
    }
    int index = 0;
    if (alloc_drbd_port(res.name, &res.port) != 0 || alloc_drbd_device(&index, res.name, res.device) != 0 ||
        check_drbd_res_record(res) != 0)
        return -1;
    return cli_add_drbd(res);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) return usage();
    cvha::log_init("mirrorops", LOG_LOCAL6, 0, false);
    (void)com_init(0, 1);
    const std::string op = argv[1];
    const std::vector<std::string> w(argv + 2, argv + argc);
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) return usage();
    int rc = 0;
    if (op == "add" && w.size() >= 2) {
        rc = add(w);
    } else if (op == "modify" && w.size() == 3) {
        rc = cli_modify_drbd_resource(w[0], w[1], w[2]);
    } else if (op == "create-md" && w.size() >= 2) {
        rc = create_resource_metadata(&nodes, {w.begin() + 1, w.end()}, w[0]);
    } else if (op == "splitbrain" && w.size() == 2) {
        rc = manually_splitbrain_recovery(w[0].c_str(), &nodes, std::atoi(w[1].c_str()));
    } else if (op == "proxy-restart" && w.size() == 2) {
        rc = restart_drbd_proxy(w[0], std::atoi(w[1].c_str()));
    } else if (op == "init84" && w.empty()) {
        rc = init_drbd84_ver(nullptr);
    } else {
        return usage();
    }
    std::fflush(stdout);
    return rc == 0 ? 0 : (rc < 0 ? 1 : rc & 0xff);
}
