// Cluster start and stop from this node: checks in their order, the init
// script run here and through ravlet on the other nodes, and the copies of
// the configuration the cluster was started with.
#include "admin/cluster_ctl.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "admin/com_init.h"
#include "admin/hacf_hb.h"
#include "admin/kvfile.h"
#include "admin/macinfo.h"
#include "admin/mirror_check.h"
#include "admin/mirror_ctl.h"
#include "admin/remote_exec.h"
#include "admin/srv_cmds.h"
#include "common/deptree.h"
#include "common/glue.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/ravlet_file.h"
#include "common/shellword.h"
#include "common/util.h"
#include "common/xml.h"

using cvha::shell_quote;

namespace {

constexpr const char* VALID_LOCKDISK_CMD = "cvhacluster -valid-lockdisk -nonlog";
constexpr const char* AUTO_RUN_OFF_CMD = "cvhacluster -modify auto_run off";
constexpr const char* AUTO_RUN_ON_CMD = "cvhacluster -modify auto_run on";
constexpr int MIRROR_HEALTH_TESTS = 20;
constexpr unsigned AUTO_RUN_PAUSE_S = 15;
constexpr unsigned HALT_SETTLE_S = 20;

// Mirror handling of a start: none, start and require healthy, start and go on.
enum MirrorMode { MIRROR_NONE = 0, MIRROR_HEALTHY = 1, MIRROR_ANYWAY = 2 };

struct ConfigCopy {
    const char* from;
    const char* to;
};
constexpr ConfigCopy CONFIG_IN_FORCE[] = {
    {cvha::HASERVICES_XML, cvha::HASERVICES_START_BAK},
    {cvha::HA_CF, cvha::HA_CF_START_BAK},
    {cvha::FENCE_XML, cvha::FENCE_START_BAK},
};

const std::string& local_node() {
    if (com_local_node.empty()) com_local_node = ha_get_localnode().substr(0, COM_LOCAL_NODE_MAX);
    return com_local_node;
}

bool in_list(const std::vector<node_iplist_t>& list, const std::string& node) {
    return std::any_of(list.begin(), list.end(), [&](const node_iplist_t& n) { return n.node == node; });
}

// A named node that is run through the shell here rather than through ravlet.
bool runs_here(const std::string& node) {
    return node == local_node() || node.find("localhost") != std::string::npos;
}

bool single_word(const std::string& node) { return node.find_first_of(" \t") == std::string::npos; }

// Some DiskMount of haservices.xml is a mirror device.
bool drbd_diskmount_exists() {
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    for (xmlNodePtr srv : cvha::xml_children(xml_get_root_node(doc.get()))) {
        if (!cvha::xml_is_element(srv, "service")) continue;
        for (xmlNodePtr res : cvha::xml_children(srv)) {
            if (cvha::xml_is_element(res, "DiskMount") && xml_get_prop(res, "type") == std::optional<std::string>("drbd")) {
                return true;
            }
        }
    }
    return false;
}

bool hide_has_mirrorwait() {
    std::vector<std::string> lines;
    return read_key_values_from_file(cvha::HIDE_CF, "mirrorwait", 0, lines) == 0;
}

// Mirror mode from the configuration; -1 when the product has no mirrors
// but the configuration uses one.
int mirror_mode(int no_mirror) {
    if (!drbd_diskmount_exists()) return MIRROR_NONE;
    if (com_product_type != 2 && com_product_type != 3 && com_product_type != 5) {
        cl_log(LOG_ERR, "The product is not a mirror or KTX and PWV, but the configuration file to configure drbd.");
        std::fprintf(stderr,
                     "Error: The product is not a mirror or remote cluster, but the configuration file to configure drbd.\n");
        return -1;
    }
    if (no_mirror != 0) return MIRROR_NONE;
    return hide_has_mirrorwait() ? MIRROR_ANYWAY : MIRROR_HEALTHY;
}

// Runs cmd here and on the first node of every other domain; failures are
// logged and the walk goes on.
void run_on_domain_first_nodes(const std::string& cmd) {
    for (const std::string& n : get_local_and_domain_first_node_list()) {
        if (com_execute_command_on_cluster(cmd, nullptr, n, nullptr, 0, 0, 1) != 0) {
            cl_log(LOG_ERR, "domain execute cmd '%s' failed on node %s.", cmd.c_str(), n.c_str());
            std::fprintf(stderr, "domain execute cmd '%s' failed on node %s.\n", cmd.c_str(), n.c_str());
        }
    }
}

[[nodiscard]] int read_nodes(std::vector<node_iplist_t>& list) {
    if (get_node_name_and_ip_list(cvha::HA_CF, list) != 0 || list.empty()) {
        std::fprintf(stderr, "Get node list of the cluster error.\n");
        return -1;
    }
    return 0;
}

// The checks of a start of one named node.
[[nodiscard]] int check_named_node(const std::vector<node_iplist_t>& list, const std::string& node) {
    if (!in_list(list, node)) {
        std::fprintf(stderr, "Warning: Node '%s' does not exist on cluster.\n", node.c_str());
        return -1;
    }
    if (node != local_node()) {
        if (check_ravden_on_nodes(&list, node, 1) != 0) {
            std::fprintf(stderr, "Warning: Maybe ravden of %s is not online, please start ravden first.\n", node.c_str());
            cl_log(LOG_WARNING, "Warning: Maybe ravden of %s is not online, please start ravden first", node.c_str());
            return -1;
        }
        // Only a node that answers "running" refuses; no answer counts as stopped.
        std::string name;
        if (is_corvaneha_exist_on_remote_node(&list, node, &name) == 1) {
            std::fprintf(stderr, "Warning: The HA system is running on remote node %s.\n", node.c_str());
            cl_log(LOG_WARNING, "The HA system is running on remote node %s", node.c_str());
            return -1;
        }
        return 0;
    }
    if (access(cvha::ONLINE_STATUS_XML, F_OK) == 0) {
        std::fprintf(stderr, "Warning: The HA system is running.\n");
        cl_log(LOG_WARNING, "The HA system is running");
        return -1;
    }
    return 0;
}

// The checks of a start of every node.
[[nodiscard]] int check_every_node(const std::vector<node_iplist_t>& list, int mode) {
    if (check_ravden_on_nodes(&list, "", 1) != 0) {
        cl_log(LOG_WARNING, "ravden is not online, please start it first");
        return -1;
    }
    if (com_gather_mac_info(cvha::HA_CF, nullptr) != 0) {
        cl_log(LOG_ERR, "trans mac file error");
        return -1;
    }
    if (check_ha_config_file_breakage() != 0) {
        cl_log(LOG_ERR, "config file breakage");
        return -1;
    }
    if (mode != MIRROR_NONE && check_drbd_config_file_breakage() != 0) {
        cl_log(LOG_ERR, "drbd config file breakage");
        return -1;
    }
    return 0;
}

// Starts the mirrors and, for a start of every node, waits for them to be
// healthy: 0, the start's failure, or 5.
int start_mirrors(const std::vector<node_iplist_t>& list, const std::string& node, int mode) {
    int rc = start_mirror(list, "");
    if (rc != 0 && !node.empty()) rc = start_mirror(list, node);
    if (rc != 0) {
        std::fprintf(stderr, "start mirror error.\n");
        cl_log(LOG_WARNING, "start mirror error");
        return rc;
    }
    if (!node.empty()) return 0;
    const unsigned pause = (com_product_type == 3 || com_product_type == 5) ? 2 : 1;
    for (int i = 0; i < MIRROR_HEALTH_TESTS; ++i) {
        if (check_all_drbd_res_healthy() == 0) return 0;
        sleep(pause);
    }
    if (mode == MIRROR_ANYWAY) return 0;
    std::printf("Mirror status isn't regular, Please check it.\n");
    return CLI_START_MIRROR_UNHEALTHY;
}

// The init script with its argument run on node (empty: every node).
int run_init_script(const std::vector<node_iplist_t>& list, const std::string& node, const char* arg, int wait) {
    const std::string cmd = std::string(com_init_script) + " " + arg;
    if (node.empty()) return com_execute_command_on_cluster(cmd, &list, "", nullptr, 0, wait, 1);
    if (single_word(node) && runs_here(node)) return ha_system(cmd, 1, 0);
    return com_execute_command_on_cluster(cmd, &list, node, nullptr, 0, wait, 1);
}

// The configuration in force: copied here and sent to the started nodes.
// The fencing copy holds secrets: mode 0600 after the copy and after the send.
void keep_config_in_force(const std::vector<node_iplist_t>& list, const std::string& node) {
    for (const ConfigCopy& c : CONFIG_IN_FORCE) {
        // A missing fence.xml is not an error; the results are not tested.
        (void)copy_file(c.from, c.to);
    }
    const bool fence = access(cvha::FENCE_START_BAK, F_OK) == 0;
    if (fence && chmod(cvha::FENCE_START_BAK, 0600) != 0) {
        cl_log(LOG_ERR, "chmod 0600 %s failed: %s", cvha::FENCE_START_BAK, std::strerror(errno));
    }
    for (const ConfigCopy& c : CONFIG_IN_FORCE) {
        if (!node.empty()) (void)send_file_to_node(c.to, c.to, node, &list);
        else (void)ravlet_send_file_to_all_node(c.to, c.to, &list);
    }
    if (!fence || (!node.empty() && runs_here(node))) return;
    const std::string q = shell_quote(cvha::FENCE_START_BAK);
    const std::string cmd = "[ ! -e " + q + " ] || chmod 600 " + q;
    if (com_execute_command_on_remote(cmd, &list, node, nullptr, 0, 0) != 0) {
        cl_log(LOG_ERR, "chmod 0600 %s failed on a node", cvha::FENCE_START_BAK);
    }
}

}  // namespace

int cli_check_lockdisk() {
    const int where = check_qdisk_in_domain(cvha::HA_CF);
    if (where == 0) return ha_system(VALID_LOCKDISK_CMD, 1, 0);
    if (where == 1) {
        run_on_domain_first_nodes(VALID_LOCKDISK_CMD);
        return 0;
    }
    cl_log(LOG_WARNING, "Lockdisk does not exist");
    return 0;
}

int check_haservices_xml_exist() { return access(cvha::HASERVICES_XML, F_OK) == 0 ? 0 : -1; }

int cli_cluster_start(const std::string& node, int no_mirror) {
    std::vector<node_iplist_t> list;
    if (read_nodes(list) != 0) return -1;
    if (com_product_type == 1 && list.size() > 2) {
        cl_log(LOG_ERR, "The number of nodes cannot exceed 2, but current number is %d.", static_cast<int>(list.size()));
        std::fprintf(stderr, "The number of nodes cannot exceed 2, but current number is %d.\n",
                     static_cast<int>(list.size()));
        return -1;
    }
    (void)check_hb_count_advice();
    if (check_haservices_xml_exist() != 0) {
        std::printf("%s not exist, please run service-init!\n", cvha::HASERVICES_XML);
        return -1;
    }
    const int mode = mirror_mode(no_mirror);
    if (mode < 0) return -1;
    const bool domains = is_domain_node_exist() == 1;

    if (!node.empty()) {
        if (check_named_node(list, node) != 0) return -1;
    } else if (check_every_node(list, mode) != 0) {
        return -1;
    }
    if (cli_check_lockdisk() != 0) {
        cl_log(LOG_ERR, "check init qdisk error");
        return -1;
    }
    if (mode != MIRROR_NONE && !domains) {
        const int rc = start_mirrors(list, node, mode);
        if (rc != 0) return rc;
    }

    const int result = run_init_script(list, node, "start", 1);
    if (result == 0) keep_config_in_force(list, node);
    return result;
}

int cli_cluster_stop(const std::string& node) {
    const bool domains = is_domain_node_exist() == 1;
    std::vector<node_iplist_t> list;
    if (read_nodes(list) != 0) return -1;
    if (!node.empty() && !in_list(list, node)) {
        std::fprintf(stderr, "Warning: Node '%s' does not exist on cluster.\n", node.c_str());
        return -1;
    }
    const std::string cmd = std::string(com_init_script) + " stop";
    int status = 0;
    if (node.empty()) {
        // The local stop runs in a child while the other nodes stop.
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::fprintf(stderr, "%s: fork failed (%s).\n", "cli_cluster_stop", std::strerror(errno));
            return -1;
        }
        if (pid == 0) {
            const int r = com_execute_command_on_local(cmd, nullptr, 0, 0, 1);
            std::fflush(nullptr);
            _exit(r & 0xff);
        }
        // The remote stops report through their own messages.
        (void)com_execute_command_on_remote(cmd, &list, "", nullptr, 0, 1);
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(wstatus)) {
            cl_log(LOG_ERR, "Child process abort.");
            std::fprintf(stderr, "WARN: Child process abort.\n");
            return -1;
        }
        if (WEXITSTATUS(wstatus) != 0) {
            cl_log(LOG_ERR, "Cluster stop failed on local node.");
            std::fprintf(stderr, "WARN:Cluster stop failed on local node.\n");
            return -1;
        }
    } else {
        status = run_init_script(list, node, "stop", 0);
    }

    // Mirrors stay up while a disabled service may still use them.
    if (drbd_diskmount_exists() && check_all_srv_enabled() == 1 && !domains) {
        const int mirror = stop_mirror(list, node);
        if (mirror == -1) std::fprintf(stderr, "stop mirror error.\n");
        // A node whose own stop failed keeps that failure.
        if (status == 0) status = mirror;
    }
    return status;
}

int cluster_start_without_auto_run(int no_mirror) {
    if (ha_popen(AUTO_RUN_OFF_CMD, 1) != 0) {
        cl_log(LOG_WARNING, "execute cmd '%s' failed", AUTO_RUN_OFF_CMD);
        return -1;
    }
    sleep(1);
    if (cli_cluster_start("", no_mirror) != 0) return -1;
    sleep(AUTO_RUN_PAUSE_S);
    if (ha_popen(AUTO_RUN_ON_CMD, 1) != 0) {
        cl_log(LOG_WARNING, "execute cmd '%s' failed", AUTO_RUN_ON_CMD);
        return -1;
    }
    return 0;
}

int cluster_stop_keeping_services() {
    if (access(cvha::ONLINE_STATUS_XML, F_OK) != 0) {
        std::printf("The cluster is not running.\n");
        return 0;
    }
    if (check_haservices_xml_exist() != 0) {
        std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
        return -1;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) return -1;
    ha_tree tree;
    std::vector<std::string> names;
    if (ha_create_complete_srvdep_tree(root, &tree, nullptr) == 0) {
        (void)ha_get_traverse_node_from_tree(tree.get(), 1, 1, &names);  // an empty walk is handled below
    }
    names.erase(std::remove(names.begin(), names.end(), "root"), names.end());
    if (names.empty()) {
        std::printf("%s has no service.\n", cvha::HASERVICES_XML);
        return -1;
    }
    std::vector<std::string> disabled;
    (void)xml_read_disable_srv_list(root, &disabled);  // none disabled when it finds nothing

    // The results of the service commands are not tested: each one is tried.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        (void)ha_system("cvhasrv -disable " + shell_quote(*it) + " > /dev/null 2>&1", 1, 0);
        sleep(1);
    }
    sleep(HALT_SETTLE_S);
    const int result = cli_cluster_stop("");
    sleep(2);
    for (const std::string& s : names) {
        if (std::find(disabled.begin(), disabled.end(), s) != disabled.end()) continue;
        (void)ha_system("cvhasrv -modify " + shell_quote(s) + " enabled yes > /dev/null 2>&1", 1, 0);
        sleep(1);
    }
    return result;
}
