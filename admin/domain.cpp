// Domains: adding a `domain_node` line after its rules (product type 5,
// fewer nodes than the cluster, cluster nodes only, none in another domain),
// formatting its lock disk on its first node, and deleting a domain.
#include "admin/domain.h"

#include <unistd.h>

#include <cstdio>

#include "admin/cluster_cfg.h"
#include "admin/com_init.h"
#include "admin/hacf.h"
#include "admin/kvfile.h"
#include "admin/remote_exec.h"
#include "common/cfreader.h"
#include "common/shellword.h"
#include "common/util.h"

namespace {

// Longer node text is cut here before it is split, so names past this many bytes are not seen by
// the checks.
constexpr std::size_t kNodesTextMax = 4095;
constexpr int kDomainProductType = 5;

// An empty optional from cf_split_line is reported here and handed on, so callers just return -1
// without a second message.
std::optional<std::vector<std::string>> split_nodes(const std::string& text) {
    auto words = cf_split_line(text.substr(0, kNodesTextMax));
    if (!words) std::fprintf(stderr, "Error: nodes '%s' error.\n", text.c_str());
    return words;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    for (const auto& n : list)
        if (n == name) return true;
    return false;
}

}  // namespace

int format_qdisk_on_node(const std::vector<node_iplist_t>* nodes, const std::string& device, const std::string& node,
                         int mode) {
    if (mode != 0 || device.empty()) return -1;
    // This check comes before the command is built, so the disk is not touched while HA runs on
    // the nodes or their state cannot be learned.
    if (check_ha_not_running(nodes, 0) != 0) {
        std::fprintf(stderr, "HA is running or network is invalid, please check it first.\n");
        return -1;
    }
    // The command travels as one line of shell text, so the device path is quoted to stay a single
    // argument even with blanks in it.
    const std::string cmd = "cvhacluster -format-qdisk " + cvha::shell_quote(device) + " -nonlog";
    return com_execute_command_on_cluster(cmd, nodes, node, nullptr, 0, 0, 0);
}

int cli_add_domain_node(const std::string& nodes, const std::string& device, int mode) {
    if (mode != 0) return -1;
    if (com_product_type != kDomainProductType) {
        std::fprintf(stderr, "The product is not %s.\n", product_type_name(kDomainProductType));
        return -1;
    }
    if (access(com_hacf_path.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "Please add cluster node first.\n");
        return -1;
    }
    std::vector<std::string> cluster;
    if (read_key_values_from_file(com_hacf_path, "node", 1, cluster) != 0) {
        std::fprintf(stderr, "Error: get node list failed.\n");
        return -1;
    }
    auto names = split_nodes(nodes);
    if (!names) return -1;
    // The comparison is strict: in a cluster of three nodes a domain may name two of them, and
    // naming three is refused.
    if (names->size() >= cluster.size()) {
        std::fprintf(stderr, "Error: The number of domain nodes must be less than the number of nodes.\n");
        return -1;
    }
    for (const auto& n : *names) {
        if (!contains(cluster, n)) {
            std::fprintf(stderr, "Error: The node %s does not exist in cluster.\n", n.c_str());
            return -1;
        }
    }
    // Whole names: "web" is not a member of "web1 web2".
    const auto domains = get_domainnodet_list();
    // This is the last rule check. It runs before the lock disk is formatted, so a refused request
    // leaves both the disk and ha.cf as they were.
    for (const auto& n : *names) {
        for (const auto& d : domains) {
            if (contains(d.nodes, n)) {
                std::fprintf(stderr, "Error: The node %s already exists in other domains.\n", n.c_str());
                return -1;
            }
        }
    }
    std::string value = nodes;
    // The disk is formatted before the line is added, so a failed format adds no domain. With
    // nodes "web1 web2" and device /dev/sdb the value becomes "web1 web2 lockdisk /dev/sdb";
    // without a device it is the node text as given.
    if (!device.empty()) {
        if (format_qdisk_on_node(nullptr, device, names->front(), 0) != 0) return -1;
        value = nodes + " lockdisk " + device;
    }
    return cli_add_cluster("domain_node", value, 0);
}

int cli_delete_domain_node(const std::string& nodes, int mode) {
    if (mode != 0) return -1;
    // Without ha.cf there is no domain to remove, which counts as success.
    if (access(com_hacf_path.c_str(), F_OK) != 0) return 0;
    auto names = split_nodes(nodes);
    if (!names) return -1;
    // Domains go whole, so the first name is enough to pick the line; further names in the
    // argument are split but not compared with it.
    return delete_kv_and_sync(com_hacf_path, "domain_node", names->front());
}
