// Test driver for the multi-node tests: runs one operation of the
// administration library on a test host and exits with its result (-1 as 255).
//   admin_probe modify PATH KEY VALUE     modify_kv_in_file
//   admin_probe printf-all VALUE FILE     "printf %s VALUE > FILE" on every node
//   admin_probe write-service NAME | enable NAME FLAG | gather
//   admin_probe nic-on-node NIC NODE | ip-on-node IP NODE | node-has-ip NODE IP
//   admin_probe mountpoint PATH NODE... | script PATH NODE... | devfile PATH
//   admin_probe user NAME | group NAME
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/haservices_writer.h"
#include "admin/kvfile.h"
#include "admin/macinfo.h"
#include "admin/node_check.h"
#include "admin/remote_exec.h"
#include "common/glue.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/shellword.h"

namespace {

service_desc_t service(const std::string& name) {
    service_desc_t d;
    d.srv = {"60", "120", "30", "60", "1", "0", name, "no", "yes", "no", "no", {"n1", "n2"}, {"n1"}, {}};
    nic_attr_t nic;
    nic.name = name + "_nic";
    nic.critical = nic.enable = "yes";
    nic.type = "single";
    nic.networkhostip = "0.0.0.0";
    nic.members = {{"n1", "eth0"}, {"n2", "eth0"}};
    d.nics.push_back(nic);
    app_attr_t app;
    app.name = name + "_app";
    app.critical = app.enable = "yes";
    app.script = "/etc/ha.d/resource.d/" + name + ".sh";
    app.faultonchecktimeouts = "0";
    d.apps.push_back(app);
    return d;
}

int dispatch(const std::vector<std::string>& a) {
    const std::string& op = a[0];
    const std::vector<std::string> nodes(a.size() > 2 ? a.begin() + 2 : a.end(), a.end());
    if (op == "write-service" && a.size() == 2) {
        auto d = service(a[1]);
        return write_service_with_resources(&d);
    }
    if (op == "enable" && a.size() == 3) return write_srv_enabled(a[1], std::stoi(a[2]));
    if (op == "gather") return com_gather_mac_info(cvha::HA_CF, nullptr);
    if (op == "nic-on-node" && a.size() == 3) return check_nic_on_node(a[1], a[2]);
    if (op == "ip-on-node" && a.size() == 3) return check_ip_on_node(a[1], a[2]);
    if (op == "node-has-ip" && a.size() == 3) return check_node_has_ip(a[1], a[2]);
    if (op == "mountpoint" && a.size() >= 2) return check_mountpoint_on_nodes(a[1], &nodes);
    if (op == "script" && a.size() >= 2) return check_script_on_nodes(a[1], &nodes);
    if (op == "devfile" && a.size() == 2) return check_devfile_on_nodes(a[1]);
    if (op == "user" && a.size() == 2) return check_user_on_nodes(a[1]);
    if (op == "group" && a.size() == 2) return check_group_on_nodes(a[1]);
    std::fprintf(stderr, "admin_probe: bad arguments\n");
    return 99;
}

}  // namespace

int main(int argc, char** argv) {
    cvha::log_init("admin_probe", LOG_LOCAL6, 0, false);
    (void)com_init(0, 0);  // no mirror version is needed here
    if (argc == 5 && std::strcmp(argv[1], "modify") == 0) {
        return modify_kv_in_file(argv[2], argv[3], argv[4]) & 0xff;
    }
    if (argc == 4 && std::strcmp(argv[1], "printf-all") == 0) {
        const std::string cmd = "printf %s " + cvha::shell_quote(argv[2]) + " > " + cvha::shell_quote(argv[3]);
        return com_execute_command_on_cluster(cmd, nullptr, "", nullptr, 0, 0, 1) & 0xff;
    }
    if (argc < 2) return 99;
    const int r = dispatch(std::vector<std::string>(argv + 1, argv + argc));
    return r == -1 ? 255 : (r & 0xff);
}
