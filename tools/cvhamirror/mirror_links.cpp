// Link marks of the mirror resource files: adding and switching replication
// links, opening a node's host block in a domain setup, and the hosts of a
// resource by domain. Each edit is made on the local file (saved first,
// written whole) and repeated with -single on the other nodes.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/drbd_conf.h"
#include "admin/drbd_edit.h"
#include "admin/kvfile.h"
#include "admin/mirror_ctl.h"
#include "admin/node_check.h"
#include "admin/remote_exec.h"
#include "common/drbd_res.h"
#include "common/drbd_state.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/nodeinfo.h"
#include "common/shellword.h"
#include "common/util.h"
#include "tools/cvhamirror/mirror_links.h"
#include "tools/cvhamirror/mirror_tool.h"

namespace {

// Keeps the state of a host or link in the marks ahead of its text: no mark is active, a single
// "#" is disabled with its host block, and "#@" is a parked link. Adding, switching and opening
// read the whole file into memory, change marks there and write at the end, so an early return
// leaves the file untouched. Adding a link also makes it the active one of its host, while
// switching picks one position and applies it to the host blocks. The running resource is adjusted
// only by switching and opening, and only with -force.
std::string res_path(const std::string& name) { return "/etc/drbd.d/" + name + ".res"; }

std::size_t first_nonblank(const std::string& line) { return line.find_first_not_of(" \t"); }

// Plain substring test, so text behind a "#" or "#@" mark matches too.
bool has(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

// Saves the file to ".res.bak" and writes the lines whole; the saved copy
// goes back when the write fails.
int save_and_write(const std::string& name, const std::vector<std::string>& lines) {
    const std::string path = res_path(name);
    const std::string bak = path + ".bak";
    // Without a saved copy there would be nothing to put back, so a failed copy ends the edit
    // before the resource file is touched.
    if (copy_file(path, bak) != 0) return -1;
    if (const int rc = write_lines_to_file(path, lines, 0644); rc != 0) {
        (void)copy_file(bak, path);
        return rc;
    }
    return 0;
}

// An option that is off becomes an empty string, which leaves just an extra blank in the remote
// command.
std::string opt(bool on, const char* word) { return on ? word : ""; }

}  // namespace

// Marks are overwritten with blanks rather than removed, so the text keeps its column. With keep,
// "  #@address" becomes "   #address": the "#" moves to the last mark position, directly ahead of
// the text.
void mirror_link_uncomment(std::string& line, bool keep) {
    const std::size_t p = first_nonblank(line);
    if (p == std::string::npos || line[p] != '#') return;
    line[p] = ' ';
    std::size_t last = p;
    if (p + 1 < line.size() && line[p + 1] == '@') {
        line[p + 1] = ' ';
        last = p + 1;
    }
    if (keep) line[last] = '#';
}

// The mark goes into the two blanks ahead of the text, so "    address" becomes "  #@address". A
// line with fewer than two leading blanks has no room and stays unchanged; mirror_link_park deals
// with that case.
void mirror_link_comment(std::string& line) {
    if (has(line, "#@")) return;
    const std::size_t p = first_nonblank(line);
    if (p == std::string::npos || p < 2) return;
    // A disabled line already uses one column for its "#", so only one more blank is needed: "
    // #address" becomes "  #@address".
    if (line[p] == '#') {
        line[p - 1] = '#';
        line[p] = '@';
    } else {
        line[p - 2] = '#';
        line[p - 1] = '@';
    }
}

// With two or more leading blanks the line is marked in place by mirror_link_comment. Otherwise it
// is rebuilt with the mark and the text in the columns link_line uses: the text starts at column
// 16, or at 24 with the proxy.
void mirror_link_park(std::string& line, bool proxy) {
    if (has(line, "#@")) return;
    const std::size_t p = first_nonblank(line);
    if (p != std::string::npos && p >= 2) {
        mirror_link_comment(line);
        return;
    }
    std::string text = line;
    remove_crlf(text);
    remove_space(text);
    line = std::string(proxy ? 22 : 14, ' ') + "#@" + text + "\n";
}

// Parked and disabled links count as link lines as well, which keeps a link's position within its
// block the same whichever link is active.
bool mirror_is_link_line(const std::string& line, bool proxy) { return has(line, proxy ? "outside" : "address"); }

// Takes the last word ahead of the final semicolon, so the keyword, an "ipv6" word and any mark
// before them do not matter. "address ipv6 [fd00::1]:7788;" gives fd00::1 and 7788. Nothing is
// returned for an unclosed bracket, or for an unbracketed word without a colon.
std::optional<std::string> mirror_link_address(const std::string& line, int* port) {
    std::string text = line;
    remove_crlf(text);
    const auto semi = text.rfind(';');
    if (semi != std::string::npos) text.erase(semi);
    remove_space(text);
    const auto sp = text.find_last_of(" \t");
    const std::string word = sp == std::string::npos ? text : text.substr(sp + 1);
    std::string addr;
    std::string port_text;
    if (!word.empty() && word[0] == '[') {
        const auto close = word.find(']');
        if (close == std::string::npos) return std::nullopt;
        addr = word.substr(1, close - 1);
        if (close + 1 < word.size() && word[close + 1] == ':') port_text = word.substr(close + 2);
    } else {
        // The last colon separates the port, as an unbracketed address may hold colons of its own.
        const auto colon = word.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        addr = word.substr(0, colon);
        port_text = word.substr(colon + 1);
    }
    // The limit of five digits keeps std::stoi within range. A port that is not numeric or is too
    // long is reported as 0, which mirror_add_link takes as no port known.
    if (port != nullptr) *port = ha_is_digit_string(port_text) == 0 && port_text.size() <= 5 ? std::stoi(port_text) : 0;
    return addr;
}

namespace {

// The host block of host: [begin, end) over the lines, begin at its on-line.
bool host_block(const std::vector<std::string>& lines, const std::string& host, std::size_t* begin, std::size_t* end) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto h = _check_drbd_on_node_line(lines[i]);
        if (!h || *h != host) continue;
        // The block ends at the next on-line, not at its closing brace, so the last block also
        // covers the closing lines of the resource. Only the first block of the host is found.
        std::size_t j = i + 1;
        while (j < lines.size() && !_check_drbd_on_node_line(lines[j])) ++j;
        *begin = i;
        *end = j;
        return true;
    }
    return false;
}

// Keeps the first DRBD_MAX_ADDRESSES link lines of the host and drops the later ones, so position
// decides which links survive.
void prune_links(std::vector<std::string>& lines, const std::string& host, bool proxy) {
    std::size_t b = 0;
    std::size_t e = 0;
    if (!host_block(lines, host, &b, &e)) return;
    int seen = 0;
    for (std::size_t i = b + 1; i < e;) {
        // The count goes up only for link lines because the test on the left comes first. After an
        // erase the next line has moved into index i, so i must not advance and the block end
        // moves back by one.
        if (mirror_is_link_line(lines[i], proxy) && ++seen > DRBD_MAX_ADDRESSES) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            --e;
            continue;
        }
        ++i;
    }
}

// Mark and indent together have the same width in both forms: 14 blanks and "#@" or 16 blanks, and
// with the proxy 22 and "#@" or 24. The text therefore stays in its column when the mark is
// changed later.
std::string link_line(const std::string& ip, int port, bool proxy, bool disabled) {
    char family = 4;
    (void)read_iptype_by_ipaddr(ip, family, 0);
    // IPv6 needs the family word and brackets, or its own colons could not be told from the one
    // ahead of the port.
    const std::string target = family == 6 ? "ipv6 [" + ip + "]:" + std::to_string(port) : ip + ":" + std::to_string(port);
    const char* key = proxy ? "outside " : "address ";
    if (proxy) return std::string(16, ' ') + (disabled ? std::string(6, ' ') + "#@" : std::string(8, ' ')) + key + target + ";\n";
    return (disabled ? std::string(14, ' ') + "#@" : std::string(16, ' ')) + key + target + ";\n";
}

}  // namespace

// Puts the new link first in the host's block, makes it active and parks the host's other links.
// The links of the other hosts keep their marks.
int mirror_add_link(const mirror_cmd& c) {
    if (!c.has_res || !c.has_node || !c.has_ip) return -1;
    const std::string name = mirror_resolve(c.res);
    if (name.empty()) return -1;
    std::string port_opt;
    if (c.has_port) {
        // Checked before the file is read, so that the later std::stoi gets digits only and cannot
        // overflow.
        if (ha_is_digit_string(c.port) != 0 || c.port.size() > 5) {
            std::fprintf(stderr, "Error: port '%s' is not a digit string.\n", c.port.c_str());
            return -1;
        }
        port_opt = "-port " + cvha::shell_quote(c.port);
    }
    // The node must belong to the resource and own the address before anything is edited.
    if (check_node_on_drbd_res(name, c.node) != 0 || check_node_has_ip(c.node, c.ip) != 0) return -1;
    const std::string path = res_path(name);
    std::vector<std::string> lines;
    if (read_file_line(path, lines, true) != 0) {
        std::printf("read file %s error.\n", path.c_str());
        return -1;
    }
    const bool proxy = is_drbd_config_proxy(std::nullopt, name, &lines) == 1;
    prune_links(lines, c.node, proxy);
    // Removes the address wherever it appears, in any host block and with either keyword, so
    // adding an existing link moves it to the front instead of duplicating it.
    std::erase_if(lines, [&](const std::string& l) {
        if (!has(l, "address") && !has(l, "outside")) return false;
        const auto a = mirror_link_address(l, nullptr);
        return a && *a == c.ip;
    });
    std::size_t b = 0;
    std::size_t e = 0;
    // The block is looked up after the erasing, since removed lines shift the indexes.
    if (!host_block(lines, c.node, &b, &e)) return -1;
    // A "#" on the on-line means the whole host block is disabled, and the new link must then
    // carry a mark too, or it would be active inside a disabled block.
    const bool disabled = has(lines[b], "#");
    std::size_t at = e;
    int port = 0;
    // The first link line gives both the place to insert and the port to reuse, whether or not
    // that link is active.
    for (std::size_t i = b + 1; i < e; ++i) {
        if (mirror_is_link_line(lines[i], proxy)) {
            at = i;
            (void)mirror_link_address(lines[i], &port);
            break;
        }
    }
    if (at == e) {  // no link line yet: after the anchor of the file's kind
        for (std::size_t i = b + 1; i < e; ++i) {
            if (has(lines[i], proxy ? "inside" : "meta-disk")) {
                at = i + 1;
                // The port of the inside line is taken over here; the meta-disk anchor has no port
                // to offer.
                if (proxy) (void)mirror_link_address(lines[i], &port);
                break;
            }
        }
        if (at == e) return -1;
    }
    // An explicit -port wins over the port found in the file. A result of 0, even from "-port 0",
    // falls back to 7788.
    if (c.has_port) port = std::stoi(c.port);
    if (port <= 0) port = 7788;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), link_line(c.ip, port, proxy, disabled));
    // A block that was already full now has one link too many. The new line stands at the front,
    // so the last one is dropped.
    prune_links(lines, c.node, proxy);
    // Both the insert and the pruning can move the end of the block, so the range must be found
    // again before the marks are set.
    if (!host_block(lines, c.node, &b, &e)) return -1;
    for (std::size_t i = b + 1; i < e; ++i) {
        if (!mirror_is_link_line(lines[i], proxy)) continue;
        const auto a = mirror_link_address(lines[i], nullptr);
        if (a && *a == c.ip) {
            mirror_link_uncomment(lines[i], disabled);
        } else {
            mirror_link_park(lines[i], proxy);
        }
    }
    if (const int rc = save_and_write(name, lines); rc != 0) return rc;
    // The remote command carries -single, so the receiving nodes edit their own file and do not
    // send the command on again. Its result does not change the return value.
    if (!c.single) {
        (void)com_execute_command_on_remote("cvhamirror -add-link " + cvha::shell_quote(name) + " -node " +
                                                cvha::shell_quote(c.node) + " -ip " + cvha::shell_quote(c.ip) + " " +
                                                port_opt + " -single",
                                            nullptr, "", nullptr, 0, 1);
    }
    return 0;
}

int mirror_switch_link(const mirror_cmd& c) {
    const std::string name = mirror_resolve(c.res);
    if (name.empty()) return -1;
    // k is the position of a link within a host block, not an address; -1 means not chosen yet.
    int k = -1;
    if (c.has_ip) {
        drbd_res_t rec;
        if (read_drbd_res(name, rec, 1) != 0) {
            std::fprintf(stderr, "Get mirror %s information failed.\n", name.c_str());
            std::fprintf(stderr, "Mirror %s IP %s does not exist\n", name.c_str(), c.ip.c_str());
            return -1;
        }
        // The address may belong to any host of the resource. If it is the second address of one
        // host, k is 1 and the second link line of the other blocks is activated with it.
        for (const auto& h : rec.nodes) {
            for (std::size_t i = 0; i < h.addresses.size() && k < 0; ++i) {
                if (h.addresses[i] == c.ip) k = static_cast<int>(i);
            }
            if (k >= 0) break;
        }
        if (k < 0) {
            std::fprintf(stderr, "Mirror %s IP %s does not exist\n", name.c_str(), c.ip.c_str());
            return -1;
        }
    }
    std::vector<std::string> hosts;
    if (_read_drbd_node(name, hosts, false) != 0) {
        std::fprintf(stderr, "Cannot get node from mirror %s\n", name.c_str());
        return -1;
    }
    std::vector<std::string> local_ips;
    (void)get_drbd_res_ip(name, local_ips, nullptr, com_local_node, true);
    std::string remote;
    // The first host other than the local one serves as the peer. It is required even when -ip has
    // already fixed the position.
    for (const auto& h : hosts) {
        if (h != com_local_node) {
            remote = h;
            break;
        }
    }
    if (remote.empty()) {
        std::fprintf(stderr, "Get remote node failed from mirror %s\n", name.c_str());
        return -1;
    }
    std::vector<std::string> lines;
    if (read_file_line(res_path(name), lines, true) != 0) return -1;
    std::vector<std::string> remote_ips;
    (void)get_drbd_res_ip(name, remote_ips, nullptr, remote, true);
    if (k < 0) {
        // Addresses of the same index form a link, so the search stops at the shorter list. The
        // first pair in which both ends answer a ping wins: if pair 0 fails and pair 1 answers, k
        // becomes 1.
        for (std::size_t i = 0; i < remote_ips.size() && i < local_ips.size(); ++i) {
            if (ping_host(remote_ips[i]) == 0 && ping_host(local_ips[i]) == 0) {
                k = static_cast<int>(i);
                break;
            }
        }
        if (k < 0) {
            std::fprintf(stderr, "All links of mirror %s cannot ping.\n", name.c_str());
            cl_log(LOG_WARNING, "All links of mirror %s cannot ping.", name.c_str());
            return -1;
        }
    }
    // The link kind follows the file: after a switch to sync a type 3 or 5
    // file has address lines only.
    const bool proxy = is_drbd_config_proxy(std::nullopt, name, &lines) == 1;
    bool in_block = false;
    bool disabled = false;
    int pos = 0;
    for (auto& l : lines) {
        // Each on-line restarts the count, so k is applied separately in every host block, and a
        // disabled block keeps one "#" on its chosen link. Link lines ahead of the first on-line
        // are left alone.
        if (_check_drbd_on_node_line(l)) {
            in_block = true;
            disabled = has(l, "#");
            pos = 0;
            continue;
        }
        if (!in_block || !mirror_is_link_line(l, proxy)) continue;
        if (pos == k) {
            mirror_link_uncomment(l, disabled);
        } else {
            mirror_link_park(l, proxy);
        }
        // Counts parked links too; counting active ones only would make positions depend on the
        // previous switch.
        ++pos;
    }
    if (const int rc = save_and_write(name, lines); rc != 0) return rc;
    // Without -force only the file changes. With it, a running resource is adjusted to the new
    // file, and the proxy is restarted on product types 3 and 5.
    if (c.force && check_drbd_res_running(name) == 0) {
        (void)com_execute_command_on_cluster("drbdadm adjust " + cvha::shell_quote(name), nullptr, com_local_node,
                                             nullptr, 0, 0, 1);
        if (com_product_type == 3 || com_product_type == 5) (void)restart_drbd_proxy(com_local_node, 0);
    }
    if (!c.single) {
        // With -ip the same address is sent to the other nodes. Without it no position is passed
        // on, so each of them makes its own ping test.
        const std::string cmd = c.has_ip ? "cvhamirror -switch-link " + cvha::shell_quote(name) + " -ip " +
                                               cvha::shell_quote(c.ip) + " " + opt(c.force, "-force") + " -single " +
                                               opt(c.nonlog, "-nonlog")
                                         : "cvhamirror -switch-link " + cvha::shell_quote(name) + " " +
                                               opt(c.force, "-force") + " -single " + opt(c.nonlog, "-nonlog");
        (void)com_execute_command_on_remote(cmd, nullptr, "", nullptr, 0, 1);
    }
    return 0;
}

namespace {

// Compares whole list entries, so "node1" is not found in a list that holds just "node10". A text
// that cannot be split counts as no match.
bool word_of(const std::string& text, const std::string& word) {
    std::vector<std::string> words;
    if (ha_conver_value_to_list(text, words) != 0) return false;
    for (const auto& w : words) {
        if (w == word) return true;
    }
    return false;
}

// Enables the block of node and disables the blocks of the other nodes in its domain; hosts of
// other domains keep their state.
int open_one(const std::string& mirror, const std::string& node, const mirror_cmd& c) {
    const auto domain = get_domain_nodes(node);
    if (!domain) {
        cl_log(LOG_WARNING, "Node %s is not in domain", node.c_str());
        // A node without a domain is no error, so the loop in mirror_open_node goes on to the next
        // node.
        return 0;
    }
    const std::string name = mirror_resolve(mirror);
    if (name.empty() || check_node_on_drbd_res(name, node) != 0) return -1;
    std::vector<std::string> lines;
    if (read_file_line(res_path(name), lines, true) != 0) return -1;
    int mode = 0;
    for (auto& l : lines) {
        if (const auto host = _check_drbd_on_node_line(l)) {
            // 1 is the block of node itself, 2 another host of the same domain, 0 a host outside
            // it. The value holds until the next on-line, and the on-line itself is marked by it
            // too.
            mode = word_of(*domain, *host) ? (*host == node ? 1 : 2) : 0;
        }
        const std::size_t p = first_nonblank(l);
        if (p == std::string::npos) continue;
        // Only a single "#" is removed. A "#@" line is a parked link and must stay parked when its
        // host is opened.
        if (mode == 1 && l[p] == '#' && (p + 1 >= l.size() || l[p + 1] != '@')) {
            // Overwriting keeps the column, so the block can be disabled and opened repeatedly
            // without its lines drifting.
            l[p] = ' ';
        } else if (mode == 2 && l[p] != '#' && p >= 1) {
            l[p - 1] = '#';
        }
    }
    if (const int rc = save_and_write(name, lines); rc != 0) return rc;
    if (c.force && check_drbd_res_running(name) == 0) {
        (void)com_execute_command_on_cluster("drbdadm adjust " + cvha::shell_quote(name), nullptr, com_local_node,
                                             nullptr, 0, 0, 1);
        sleep(1);
        if (com_product_type == 3 || com_product_type == 5) {
            (void)restart_drbd_proxy(com_local_node, 0);
            sleep(1);
        }
    }
    if (!c.single) {
        // When the remote service does not run, the local edit stands and the call still succeeds;
        // the log is the only trace.
        if (check_ravden_on_nodes(nullptr, "", 0) != 0) {
            cl_log(LOG_WARNING, "remote ravden not running, cannot open '%s' on remote node.", node.c_str());
        } else {
            (void)com_execute_command_on_remote("cvhamirror -open-node " + cvha::shell_quote(name) + " -node " +
                                                    cvha::shell_quote(node) + " " + opt(c.force, "-force") +
                                                    " -single " + opt(c.nonlog, "-nonlog"),
                                                nullptr, "", nullptr, 0, 1);
        }
    }
    return 0;
}

}  // namespace

// Does nothing, successfully, unless the product type is 5. With -node one node is opened;
// otherwise the listed domain nodes are opened in turn until one fails.
int mirror_open_node(const mirror_cmd& c) {
    if (com_product_type != 5) return 0;
    if (c.has_node) {
        const std::string name = mirror_resolve(c.res);
        if (name.empty() || check_node_on_drbd_res(name, c.node) != 0) return -1;
        return open_one(c.res, c.node, c);
    }
    // An empty domain list means there is nothing to open and counts as success, while an empty
    // node list after this point is an error.
    if (get_domain_nodes_list().empty()) return 0;
    const auto nodes = get_local_and_domain_first_node_list();
    if (nodes.empty()) return -1;
    for (const auto& n : nodes) {
        if (const int rc = open_one(c.res, n, c); rc != 0) return rc;
    }
    return 0;
}

// Prints one host per line. Location 1 selects hosts in the local node's domain, 2 those outside
// it and 3 both; with 0 nothing is printed.
int mirror_get_valid_node(const mirror_cmd& c) {
    const std::string name = mirror_resolve(c.res);
    if (name.empty()) return -1;
    std::vector<std::string> hosts;
    if (_read_drbd_node(name, hosts, true) != 0) {
        std::fprintf(stderr, "get node from mirror %s failed.\n", name.c_str());
        cl_log(LOG_ERR, "get node from mirror %s failed", name.c_str());
        return -1;
    }
    const auto domain = get_domain_nodes(com_local_node);
    if (!domain) {
        cl_log(LOG_WARNING, "get %s domain_node failed", com_local_node.c_str());
        // Without a domain, local and remote hosts cannot be told apart, so nothing is printed,
        // yet the call succeeds.
        return 0;
    }
    for (const auto& h : hosts) {
        const bool local = word_of(*domain, h);
        if ((local && (c.location == 1 || c.location == 3)) || (!local && (c.location == 2 || c.location == 3))) {
            std::printf("%s\n", h.c_str());
        }
    }
    return 0;
}
