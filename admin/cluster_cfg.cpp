// The cluster configuration commands behind cvhacluster -add, -modify and
// -delete: each checks one pair of ha.cf, changes the local file and sends it
// to every node; every add that changed the file is followed by a new NIC
// inventory and the removal of the node identity file on every node.
#include "admin/cluster_cfg.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "admin/com_init.h"
#include "admin/hacf.h"
#include "admin/hacf_hb.h"
#include "admin/kvfile.h"
#include "admin/macinfo.h"
#include "admin/qdisk_format.h"
#include "admin/remote_exec.h"
#include "admin/validate.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/util.h"

namespace {

bool is_hb_key(const std::string& key) {
    return key == "mcast" || key == "mcast6" || key == "ucast" || key == "ucast6" || key == "serial";
}

// The cluster name rule (also that of -modify clustername).
int check_cluster_name(const std::string& name) {
    if (check_name_chars(name.c_str()) != 0) return -1;
    if (name.size() > HACF_NAME_MAX) {
        std::fprintf(stderr, "Warning: The max cluster name length is %zu\n", HACF_NAME_MAX);
        return -1;
    }
    return 0;
}

int create_cluster_file(const std::string& name) {
    if (access(com_hacf_path.c_str(), F_OK) == 0) {
        std::fprintf(stderr, "Warning: cluster configuration already exist.\n");
        return 1;
    }
    if (check_cluster_name(name) != 0) return -1;
    if (write_kv_file(com_hacf_path, {{"clustername", name}}) != 0) {
        std::fprintf(stderr, "Save HA configuration file error.\n");
        return -1;
    }
    return 0;
}

// The first value of key in list as a number; nullopt when there is none.
std::optional<long> number_of(const std::vector<kv_t>& list, const char* key) {
    for (const auto& kv : list)
        if (kv.key == key) return std::strtol(kv.value.c_str(), nullptr, 10);
    return std::nullopt;
}

int check_on_off(const std::string& value) {
    if (value == "on" || value == "off") return 0;
    std::fprintf(stderr, "Warning: The value must be on or off.\n");
    return -1;
}

// The rule of each key that can be modified; -1 with its message.
int check_modify_value(const std::string& key, const std::string& value) {
    std::vector<kv_t> file;
    if (key == "clustername") return check_cluster_name(value);
    if (key == "keepalive" || key == "deadtime") {
        const bool keep = key == "keepalive";
        if (check_int_range(value.c_str(), keep ? 1 : 15, keep ? 10 : 300) != 0) return -1;
        if (read_ha_config(com_hacf_path, file) != 0) return 0;
        const long v = std::strtol(value.c_str(), nullptr, 10);
        // Compared as 2*keepalive against deadtime: halving an odd deadtime
        // would refuse a keepalive that fits.
        if (keep) {
            auto dead = number_of(file, "deadtime");
            if (dead && !(2 * v < *dead)) {
                std::fprintf(stderr, "The value must less than half of deadtime.\n");
                return -1;
            }
        } else {
            auto alive = number_of(file, "keepalive");
            if (alive && !(v > 2 * *alive)) {
                std::fprintf(stderr, "The value must greater than 2 times keepalive.\n");
                return -1;
            }
        }
        return 0;
    }
    if (key == "maximization") {
        if (value == "data-security" || value == "service-availability") return 0;
        std::fprintf(stderr, "Warning: The value must be 'data-security' or 'service-availability'.\n");
        return -1;
    }
    if (key == "kernel_panic" || key == "worklink_hb" || key == "watchdog" || key == "auto_failover" ||
        key == "auto_run")
        return check_on_off(value);
    std::fprintf(stderr, "Warning: The key '%s' does not exist or it can't be modified.\n", key.c_str());
    return -1;
}

// The checks of a heartbeat pair, its value completed first. 0, 1 for a
// clash with an existing multicast line, -1 otherwise.
int prepare_hb_pair(const std::string& key, const std::string& value, const std::vector<kv_t>& list,
                    std::string& full) {
    if (key == "serial") {
        if (check_serial_device(value) != 0) return -1;
        if (value.size() > HACF_NAME_MAX) {
            std::fprintf(stderr, "Warning: The max serial device name length is %zu\n", HACF_NAME_MAX);
            return -1;
        }
        for (const auto& kv : list) {
            if (kv.key == "serial" && kv.value == value) {
                std::fprintf(stderr, "Warning: The device '%s' is already used.\n", value.c_str());
                return -1;
            }
        }
        full = value;
        return 0;
    }
    if (complete_hb_value(key, value, list, com_product_type, full) != 0) return -1;
    if (key == "ucast" || key == "ucast6") return check_ucast_line(full, list, nullptr) == 0 ? 0 : -1;
    if (check_mcast_line(full, list, nullptr) != 0) return -1;
    const kv_t pair{key, full};
    return check_hb_line_conflict(list, pair, nullptr, com_product_type) == 0 ? 0 : 1;
}

// After an add: the NIC lists gathered again and the node identity removed
// everywhere, so each daemon makes a new one at its next start.
void after_add() {
    (void)com_gather_mac_info(com_hacf_path, nullptr);  // a missing peer list only warns
    const std::string cmd = std::string("rm -f ") + cvha::HB_UUID;
    (void)com_execute_command_on_cluster(cmd, nullptr, "", nullptr, 0, 0, 0);  // best effort
}

}  // namespace

int cli_add_cluster(const std::string& key, const std::string& value, int mode) {
    if (mode != 0 || key.empty() || value.empty()) return -1;
    if (key == "clustername") return create_cluster_file(value);
    if (access(com_hacf_path.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "Warning: cluster does not exist, please add clustername first.\n");
        return 2;
    }
    std::vector<kv_t> list;
    if (int r = read_ha_config(com_hacf_path, list); r != 0) return r;
    const std::size_t pairs_before = list.size();
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(com_hacf_path, nodes) != 0) nodes.clear();

    if (nodes.empty() && key != "node") {
        std::fprintf(stderr, "Warning: At least 2 nodes, please add node and IP first.\n");
        return -1;
    }
    std::string full = value;
    if (key == "node") {
        const int max = com_product_type == 1 ? HACF_MAX_NODES_TWO_NODE : HACF_MAX_NODES;
        if (static_cast<int>(nodes.size()) >= max) {
            std::fprintf(stderr, "Warning: Has reached the maximum %d nodes.\n", max);
            return -1;
        }
        if (int r = check_node_line(value, nodes, nullptr, nullptr); r != 2) return r;
    } else if (nodes.size() < 2) {
        std::fprintf(stderr, "Warning: At least 2 nodes, please add node and IP first.\n");
        return -1;
    } else if (is_hb_key(key)) {
        if (int r = prepare_hb_pair(key, value, list, full); r != 0) return r;
    } else if (key == "lockdisk") {
        if (check_hacf_value_used(&list, "lockdisk", std::nullopt, nullptr) == 1) {
            std::fprintf(stderr, "Warning: There is a lock disk in cluster, you can not add more!\n");
            return -1;
        }
        // Formatting destroys the disk: only while the cluster is stopped
        // everywhere, and before ha.cf changes.
        if (check_ha_not_running(&nodes, 0) != 0) {
            std::fprintf(stderr, "HA is running or network is invalid, please check it first.\n");
            return -1;
        }
        if (int r = add_qdisk_to_cluster_or_domain(&nodes, value, 0); r != 0) return r;
    } else if (key != "domain_node") {
        std::fprintf(stderr, "Warning: The key '%s' can't add.\n", key.c_str());
        return -1;
    }

    com_insert_hacf_pair(list, {key, full});
    if (key == "node" && nodes.empty()) {
        // The first node: nobody to send the file to yet.
        if (write_kv_file(com_hacf_path, list) != 0) return -1;
        after_add();
        return 0;
    }
    if (key == "node" && pairs_before < 3) {
        for (auto& kv : hacf_default_block(com_product_type)) list.push_back(std::move(kv));
    }
    const int r = com_write_kv_file_on_cluster(com_hacf_path, list);
    if (r != 0) return r;
    if (key == "node") (void)com_gather_mac_info(com_hacf_path, nullptr);  // gathered again below
    after_add();
    return r;
}

int cli_modify_cluster(const std::string& key, const std::string& value, int mode, bool check) {
    if (mode != 0 || key.empty() || value.empty()) return -1;
    for (const char* fixed : {"node", "lockdisk", "mcast", "ucast", "mcast6", "ucast6", "serial", "logfile", "fence",
                              "domain_node"}) {
        if (key == fixed) {
            std::fprintf(stderr, "Warning: The key '%s' can't be modified.\n", key.c_str());
            return -1;
        }
    }
    if (check_modify_value(key, value) != 0) return -1;
    std::string stored = value;
    if (key == "worklink_hb" && value == "on") stored = "on " + get_random_mcast_group(get_hb_ip_family(nullptr));
    if (check) return 0;
    if (int r = modify_kv_in_file(com_hacf_path, key, stored); r != 0) return r;
    if (com_product_type == 2 || com_product_type == 3 || com_product_type == 5) {
        std::vector<std::string> names;
        if (get_node_name_list(com_hacf_path, names) != 0) {
            std::fprintf(stderr, "%s: ERROR Get nodelist from file %s error.\n", "cli_modify_cluster",
                         com_hacf_path.c_str());
            return -1;
        }
    }
    if (access(com_online_status_path.c_str(), F_OK) == 0)
        std::printf("Please restart the HA system to take your modification into effect.\n");
    return 0;
}

int cli_delete_hacf_key(const std::string& key, const std::string& value, int mode) {
    if (mode != 0 || key.empty() || value.empty()) return -1;
    return delete_kv_and_sync(com_hacf_path, key, value);
}
