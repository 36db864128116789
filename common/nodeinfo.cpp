// Local node identity, node lists and domains, read from ha.cf and the small
// identity files beside it on every call.
#include "common/nodeinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/c_ptr.h"
#include "common/cf_keys.h"
#include "common/cfreader.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/util.h"

namespace {

constexpr std::size_t kNodeinfoLineMax = 255;  // the line feed must come within these
constexpr const char* kDomainNode = "domain_node";
constexpr const char* kLockdisk = "lockdisk";

std::string cut(std::string s, std::size_t width) {
    if (s.size() > width) s.resize(width);
    return s;
}

bool readable(const char* path) { return access(path, R_OK) == 0; }

bool has_word(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Whether text is exactly the address of a local interface (up or down).
bool is_local_address(const std::string& text) {
    in_addr a4{};
    in6_addr a6{};
    const bool v4 = inet_pton(AF_INET, text.c_str(), &a4) == 1;
    const bool v6 = !v4 && inet_pton(AF_INET6, text.c_str(), &a6) == 1;
    if (!v4 && !v6) return false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* ifa = list; ifa != nullptr && !found; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr) continue;
        if (v4 && ifa->ifa_addr->sa_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
            found = sin->sin_addr.s_addr == a4.s_addr;
        } else if (v6 && ifa->ifa_addr->sa_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
            found = std::memcmp(&sin6->sin6_addr, &a6, sizeof a6) == 0;
        }
    }
    freeifaddrs(list);
    return found;
}

std::string system_node_name() {
    utsname u{};
    if (uname(&u) != 0) return {};
    return u.nodename;
}

// Same-host mode: the first word of same_hostname.cf when that file is
// readable, else the first samehost value of hide.cf.
bool same_host_mode() {
    if (readable(cvha::SAME_HOSTNAME_CF)) {
        const auto words = ha_get_value_from_cffile(cvha::SAME_HOSTNAME_CF, std::nullopt);
        return !words.empty() && words[0] == "1";
    }
    if (readable(cvha::HIDE_CF)) {
        const auto values = ha_get_value_from_cffile(cvha::HIDE_CF, std::string(cvha::HIDE_SAMEHOST));
        return !values.empty() && values[0] == "1";
    }
    return false;
}

// The first line of nodeinfo when it ends with a line feed within its first
// 255 characters and names something.
std::optional<std::string> name_from_nodeinfo() {
    cvha::file_ptr fp(std::fopen(cvha::NODEINFO, "r"));
    if (!fp) return std::nullopt;
    char buf[kNodeinfoLineMax + 1];
    if (std::fgets(buf, sizeof buf, fp.get()) == nullptr) return std::nullopt;
    std::string line(buf);
    if (line.empty() || line.back() != '\n') return std::nullopt;
    line.pop_back();
    if (line.empty()) return std::nullopt;  // an empty name is no answer
    return line;
}

// The first ha.cf node (first word "node" or a leading part of it) whose
// first address is local.
std::optional<std::string> name_from_hacf() {
    if (!readable(cvha::HA_CF)) return std::nullopt;
    cvha::file_ptr fp(std::fopen(cvha::HA_CF, "r"));
    if (!fp) {
        cl_log(LOG_ERR, "open %s error: %s.", cvha::HA_CF, std::strerror(errno));
        return std::nullopt;
    }
    const std::string key = "node";
    std::string line;
    while (cf_read_line(fp.get(), CF_LINE_MAX, line)) {
        const auto words = cf_split_line(line);
        if (!words || words->size() < 2) continue;
        const std::string& first = (*words)[0];
        if (first[0] == '#') continue;
        if (first.size() > key.size() || key.compare(0, first.size(), first) != 0) continue;
        // A line without an address cannot name the local node.
        if (words->size() < 3) continue;
        const std::string address = cut((*words)[2], NODE_ADDR_MAX);
        if (is_local_address(address)) return cut((*words)[1], LOCALNODE_NAME_MAX);
    }
    return std::nullopt;
}

// Opens an ha.cf-style file for the node-list readers, with their messages.
cvha::file_ptr open_node_file(const std::string& path, const char* missing_fmt) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, missing_fmt, path.c_str());
        return nullptr;
    }
    if (!readable(path.c_str())) {
        std::fprintf(stderr, "Can not read file %s.\n", path.c_str());
        return nullptr;
    }
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) std::fprintf(stderr, "Can not open file %s.\n", path.c_str());
    return fp;
}

// Calls fn(words) for each non-comment line of an ha.cf-style file whose
// first word is exactly "node".
template <typename Fn>
void for_each_node_line(FILE* fp, Fn fn) {
    std::string line;
    while (cf_read_line(fp, CF_LONG_LINE_MAX, line)) {
        const auto words = cf_split_line(line);
        if (!words || (*words)[0][0] == '#' || (*words)[0] != "node") continue;
        fn(*words);
    }
}

// The words of a domain value before the word "lockdisk" and after it.
struct DomainWords {
    std::vector<std::string> nodes;
    std::vector<std::string> rest;  // from "lockdisk" on
    bool has_lockdisk = false;
};

DomainWords split_domain(const std::vector<std::string>& words) {
    DomainWords d;
    const auto at = std::find(words.begin(), words.end(), kLockdisk);
    d.nodes.assign(words.begin(), at);
    d.rest.assign(at, words.end());
    d.has_lockdisk = at != words.end();
    return d;
}

// Position of the word "lockdisk" in a domain value (a name merely
// containing it does not count); npos when absent.
std::size_t find_lockdisk_word(const std::string& text) {
    const std::size_t len = std::strlen(kLockdisk);
    for (std::size_t pos = text.find(kLockdisk); pos != std::string::npos;
         pos = text.find(kLockdisk, pos + 1)) {
        const std::size_t end = pos + len;
        const bool starts = pos == 0 || text[pos - 1] == ' ' || text[pos - 1] == '\t';
        const bool ends = end == text.size() || text[end] == ' ' || text[end] == '\t';
        if (starts && ends) return pos;
    }
    return std::string::npos;
}

void report_failed_domain_read() {
    std::fprintf(stderr, "Error: Get %s values failed from ha.cf.\n", kDomainNode);
    cl_log(LOG_ERR, "Get %s values failed from ha.cf.", kDomainNode);
}

}  // namespace

std::string ha_get_localnode() {
    const std::string fallback = cut(system_node_name(), LOCALNODE_NAME_MAX);
    if (!same_host_mode()) return fallback;
    if (auto name = name_from_nodeinfo()) return cut(*name, LOCALNODE_NAME_MAX);
    if (auto name = name_from_hacf()) return *name;
    cl_log(LOG_WARNING, "get localnode from ha.cf fail");
    return fallback;
}

int get_node_name_and_ip_list(const std::string& path, std::vector<node_iplist_t>& out) {
    out.clear();
    cvha::file_ptr fp = open_node_file(path, "File %s does not exist.\n");
    if (!fp) return -1;
    for_each_node_line(fp.get(), [&](const std::vector<std::string>& w) {
        if (w.size() < 3) return;
        node_iplist_t rec;
        rec.node = cut(w[1], NODE_NAME_MAX);
        append_iplist(rec.iplist, 2, w);
        out.push_back(std::move(rec));
    });
    return out.empty() ? -1 : 0;
}

void append_iplist(std::vector<std::string>& list, std::size_t first,
                   const std::vector<std::string>& words) {
    for (std::size_t i = first; i < words.size(); ++i) list.push_back(words[i]);
}

void free_ip_list(std::vector<node_iplist_t>& list) {
    for (auto& rec : list) rec.iplist.clear();
}

int get_node_name_list(const std::string& path, std::vector<std::string>& out) {
    out.clear();
    cvha::file_ptr fp = open_node_file(path, "Can not find file %s.\n");
    if (!fp) return -1;
    for_each_node_line(fp.get(), [&](const std::vector<std::string>& w) {
        if (w.size() >= 2) out.push_back(w[1]);
    });
    return out.empty() ? -1 : 0;
}

int is_domain_node_exist() {
    return ha_get_value_from_cffile(cvha::HA_CF, std::string(kDomainNode)).empty() ? 0 : 1;
}

std::vector<domain_node_t> get_domainnodet_list() {
    std::vector<domain_node_t> out;
    if (is_domain_node_exist() == 0) return out;
    const auto values = get_values_from_cf_by_key(cvha::HA_CF, kDomainNode);
    if (values.empty()) {
        report_failed_domain_read();
        return out;
    }
    for (const std::string& value : values) {
        const auto words = cf_split_line(value);
        if (!words) continue;
        const DomainWords d = split_domain(*words);
        domain_node_t rec;
        rec.nodes = d.nodes;
        // Each word after "lockdisk" lands in the device field; the last stays.
        for (std::size_t i = 1; i < d.rest.size(); ++i) rec.lockdisk = cut(d.rest[i], LOCKDISK_DEV_MAX);
        out.push_back(std::move(rec));
    }
    return out;
}

std::vector<std::string> get_domain_nodes_list() {
    std::vector<std::string> out;
    if (is_domain_node_exist() == 0) return out;
    const auto values = get_values_from_cf_by_key(cvha::HA_CF, kDomainNode);
    if (values.empty()) {
        report_failed_domain_read();
        return out;
    }
    for (const std::string& value : values) {
        // The text before the word "lockdisk" (a name merely containing it
        // does not end the node list).
        std::string text = value;
        const std::size_t at = find_lockdisk_word(text);
        if (at != std::string::npos) text.resize(at);
        remove_crlf(text);
        remove_space(text);
        out.push_back(cut(text, CF_LONG_LINE_MAX));
    }
    return out;
}

std::optional<std::string> get_domain_nodes(const std::string& node) {
    if (node.empty()) return std::nullopt;
    for (const std::string& text : get_domain_nodes_list()) {
        const auto words = cf_split_line(text);
        if (words && has_word(*words, node)) return text;
    }
    return std::nullopt;
}

std::vector<std::string> get_local_and_domain_first_node_list() {
    std::vector<std::string> out;
    const std::string local = ha_get_localnode();
    const auto own = get_domain_nodes(local);
    if (!own) return out;
    const auto own_words = cf_split_line(*own).value_or(std::vector<std::string>{});
    out.push_back(local);
    for (const std::string& text : get_domain_nodes_list()) {
        const auto words = cf_split_line(text);
        if (!words) continue;
        // A domain whose first node is in the local domain is the local domain.
        if (!has_word(own_words, (*words)[0])) out.push_back((*words)[0]);
    }
    return out;
}

int check_qdisk_in_domain(const std::string& path) {
    for (const std::string& value : get_values_from_cf_by_key(path, kDomainNode)) {
        if (find_lockdisk_word(value) != std::string::npos) return 1;
    }
    const auto lines = read_file_line_by_key(path, kLockdisk);
    for (const std::string& line : lines) {
        const auto words = cf_split_line(line);
        if (words && words->size() >= 2) return 0;
    }
    return -1;
}

int read_qdisk_from_hacf(const std::string& path, std::string& device,
                         const std::optional<std::string>& node, std::vector<std::string>* nodes) {
    const std::string name = node ? *node : ha_get_localnode();
    bool domain_disks = false;
    for (const std::string& value : get_values_from_cf_by_key(path, kDomainNode)) {
        const std::size_t at = find_lockdisk_word(value);
        if (at == std::string::npos) continue;
        domain_disks = true;
        // The node must be one of the domain's names, not a part of one
        // (n1 is no member of "n10 n11").
        const auto members = cf_split_line(value.substr(0, at));
        if (!members || !has_word(*members, name)) continue;
        const std::string from_lockdisk = value.substr(at);
        const auto rest = cf_split_line(from_lockdisk);
        if (!rest) {
            std::fprintf(stderr, "shell parse argv %s failed.\n", from_lockdisk.c_str());
            return -1;
        }
        if (rest->size() < 2) return -1;
        device = cut((*rest)[1], LOCKDISK_DEV_MAX);
        if (nodes != nullptr) nodes->insert(nodes->end(), members->begin(), members->end());
        return 0;
    }
    if (domain_disks) return -1;

    std::optional<std::string> plain;
    for (const std::string& line : read_file_line_by_key(path, kLockdisk)) {
        const auto words = cf_split_line(line);
        if (words && words->size() >= 2) {
            plain = (*words)[1];
            break;
        }
    }
    if (!plain) return -1;
    device = cut(*plain, LOCKDISK_DEV_MAX);
    if (nodes != nullptr) {
        std::vector<std::string> all;
        (void)get_node_name_list(path, all);  // no node line: no names to add
        nodes->insert(nodes->end(), all.begin(), all.end());
    }
    return 0;
}
