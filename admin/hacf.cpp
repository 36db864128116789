// The cluster configuration file ha.cf as the tools write it: the insertion
// rule that keeps a tool-built file in its canonical order, the default block
// of a new cluster, the node line check and the product-type names.
#include "admin/hacf.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "admin/hacf_hb.h"
#include "admin/node_check.h"
#include "admin/remote_exec.h"
#include "admin/validate.h"
#include "common/cfreader.h"
#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/shellword.h"
#include "common/util.h"

namespace {

const char* const kProductNames[] = {"two-node cluster", "mirror", "remote cluster", "cluster",
                                     "remote disaster recovery"};

// The keys that com_insert_hacf_pair places before worklink_hb. A new kind of heartbeat key
// missing here would land at the end of the file.
bool is_hb_key(const std::string& key) {
    return key == "mcast" || key == "ucast" || key == "mcast6" || key == "ucast6" || key == "serial";
}

// Same-host mode: same_hostname.cf holding "1", or (only when that file
// cannot be read) hide.cf with singleNIC "1".
bool same_host_mode() {
    if (access(cvha::SAME_HOSTNAME_CF, R_OK) == 0) {
        auto words = ha_get_value_from_cffile(cvha::SAME_HOSTNAME_CF, std::nullopt);
        return !words.empty() && words.front() == "1";
    }
    auto v = ha_get_value_from_cffile(cvha::HIDE_CF, std::string("singleNIC"));
    return !v.empty() && v.front() == "1";
}

}  // namespace

// Types count from 1 and the table from 0, so type 2 reads entry 1, "mirror". The range test keeps
// 0 and negative types out of the table.
const char* product_type_name(int type) {
    return type >= 1 && type <= 5 ? kProductNames[type - 1] : "unknown";
}

// The result begins "1 two-node cluster, 2 mirror" and has no comma at the end.
std::string product_type_list_line() {
    std::string line;
    for (int t = 1; t <= 5; ++t) {
        if (t > 1) line += ", ";
        line += std::to_string(t) + " " + kProductNames[t - 1];
    }
    return line;
}

// Two passes give the run of equal keys priority over the anchors. With clustername, node a, node
// b and worklink_hb in the list, node c goes after b; with no node yet, it goes right after
// clustername. A first ucast goes just before worklink_hb and so after any mcast lines already
// there. When the anchor is absent, the pair goes to the end.
void com_insert_hacf_pair(std::vector<kv_t>& list, kv_t pair) {
    if (pair.key.empty()) return;
    if (list.empty()) {
        list.push_back(std::move(pair));
        return;
    }
    // After the last pair of the run of pairs with the same key.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].key == pair.key && (i + 1 == list.size() || list[i + 1].key != pair.key)) {
            list.insert(list.begin() + static_cast<long>(i) + 1, std::move(pair));
            return;
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& k = list[i].key;
        if (pair.key == "node" && k == "clustername") {
            list.insert(list.begin() + static_cast<long>(i) + 1, std::move(pair));
            return;
        }
        if ((is_hb_key(pair.key) && k == "worklink_hb") || (pair.key == "lockdisk" && k == "kernel_panic")) {
            list.insert(list.begin() + static_cast<long>(i), std::move(pair));
            return;
        }
    }
    list.push_back(std::move(pair));
}

// The skipped pair is recognised by its address and not by its content, so skip must point into
// this same list; a copy of the pair would be found as a use of itself.
int check_hacf_value_used(const std::vector<kv_t>* list, const std::string& key,
                          const std::optional<std::string>& value, const kv_t* skip) {
    if (list == nullptr || key.empty()) return -1;
    for (const auto& kv : *list) {
        if (&kv == skip || kv.key != key) continue;
        // Without a value, the mere presence of the key is the answer.
        if (!value) return 1;
        if (kv.value == *value) return 1;
        auto words = cf_split_line(kv.value);
        if (!words) continue;
        for (const auto& w : *words)
            if (w == *value) return 1;
    }
    return 2;
}

// The order of the pairs matters, because com_insert_hacf_pair later uses worklink_hb and
// kernel_panic as anchors. Type 2 gives seven pairs, with maximization before kernel_panic; types
// 3 and 5 give nine, with longer times and the two auto pairs; other types give six.
std::vector<kv_t> hacf_default_block(int product_type) {
    const bool remote = product_type == 3 || product_type == 5;
    std::vector<kv_t> block = {
        {"logfile", cvha::HA_LOG},
        {"keepalive", remote ? "3" : "1"},
        {"deadtime", remote ? "100" : "60"},
        {"watchdog", "off"},
        {"worklink_hb", std::string("on ") + get_random_mcast_group(4)},
    };
    if (remote) {
        block.push_back({"auto_failover", "off"});
        block.push_back({"auto_run", "on"});
    }
    if (product_type == 2 || remote) block.push_back({"maximization", "data-security"});
    block.push_back({"kernel_panic", "off"});
    return block;
}

// The name is checked for allowed characters even in same-host mode; only the comparison with the
// remote host name is skipped there.
int check_node_hostname(const std::string& name, const std::string& addresses) {
    if (check_name_chars(name.c_str()) != 0) {
        std::fprintf(stderr, "Node name '%s' is not correct.\n", name.c_str());
        return -1;
    }
    if (same_host_mode()) return 0;
    // Each address (already a checked address) goes in as one quoted word.
    std::string cmd = std::string(cvha::RAVLET_BIN) + " -g \"uname -n\"";
    auto words = cf_split_line(addresses);
    if (words)
        for (const auto& a : *words) cmd += " " + cvha::shell_quote(a);
    std::string out;
    const int status = com_execute_command_on_local(cmd, &out, COM_OUTPUT_MAX, 0, 0);
    if (status == -1) {
        std::fprintf(stderr, "popen(%s) fail: %s.\n", cmd.c_str(), std::strerror(errno));
        return -1;
    }
    // A ravlet that could not reach ravden may still print a line: its
    // status decides first.
    if (status == 200) {
        std::fprintf(stderr, "ravlet fail,please check ravden of host(%s)!\n", addresses.c_str());
        return -1;
    }
    const auto nl = out.find('\n');
    // Only the first line is compared. Without a line end, the search gives npos and substr takes
    // the whole output.
    std::string line = out.substr(0, nl);
    if (line.size() > 1023) line.resize(1023);
    // No output at all fails without a message, while an empty first line goes on to the
    // comparison and is reported as a different name.
    if (nl == std::string::npos && line.empty()) return -1;
    // The match is exact, so a host that reports "n1.local" does not match a node called "n1".
    if (line != name) {
        std::fprintf(stderr, "Node name '%s' and host name '%s(%s)' are different.\n", name.c_str(), line.c_str(),
                     addresses.c_str());
        return -1;
    }
    return 0;
}

// The steps run from the form of the line to the network and then to the known nodes. Addresses
// must answer before the host name is asked for, since that question is sent to these addresses.
int check_node_line(const std::string& text, const std::vector<node_iplist_t>& nodes, std::string* name,
                    std::vector<std::string>* addresses) {
    auto words = cf_split_line(text);
    if (!words) return -1;
    if (words->size() < 2) {
        std::fprintf(stderr, "Parameter numbers isn't enough.\n");
        std::fprintf(stderr, "The first parameter is node name and the second is node IP.\n");
        return -1;
    }
    // Four words are a name and at most three addresses.
    if (words->size() > 4) {
        std::fprintf(stderr, "The max parameter numbers is 4.\n");
        return -1;
    }
    std::string joined;
    for (std::size_t i = 1; i < words->size(); ++i) {
        if (check_ip_answers((*words)[i]) != 0) return -1;
        joined += (*words)[i] + " ";
    }
    const std::string& node = (*words)[0];
    if (check_node_hostname(node, joined) != 0) return -1;
    if (node.size() > HACF_NAME_MAX) {
        std::printf("The max node name length is %zu\n", HACF_NAME_MAX);
        return -1;
    }
    // The loops go on after a clash, so the user sees each repeated name and address in one run.
    bool clash = false;
    for (const auto& n : nodes) {
        if (n.node == node) {
            std::fprintf(stderr, "Node name %s repeated.\n", node.c_str());
            clash = true;
        }
        for (std::size_t i = 1; i < words->size(); ++i) {
            for (const auto& a : n.iplist) {
                if (a == (*words)[i]) {
                    std::fprintf(stderr, "Node IP %s repeated.\n", a.c_str());
                    clash = true;
                }
            }
        }
    }
    if (clash) return 1;
    // The outputs are touched only on success. Addresses are appended, so a caller that reuses a
    // vector keeps its earlier entries.
    if (name != nullptr) *name = node;
    if (addresses != nullptr) addresses->insert(addresses->end(), words->begin() + 1, words->end());
    return 2;
}

// The first maximization line that names a policy decides, and later ones are not read. "service"
// is tested before "data", so a line with both words gives 2. A maximization line with neither
// word is passed over, and the default stays 1.
int read_maximization() {
    cvha::file_ptr fp(std::fopen(cvha::HA_CF, "r"));
    if (!fp) {
        cl_log(LOG_ERR, "Can not open %s", cvha::HA_CF);
        return 1;
    }
    int result = 1;
    std::string line;
    while (cf_read_line(fp.get(), 499, line)) {
        if (line.find("maximization") == std::string::npos) continue;
        if (line.find("service") != std::string::npos) {
            result = 2;
            break;
        }
        if (line.find("data") != std::string::npos) {
            result = 1;
            break;
        }
    }
    return result;
}
