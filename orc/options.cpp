// Options of orc read at start.
#include "orc/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "clients/model.h"
#include "common/c_ptr.h"
#include "common/cf_keys.h"
#include "common/cfreader.h"
#include "common/config_check.h"
#include "common/deptree.h"
#include "common/glue.h"
#include "common/hacf_values.h"
#include "common/ipaddr.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/trap.h"
#include "common/xml.h"
#include "orc/load.h"

namespace {

const char* truth(int v) { return v ? "TRUE" : "FALSE"; }

bool readable(const char* path) { return access(path, R_OK) == 0; }

// First value of a hide.cf key (prefix rule of the key/value reader).
std::optional<std::string> hide_value(const char* key) {
    auto values = ha_get_value_from_cffile(cvha::HIDE_CF, std::string(key));
    if (values.empty()) return std::nullopt;
    return values.front();
}

// First value of an ha.cf directive.
std::optional<std::string> hacf_value(const char* name) {
    auto values = ha_get_value_from_hacf(name);
    if (values.empty()) return std::nullopt;
    return values.front();
}

// A hide.cf switch: its default, flipped when the value is exactly `flip`.
int hide_switch(const char* key, int dflt, const char* flip) {
    const auto v = hide_value(key);
    const int on = v && *v == flip ? !dflt : dflt;
    cl_log(LOG_INFO, "%s is %s", key, truth(on));
    return on;
}

void read_hacf_options() {
    const auto maxi = hacf_value("maximization");
    g_cl.maximization = maxi && maxi->find("data") != std::string::npos ? 1 : 0;
    cl_log(LOG_INFO, "%s is %s", "maximization", g_cl.maximization ? "data-security" : "service-availability");

    g_cl.dep_mode = ha_check_srvdep_exist() == 0 ? 1 : 0;

    const auto ka = hacf_value("keepalive");
    g_cl.op_level_one = 0;
    if (!ka) {
        cl_log(LOG_ERR, "%s: read cluster keepalive error.", "init_orc");
    } else {
        const long v = std::strtol(ka->c_str(), nullptr, 10);
        g_cl.op_level_one = v >= 16 && v <= 999 ? 1 : 0;
    }
    cl_log(LOG_INFO, "The optimal performance of the cluster is %s",
           g_cl.op_level_one ? "OP_LEVEL_ONE" : "OP_LEVEL_NONE");

    const auto name = hacf_value("clustername");
    if (!name) {
        cl_log(LOG_ERR, "%s: read cluster name error.", "init_orc");
        g_cl.clustername = "default-name";
    } else {
        g_cl.clustername = name->substr(0, MODEL_NAME_MAX);
        cl_log(LOG_INFO, "Cluster name is %s", g_cl.clustername.c_str());
    }

    // Read with corvaneha's time-value rule, kept in whole seconds (rounded up).
    const auto dead = hacf_value("deadtime");
    const long ms = dead ? cvha::time_value_ms(dead->c_str()) : -1;
    if (ms < 0) {
        cl_log(LOG_ERR, "%s: read cluster dead time error.", "init_orc");
        g_cl.deadtime = 120;
    } else {
        g_cl.deadtime = static_cast<unsigned>((ms + 999) / 1000);
        cl_log(LOG_INFO, "Cluster node's deadtime is %d", static_cast<int>(g_cl.deadtime));
    }

    g_cl.worklink_hb = cvha::read_worklink_hb_switch(cvha::HA_CF);
    cl_log(LOG_INFO, "worklink heartbeat is %s", g_cl.worklink_hb ? "enabled" : "disabled");
}

// TRUE unless present and not beginning with "on".
int hacf_on_switch(const char* name) {
    const auto v = hacf_value(name);
    const int on = !v || v->rfind("on", 0) == 0 ? 1 : 0;
    cl_log(LOG_INFO, "%s set to %s", name, truth(on));
    return on;
}

void read_domains() {
    g_cl.domain_list.clear();
    int i = 0;
    for (auto& d : get_domainnodet_list()) {
        cl_log(LOG_INFO, "domain_node%d", ++i);
        for (const auto& n : d.nodes) cl_log(LOG_INFO, "%s", n.c_str());
        g_cl.domain_list.push_back(std::move(d.nodes));
    }
}

// Standard input from /dev/null, output and error to it.
void stdio_to_devnull() {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    if (in > STDERR_FILENO) close(in);
    if (out > STDERR_FILENO) close(out);
}

}  // namespace

void read_hide_switches() {
    if (!readable(cvha::HIDE_CF)) return;
    g_cl.worklink_hb_trap = hide_switch(cvha::HIDE_WORKLINK_HB_TRAP, 1, "0");
    g_cl.srv_disabled_show = hide_switch(cvha::HIDE_SRV_DISABLED_SHOW, 0, "1");
    g_cl.mirror_fence = hide_switch(cvha::HIDE_MIRROR_FENCE, 1, "0");
    g_cl.mirror_link_fast_switch = hide_switch(cvha::HIDE_MIRROR_LINK_FAST_SWITCH, 0, "1");
    g_cl.mirror_remote_mount = hide_switch(cvha::HIDE_MIRROR_REMOTE_MOUNT, 0, "1");
}

int get_trapip_config() {
    if (!readable(cvha::AGENT_CONF)) return 0;
    FILE* f = std::fopen(cvha::AGENT_CONF, "r");
    if (f == nullptr) {
        cl_log(LOG_ERR, "ERROR Can not open %s to get node list of HA system.", cvha::AGENT_CONF);
        return -1;
    }
    cvha::file_ptr file(f);
    std::string line;
    while (cf_read_line(f, CF_LONG_LINE_MAX, line)) {
        const auto words = cf_split_line(line);
        if (!words || (*words)[0][0] == '#' || (words->size() != 2 && words->size() != 4)) continue;
        const auto& w = *words;
        char family = 0;
        if (w[0].rfind("trap2sink", 0) != 0 || read_iptype_by_ipaddr(w[1], family, 0) != 0) continue;
        g_cl.trap_addr_list.push_back(w[1]);
        cl_log(LOG_INFO, "insert %s %s to g_trapip_list", w[0].c_str(), w[1].c_str());
    }
    if (readable(cvha::HIDE_CF)) {
        if (const auto d = hide_value(cvha::HIDE_SNMPDELAY)) {
            g_cl.snmpdelay = static_cast<int>(std::strtol(d->c_str(), nullptr, 10));
            cl_log(LOG_INFO, "snmp_delaytime %d", g_cl.snmpdelay);
        }
        if (const auto c = hide_value(cvha::HIDE_SNMPTRAPCHECK); c && *c == "1") {
            g_cl.snmptrapcheck = 1;
            cl_log(LOG_INFO, "snmp_trapchk is TRUE");
        }
    }
    return g_cl.trap_addr_list.empty() ? -1 : 0;
}

int get_trapsrv_config() {
    if (!readable(cvha::HIDE_CF)) return 0;
    FILE* f = std::fopen(cvha::HIDE_CF, "r");
    if (f == nullptr) {
        cl_log(LOG_ERR, "open %s error: %s.", cvha::HIDE_CF, std::strerror(errno));
        return -1;
    }
    cvha::file_ptr file(f);
    std::string line;
    while (cf_read_line(f, CF_LONG_LINE_MAX, line)) {
        const auto words = cf_split_line(line);
        if (!words || (*words)[0] != cvha::HIDE_SNMPTRAPSRV || words->size() < 2) continue;
        for (std::size_t i = 1; i < words->size(); ++i) {
            const std::string& srv = (*words)[i];
            if (srv_loaded(srv)) {
                g_cl.trap_srv_list.push_back(srv);
                cl_log(LOG_INFO, "insert srv %s to g_trapsrv_list", srv.c_str());
            } else {
                cl_log(LOG_WARNING, "snmptrapsrv %s does not exist on haservices.xml", srv.c_str());
            }
        }
        break;
    }
    return 0;
}

guint mirror_congest_period_ms() {
    const auto v = hide_value(cvha::HIDE_MIRROR_CONGEST);
    const long n = v ? std::strtol(v->c_str(), nullptr, 10) : 0;
    cl_log(LOG_INFO, "%s is %d", cvha::HIDE_MIRROR_CONGEST, static_cast<int>(n));
    if (n <= 0) return 0;
    if (n < 5) return 15000;
    return static_cast<guint>(n) * 1000;
}

void init_orc_options() {
    const std::string ha_dir = g_cl.ha_dir;
    const unsigned product_type = g_cl.product_type;
    g_cl = orc_cluster{};
    g_cl.ha_dir = ha_dir;
    g_cl.product_type = product_type;

    read_hide_switches();
    read_hacf_options();
    if (get_trapip_config() != 0) cl_log(LOG_WARNING, "get alarmIP config fail from %s.", cvha::AGENT_CONF);
    g_cl.auto_failover = hacf_on_switch("auto_failover");
    g_cl.auto_run = hacf_on_switch("auto_run");
    read_domains();
}

int init_orc() {
    umask(022);
    stdio_to_devnull();
    init_orc_options();

    cl_log(LOG_INFO, "Enabling coredumps");
    cl_cdtocoredir();
    cl_enable_coredumps(TRUE);
    cl_set_all_coredump_signal_handlers();

    g_cl.kernel_panic = is_kernel_panic_enabled();
    // The client table of the command sockets is created with them.
    if (orc_build_srvdep_tree() < 0) {
        cl_log(LOG_ERR, "ERROR, create complete srvdep tree failed.");
        return 0;
    }
    return 1;
}

int orc_build_srvdep_tree() {
    const int rc = ha_create_complete_srvdep_tree(nullptr, &g_cl.srvdep_tree, &g_cl.srvdep_names);
    if (rc != 1) return rc;
    // A file whose only valid service is the built-in one gives no tree, and
    // the manager would refuse to start; it has that one service to run.
    const xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    const xmlNodePtr root = xml_get_root_node(doc.get());
    const xmlNodePtr srv = root != nullptr ? xml_get_srv_node_on_haservicesxml_by_name(root, SNMP_SERVICE_NAME) : nullptr;
    if (srv == nullptr || ha_check_service_config_valid(srv, nullptr, nullptr, 0) != 0) return rc;
    auto top = std::make_unique<ha_gnode>();
    top->data = std::make_shared<srvdep_gnodedata>(srvdep_gnodedata{"root", 0, 0, 0});
    auto node = std::make_unique<ha_gnode>();
    node->data = std::make_shared<srvdep_gnodedata>(srvdep_gnodedata{SNMP_SERVICE_NAME, 0, 0, 0});
    node->parent = top.get();
    g_cl.srvdep_names.clear();
    g_cl.srvdep_names.emplace(SNMP_SERVICE_NAME, node.get());
    top->children.push_back(std::move(node));
    g_cl.srvdep_tree = std::move(top);
    return 0;
}
