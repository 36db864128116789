// NIC inventory: gathering the nodes' mac_local.cf files into mac_global.cf
// and the lookups in it. The global file is replaced whole, so a reader
// never sees a half-merged file.
#include "admin/macinfo.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "admin/com_init.h"
#include "admin/kvfile.h"
#include "admin/remote_exec.h"
#include "common/c_ptr.h"
#include "common/cfreader.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/ravlet_file.h"

namespace {

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The whole content of a file; false when it cannot be opened or read.
bool read_whole(const std::string& path, std::string& out) {
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        std::fprintf(stderr, "Open file %s fail.\n", path.c_str());
        return false;
    }
    char buf[4096];
    std::size_t n;
    // On a read error out keeps the bytes read so far, so callers must go by the result and not by
    // the content.
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, fp.get())) > 0) out.append(buf, n);
    // fread returns 0 both at the end and on an error; ferror tells the two apart, and an empty
    // file is a success.
    return std::ferror(fp.get()) == 0;
}

// Splits at runs of spaces and tabs. No empty word is stored, which is what lets the reader below
// look at words[0][0] once it has checked the count.
std::vector<std::string> blank_words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// Merges this node's list with the other nodes' into the global file.
bool merge_mac_files(const std::vector<node_iplist_t>& nodes) {
    std::string merged;
    if (!read_whole(cvha::MAC_LOCAL_CF, merged)) return false;
    // A list whose last line lacks its newline would otherwise run into the next node's first
    // line.
    if (!merged.empty() && merged.back() != '\n') merged += '\n';
    bool fetched = false;
    for (const auto& n : nodes) {
        if (n.node == com_local_node) continue;
        // The same temporary name serves each node in turn, so the last copy goes first; a fetch
        // that leaves no file then cannot pass off one node's lines as another's.
        std::remove(cvha::MAC_TMP_CF);
        // A node whose file cannot be fetched is skipped, and its lines are left out of the new
        // global file.
        if (get_file_from_node(cvha::MAC_LOCAL_CF, cvha::MAC_TMP_CF, n.node, &nodes) != 0) continue;
        std::string part;
        if (!read_whole(cvha::MAC_TMP_CF, part)) continue;
        if (!part.empty() && part.back() != '\n') part += '\n';
        merged += part;
        fetched = true;
    }
    std::remove(cvha::MAC_TMP_CF);
    // This node's list is kept even when no other node's could be fetched.
    if (write_lines_to_file(cvha::MAC_GLOBAL_CF, {merged}, 0644) != 0) {
        std::fprintf(stderr, "Write file %s fail.\n", cvha::MAC_GLOBAL_CF);
        return false;
    }
    // Without at least one other node's list the file stays local: it is not sent out, and the
    // caller reports -1 although it was written.
    if (!fetched) return false;
    for (const auto& n : nodes) {
        if (n.node == com_local_node) continue;
        if (send_file_to_node(cvha::MAC_GLOBAL_CF, cvha::MAC_GLOBAL_CF, n.node, &nodes) != 0) {
            std::fprintf(stderr, "Can not synchronize file %s to remote node %s.\n", cvha::MAC_GLOBAL_CF,
                         n.node.c_str());
        }
    }
    return true;
}

}  // namespace

int com_gather_mac_info(const std::string& path, const std::vector<node_iplist_t>* nodes) {
    if (nodes == nullptr && path.empty()) return -1;
    std::vector<node_iplist_t> storage;
    if (nodes == nullptr) {
        if (get_node_name_and_ip_list(path, storage) != 0) {
            std::printf("Cannot get NODE INFO from %s\nPlease re-run cluster-init to initialize Cluster "
                        "Configuration.\n",
                        path.c_str());
            return -1;
        }
        nodes = &storage;
    }
    // Must be set before merge_mac_files, which leaves this node out of fetching and sending by
    // comparing with it.
    if (com_local_node.empty()) com_local_node = ha_get_localnode().substr(0, COM_LOCAL_NODE_MAX);
    const std::string cmd = std::string(cvha::LIB_DIR) + "/hwaddrq";
    // hwaddrq writes the mac_local.cf files that the merge reads, so it runs first, and a failure
    // ends the call before the old global file is touched.
    if (com_execute_command_on_cluster(cmd, nodes, "", nullptr, 0, 0, 1) != 0) {
        cl_log(LOG_ERR, "execute command '%s' on all node error", cmd.c_str());
        return -1;
    }
    if (!merge_mac_files(*nodes)) {
        cl_log(LOG_ERR, "create global mac file error");
        return -1;
    }
    return 0;
}

int com_get_nic_info_from_macfile(const std::string& path, const std::string& node,
                                  std::vector<nic_info_t>& records, const std::string& except_node) {
    if (path.empty()) return -1;
    records.clear();
    // The gathering writes mac_global.cf, whatever path says, so another missing path still fails
    // at the fopen below.
    if (!file_exists(path) && com_gather_mac_info(cvha::HA_CF, nullptr) != 0) {
        std::fprintf(stderr, "Error: File %s does not exist.\n", path.c_str());
        return -1;
    }
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        std::fprintf(stderr, "%s: fopen file %s fail.\n", "com_get_nic_info_from_macfile", path.c_str());
        return -1;
    }
    std::string line;
    while (cf_read_line(fp.get(), MAC_LINE_MAX, line)) {
        auto words = blank_words(line);
        // Node, NIC and hardware address are required; shorter lines and lines starting with '#'
        // are skipped.
        if (words.size() < 3 || words[0][0] == '#') continue;
        if (!node.empty() && words[0] != node) continue;
        if (!except_node.empty() && words[0] == except_node) continue;
        nic_info_t rec;
        rec.name = words[1].substr(0, NIC_NAME_MAX);
        rec.hwaddr = words[2].substr(0, NIC_HWADDR_MAX);
        // Words from the fourth on are addresses: a line of five words gives two, one of three
        // gives an empty list.
        rec.ipaddrs.assign(words.begin() + 3, words.end());
        records.push_back(std::move(rec));
    }
    return 0;
}

int com_get_if_ipaddr_by_name(const std::string& nic, const std::string& node, std::string* ipv4,
                              std::string* ipv6) {
    if (nic.empty() || node.empty() || (ipv4 == nullptr && ipv6 == nullptr)) return -1;
    std::vector<nic_info_t> records;
    if (com_get_nic_info_from_macfile(cvha::MAC_GLOBAL_CF, node, records, "") != 0) {
        std::fprintf(stderr, "%s: Get NIC info list from mac flie error.\n", "com_get_if_ipaddr_by_name");
        return -1;
    }
    bool found = false;
    for (const auto& r : records) {
        if (r.name != nic) continue;
        // Either wanted family is enough: a NIC with IPv6 alone still gives 0 when both are asked,
        // so 0 does not say that both strings were filled.
        if (ipv4 != nullptr && get_first_ipaddr(r.ipaddrs, *ipv4, 4) == 0) found = true;
        if (ipv6 != nullptr && get_first_ipaddr(r.ipaddrs, *ipv6, 6) == 0) found = true;
        // The first record with the name decides; a later line for the same NIC is not consulted.
        break;
    }
    if (!found) {
        std::fprintf(stderr, "Warning: NIC '%s' does not exist or hasn't configured IP address on %s.\n",
                     nic.c_str(), node.c_str());
        return -1;
    }
    return 0;
}
