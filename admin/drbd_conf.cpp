// Mirror resource files and the block/key scanner of the mirror
// configuration. Every file is built in memory and replaced whole, so a
// failed write never leaves a half-written or empty file behind.
#include "admin/drbd_conf.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "admin/com_init.h"
#include "admin/hacf.h"
#include "admin/kvfile.h"
#include "admin/remote_exec.h"
#include "admin/validate.h"
#include "common/c_ptr.h"
#include "common/drbd_res.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/ravlet_file.h"
#include "common/replace_file.h"
#include "common/util.h"

namespace {

// Bound on a whole resource text; add_line reports false once the text has grown past it.
constexpr std::size_t kTextMax = 640 * 1024;
// Longest line add_line accepts, counting its line end.
constexpr std::size_t kLineMax = 511;
constexpr const char* kI = "        ";
constexpr const char* kII = "                ";
// Prefix of a parked address: the "#" makes the line a comment in the configuration, while "#@"
// lets readers that ask for parked entries still find it. kOutsidePark does the same for the
// outside lines of a proxy block.
constexpr const char* kAddrPark = "              #@";
constexpr const char* kOutsidePark = "      #@";

// Appends one formatted line; false when it passes the line bound.
template <typename... Args>
bool add_line(std::string& text, const char* fmt, Args... args) {
    // snprintf returns the length the full line needs, even when it does not fit, so an overlong
    // line is detected and refused here instead of being written cut off.
    char buf[kLineMax + 2];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n < 0 || static_cast<std::size_t>(n) > kLineMax) return false;
    text.append(buf, static_cast<std::size_t>(n));
    // The line is already appended when the total bound is checked, so after false the text must
    // be thrown away, as build_drbd_resource_text does.
    return text.size() <= kTextMax;
}

// An address whose family cannot be read takes the caller's fallback: the family of the host
// before in one use, plain IPv4 in the others.
bool is_v6(const std::string& addr, bool previous) {
    char family = 0;
    if (read_iptype_by_ipaddr(addr, family, 0) != 0) return previous;
    return family == 6;
}

std::string res_file(const std::string& res) {
    return std::string(cvha::DRBD_CONF_DIR) + "/" + res + ".res";
}

std::string trimmed(std::string s) {
    remove_crlf(s);
    remove_space(s);
    return s;
}

bool is_comment(const std::string& line) {
    const auto pos = line.find_first_not_of(" \t");
    return pos != std::string::npos && line[pos] == '#';
}

// The file as lines, each with its line end when it had one.
bool read_lines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // getline reaches the end of the file only on a last line without a line end. Adding the
        // newline just in the other cases lets set_drbd_conf_value join the lines back into the
        // same bytes.
        if (!in.eof()) line.push_back('\n');
        lines.push_back(line);
    }
    return !in.bad();
}

// Finds the block header wanted from pos on: the index after it, or npos.
std::size_t find_header(const std::vector<std::string>& lines, std::size_t pos,
                        const std::string& wanted) {
    // Nesting depth is not tracked: a header matches wherever it stands after pos. That is how a
    // block inside the resource block, such as "proxy", can be looked up as a section by itself.
    for (; pos < lines.size(); ++pos) {
        if (is_comment(lines[pos])) continue;
        std::string t = trimmed(lines[pos]);
        // A header counts only when its "{" ends the same line. "    net {" is trimmed to "net {",
        // loses the brace and then the blank, and is compared as "net".
        if (t.empty() || t.back() != '{') continue;
        t.pop_back();
        remove_space(t);
        if (t == wanted) return pos + 1;
    }
    return std::string::npos;
}

// Result of find_key, with three outcomes: the key was found (index is its line), the block ended
// first (closed is set, index is the "}" line), or the lines ran out (index stays npos).
// set_drbd_conf_value relies on index to know where to edit.
struct key_hit {
    std::size_t index = std::string::npos;  // the key line, or the closing "}" line
    bool found = false;
    bool closed = false;  // the block's "}" was reached
    std::string value;
};

key_hit find_key(const std::vector<std::string>& lines, std::size_t pos, const std::string& key) {
    key_hit hit;
    for (; pos < lines.size(); ++pos) {
        if (is_comment(lines[pos])) continue;
        const std::string t = trimmed(lines[pos]);
        // The first line holding just "}" ends the search, so the key has to come before any
        // nested block closes.
        if (t == "}") {
            hit.index = pos;
            hit.closed = true;
            return hit;
        }
        // The rest of the line after the key is the value, less one closing ";" and the outer
        // blanks. With key "fencing", the line "fencing resource-only;" gives "resource-only"; a
        // bare "fencing;" gives an empty value with found set.
        if (t.compare(0, key.size(), key) == 0) {
            std::string v = t.substr(key.size());
            if (!v.empty() && v.back() == ';') v.pop_back();
            remove_space(v);
            hit.index = pos;
            hit.found = true;
            hit.value = v;
            return hit;
        }
    }
    return hit;
}

// Section and, when two-level, sub-section: the position after the header.
std::size_t find_block(const std::vector<std::string>& lines, const drbd_conf_query_t& q) {
    // The sub-section search starts just after the section's header, and npos from the first
    // search is passed on, so callers test a single result.
    std::size_t pos = find_header(lines, 0, q.section);
    if (pos != std::string::npos && q.two_level) pos = find_header(lines, pos, q.subsection);
    return pos;
}

int send_to_nodes(const std::string& path, const std::vector<node_iplist_t>& nodes) {
    const int r = ravlet_send_file_to_all_node(path, path, &nodes);
    if (r != 0) std::fprintf(stderr, "Can not synchronize file to remote host.\n");
    return r;
}

// Sets or removes one key of a sub-section of "common" in the global file. Each call reads the
// file afresh and replaces it when something changes, so several calls in a row build on each
// other.
int set_key(const char* sub, const char* key, const std::string& value, bool present) {
    drbd_conf_query_t q;
    q.section = "common";
    q.subsection = sub;
    q.key = key;
    q.value = value;
    q.two_level = 1;
    q.present = present ? 1 : 0;
    q.has_value = 1;
    return set_drbd_conf_value(DRBD_GLOBAL_CONF, q);
}

}  // namespace

int check_drbd_disk_on_lvm() {
    std::vector<std::string> names;
    // No resources and a failed listing both give -1, the same answer as no logical volume.
    if (get_drbd_resources(names, static_cast<int>(DRBD_RES_NAME_MAX) + 1) <= 0) return -1;
    std::string out;
    (void)com_execute_command_on_local("lvscan 2>/dev/null", &out, 65536, 0, 0);
    // The match is a plain text search for the disk path in what lvscan printed; if the command
    // printed nothing, no disk matches. A disk that cannot be read or is empty is passed over,
    // since an empty string would be found in any output.
    for (const auto& n : names) {
        std::string disk;
        if (_read_drbd_res_value(n, "disk", disk, 0, std::nullopt, true) == 0 && !disk.empty() &&
            out.find(disk) != std::string::npos)
            return 0;
    }
    return -1;
}

std::string build_drbd_resource_text(const drbd_res_t& res) {
    // The memory limit alone switches the proxy form on; a plugin without a limit is not written.
    const bool proxy = !res.memlimit.empty();
    std::string t;
    // From here on ok is joined with && before each add_line, so after the first refused line
    // nothing more is formatted and the result is dropped at the end.
    bool ok = add_line(t, "resource %s {\n", res.name.c_str());
    if (proxy) {
        ok = ok && add_line(t, "%sproxy {\n", kI) &&
             add_line(t, "%smemlimit %s;\n", kII, res.memlimit.c_str());
        if (res.plugin == "zlib" || res.plugin == "lzma") {
            ok = ok && add_line(t, "%splugin {\n", kII) &&
                 (res.plugin == "zlib" ? add_line(t, "%s%szlib level 9;\n", kII, kI)
                                       : add_line(t, "%s%slzma contexts 1 level 3;\n", kII, kI)) &&
                 add_line(t, "%s}\n", kII);
        }
        ok = ok && add_line(t, "%s}\n", kI);
    }
    // In the proxy form DRBD and the proxy both listen on the loopback address of one host and
    // need two ports. The port is moved up by 100, or down when that would reach 65535: 7788 gives
    // 7888, while 65435 gives 65335.
    const int local_port = res.port + 100 >= 65535 ? res.port - 100 : res.port + 100;
    // Declared outside the loop on purpose: a host without addresses, or whose first address
    // cannot be read, keeps the loopback family of the host before it.
    bool v6 = false;
    for (const auto& n : res.nodes) {
        ok = ok && add_line(t, "%son %s {\n", kI, n.name.c_str()) &&
             add_line(t, "%sdevice  %s;\n", kII, res.device.c_str()) &&
             add_line(t, "%sdisk    %s;\n", kII, n.disk.c_str()) &&
             add_line(t, "%smeta-disk  %s;\n", kII, n.meta_disk.c_str());
        if (!n.addresses.empty()) v6 = is_v6(n.addresses.front(), v6);
        if (!proxy) {
            for (std::size_t i = 0; i < n.addresses.size(); ++i) {
                // Only the first address becomes a live line; the rest are written parked. This is
                // why the active address has to stand first in the list before a resource is
                // written.
                const char* indent = i == 0 ? kII : kAddrPark;
                const auto& a = n.addresses[i];
                ok = ok && (is_v6(a, false)
                                ? add_line(t, "%saddress ipv6 [%s]:%d;\n", indent, a.c_str(), res.port)
                                : add_line(t, "%saddress %s:%d;\n", indent, a.c_str(), res.port));
            }
        } else {
            // With a proxy the host's own address line is the loopback with the shifted port, the
            // inside line is the loopback with the resource port, and the real replication
            // addresses appear as outside lines.
            ok = ok &&
                 (v6 ? add_line(t, "%saddress ipv6 [::1]:%d;\n", kII, local_port)
                     : add_line(t, "%saddress 127.0.0.1:%d;\n", kII, local_port)) &&
                 add_line(t, "%sproxy on %s {\n", kII, n.name.c_str()) &&
                 (v6 ? add_line(t, "%s%sinside ipv6 [::1]:%d;\n", kII, kI, res.port)
                     : add_line(t, "%s%sinside 127.0.0.1:%d;\n", kII, kI, res.port));
            for (std::size_t i = 0; i < n.addresses.size(); ++i) {
                // As with plain address lines, the first outside address is live and later ones
                // are parked behind "#@".
                const char* second = i == 0 ? kI : kOutsidePark;
                const auto& a = n.addresses[i];
                ok = ok && (is_v6(a, false)
                                ? add_line(t, "%s%soutside ipv6 [%s]:%d;\n", kII, second, a.c_str(), res.port)
                                : add_line(t, "%s%soutside %s:%d;\n", kII, second, a.c_str(), res.port));
            }
            ok = ok && add_line(t, "%s}\n", kII);
        }
        ok = ok && add_line(t, "%s}\n", kI);
    }
    ok = ok && add_line(t, "}\n\n");
    // An empty string stands for failure, so a text cut short by a bound cannot reach the disk.
    return ok ? t : std::string();
}

int write_drbd_resource(const drbd_res_t& res) {
    const std::string text = build_drbd_resource_text(res);
    // Both refusals come before the file is touched; an empty name would otherwise give the path
    // of a file called just ".res".
    if (text.empty() || res.name.empty()) return -1;
    const std::string path = res_file(res.name);
    cvha::file_mode how;
    how.mode = 0644;
    // The local file is replaced before ha.cf is read, so a -1 from the node list below leaves the
    // new resource file in place on this node.
    if (!cvha::replace_file(path, text, how)) return -1;
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
        std::printf("%s: ERROR Get nodelist from file %s error.\n", "write_drbd_resource", cvha::HA_CF);
        return -1;
    }
    // The local write has succeeded by now, so a failed send is printed and logged but does not
    // change the result.
    if (ravlet_send_file_to_all_node(path, path, &nodes) != 0) {
        std::fprintf(stderr, "synchronize file %s to remote node failed.\n", path.c_str());
        cl_log(LOG_WARNING, "synchronize file %s to remote node failed", path.c_str());
    }
    return 0;
}

int read_drbd_res(const std::string& res, drbd_res_t& out, int with_parked) {
    if (res.empty()) {
        std::fprintf(stderr, "Error: resname = %p, drbd_res = %p.\n", static_cast<const void*>(nullptr),
                     static_cast<void*>(&out));
        return -1;
    }
    out = drbd_res_t{};
    // Only the stored name is cut to 31 characters; the lookups below keep using the full name
    // given.
    out.name = res.substr(0, 31);
    if (_read_drbd_device(res, out.device) != 0) {
        std::fprintf(stderr, "get mirror %s device failed.\n", res.c_str());
        return -1;
    }
    std::vector<std::string> hosts;
    if (_read_drbd_node(res, hosts, with_parked != 0) != 0) {
        std::fprintf(stderr, "get mirror %s node failed.\n", res.c_str());
        return -1;
    }
    // Disk and meta-disk results are ignored here, so a host lacking one is still listed and does
    // not fail the read.
    for (const auto& h : hosts) {
        res_node_t n;
        n.name = h.substr(0, 131);
        (void)_read_drbd_disk(res, h, n.disk);
        (void)_read_drbd_mdisk(res, h, n.meta_disk);
        int port = 0;
        // The structure has one port for the whole resource: the last host whose addresses could
        // be read decides it, and it stays 0 when none could.
        if (get_drbd_res_ip(res, n.addresses, &port, h, with_parked != 0) == 0) out.port = port;
        out.nodes.push_back(std::move(n));
    }
    // For other product types the proxy fields stay empty, so writing such a resource back gives
    // the form without a proxy.
    if (com_product_type == 3 || com_product_type == 5) {
        std::string v;
        // The limit sits in the "proxy" block inside "resource <name>", hence the two-level
        // lookup; the plugin sits one block deeper and is looked up from "proxy".
        if (get_drbd_res_value(res, "resource " + res, "proxy", "memlimit", v) == 0) out.memlimit = v;
        // The value is not used: a line such as "lzma contexts 1 level 3;" has a non-empty one,
        // which is enough to show that this plugin is set.
        if (get_drbd_res_value(res, "proxy", "plugin", "lzma", v) == 0)
            out.plugin = "lzma";
        else if (get_drbd_res_value(res, "proxy", "plugin", "zlib", v) == 0)
            out.plugin = "zlib";
    }
    return 0;
}

void drbd_res_active_address_first(drbd_res_t& res) {
    for (auto& n : res.nodes) {
        std::vector<std::string> active;
        // Parked addresses are left out of this lookup, so its first entry is the link in use. A
        // host without a readable active address keeps its order.
        if (get_drbd_res_ip(res.name, active, nullptr, n.name, false) != 0 || active.empty()) continue;
        // The search starts at 1 because an active address already in front needs no move. With
        // addresses A, B, C and C active, the list becomes C, A, B.
        for (std::size_t i = 1; i < n.addresses.size(); ++i) {
            if (n.addresses[i] == active.front()) {
                // The copy is taken before the erase, which would otherwise remove the text to be
                // inserted.
                std::string a = n.addresses[i];
                n.addresses.erase(n.addresses.begin() + static_cast<std::ptrdiff_t>(i));
                n.addresses.insert(n.addresses.begin(), a);
                break;
            }
        }
    }
}

int count_drbd_res_files() {
    cvha::c_ptr<DIR, closedir> dir(opendir(cvha::DRBD_CONF_DIR));
    if (!dir) {
        std::printf("error opendir /etc/drbd.d/!\n");
        return -1;
    }
    int count = 0;
    while (const dirent* e = readdir(dir.get())) {
        const std::string name(e->d_name);
        // The size test leaves out a file named just ".res", which has no resource name.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".res") == 0) ++count;
    }
    return count;
}

namespace {

// Reads path and looks for the query's key in its block: false when the file
// cannot be read (reported) or the block is missing.
bool scan_for_key(const std::string& path, const drbd_conf_query_t& q, std::vector<std::string>& lines,
                  key_hit& hit) {
    // The lines go back to the caller along with the hit, because a rewrite needs the whole file
    // and the hit's index refers to them.
    if (!read_lines(path, lines)) {
        std::printf("open file:%s error\n", path.c_str());
        return false;
    }
    const std::size_t pos = find_block(lines, q);
    if (pos == std::string::npos) return false;
    // A missing key is still true here; callers tell it apart by hit.found.
    hit = find_key(lines, pos, q.key);
    return true;
}

}  // namespace

int get_drbd_conf_value(const std::string& path, drbd_conf_query_t& q) {
    std::vector<std::string> lines;
    key_hit hit;
    if (!scan_for_key(path, q, lines, hit)) return -1;
    // The two lookup forms report a missing key differently: with has_value it is -1, without it
    // the call succeeds and present is set to 0.
    if (q.has_value) {
        if (!hit.found || hit.value.empty()) return -1;
        q.value = hit.value;
        return 0;
    }
    q.present = hit.found ? 1 : 0;
    return 0;
}

// Works out one replacement line, which may be empty, and rebuilds the file around hit.index.
// Cases that change nothing return 0 early, so the file is then not replaced.
int set_drbd_conf_value(const std::string& path, const drbd_conf_query_t& q) {
    std::vector<std::string> lines;
    key_hit hit;
    if (!scan_for_key(path, q, lines, hit)) return -1;
    std::string line;
    if (hit.found) {
        if (!q.present) {
            line.clear();  // the key goes
        } else if (!q.has_value) {
            return 0;  // the bare key stays as it is
        } else {
            // Values are compared as text, quotes included, so a quoted command matches only when
            // the query carries the same quotes.
            if (hit.value == q.value) return 0;
            line = (q.two_level ? "\t\t" : "\t") + q.key + " " + q.value + ";\n";
        }
    } else {
        // A new key needs the block's "}" line as its insertion point; if the lines ran out before
        // one, the file stays as it is and the result is still 0.
        if (!q.present || !hit.closed) return 0;  // nothing to remove, or no block end
        line = (q.two_level ? "\t" : "  ") + q.key;
        if (q.has_value) line += " " + q.value;
        line += ";\n";
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // For a found key, index is its own line: the new text takes its place, or nothing does
        // when the key is removed. Otherwise index is the "}" line, which is kept, and the new key
        // goes just before it as the last entry of the block.
        if (i == hit.index) {
            text += line;
            if (hit.found) continue;
        }
        text += lines[i];
    }
    cvha::file_mode how;
    // The file already exists and is only edited, so its mode and owner carry over to the
    // replacement.
    how.keep_mode = true;
    how.keep_owner = true;
    return cvha::replace_file(path, text, how) ? 0 : -1;
}

int get_drbd_res_value(const std::string& res, const std::string& section,
                       const std::string& subsection, const std::string& key, std::string& out) {
    drbd_conf_query_t q;
    q.section = section;
    q.subsection = subsection;
    q.key = key;
    q.two_level = 1;
    q.has_value = 1;
    if (get_drbd_conf_value(res_file(res), q) != 0) return -1;
    out = q.value;
    return 0;
}

int add_drbd_split_brain_policy(const std::vector<node_iplist_t>& nodes) {
    // A maximization value of 1 makes split brain end in a disconnect in each case, with fencing
    // set up. For other results the first two cases discard data automatically, and the fencing
    // keys are removed, as security is also their present flag.
    const bool security = read_maximization() == 1;
    // The quotes belong to the value: the command contains blanks and must stay one word in the
    // configuration.
    const std::string outdater = std::string("\"") + cvha::DRBD_PEER_OUTDATER + " -t 5\"";
    // The chain stops at the first failure, but keys set before it are already saved in the local
    // file.
    const bool ok = set_key("net", "after-sb-0pri", security ? "disconnect" : "discard-least-changes", true) == 0 &&
                    set_key("net", "after-sb-1pri", security ? "disconnect" : "discard-secondary", true) == 0 &&
                    set_key("net", "after-sb-2pri", "disconnect", true) == 0 &&
                    set_key("handlers", "fence-peer", outdater, security) == 0 &&
                    set_key("disk", "fencing", "resource-only", security) == 0;
    if (!ok) {
        std::printf("config split brain recovery error!\n");
        return -1;
    }
    // When ravden does not answer on the nodes, the call still succeeds, with the policy changed
    // in the local file alone.
    if (check_ravden_on_nodes(&nodes, "", 0) != 0) return 0;
    return send_to_nodes(DRBD_GLOBAL_CONF, nodes);
}

int add_drbd_resync_handlers(const std::vector<node_iplist_t>& nodes) {
    (void)nodes;
    // Without a backing disk on LVM there is nothing to snapshot, so the file is neither changed
    // nor sent.
    if (check_drbd_disk_on_lvm() != 0) return 0;
    // A maximization value of 1 turns the flag off, and both handler keys are then removed instead
    // of set.
    const bool set = read_maximization() != 1;
    if (set_key("handlers", "before-resync-target",
                "\"/usr/lib/drbd/snapshot-resync-target-lvm.sh -p 15 -- -c 16k\"", set) != 0 ||
        set_key("handlers", "after-resync-target", "/usr/lib/drbd/unsnapshot-resync-target-lvm.sh", set) != 0) {
        std::printf("config split brain recovery error!\n");
        return -1;
    }
    return send_drbd_file_to_peer(DRBD_GLOBAL_CONF);
}

int get_drbd_global_template_type() {
    if (access(DRBD_GLOBAL_CONF, R_OK) != 0) {
        std::fprintf(stderr, "Can not read file %s.\n", DRBD_GLOBAL_CONF);
        return -1;
    }
    std::ifstream in(DRBD_GLOBAL_CONF);
    if (!in) {
        std::fprintf(stderr, "Can not open file %s.\n", DRBD_GLOBAL_CONF);
        return -1;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 2047) line.resize(2047);
        // The text is split from after the "#": "#type mirror" gives the words "type" and
        // "mirror", and the second one decides. A "#type" with no word behind it is skipped and
        // the search goes on; the first line with a word settles the result.
        const auto mark = line.find("#type");
        if (mark == std::string::npos) continue;
        std::vector<std::string> words;
        if (ha_conver_value_to_list(std::string_view(line).substr(mark + 1), words) != 0) return -1;
        if (words.size() < 2) continue;
        if (words[1] == "mirror") return 2;
        if (words[1] == "ktx") return 3;
        return 0;
    }
    return -1;
}

int com_install_drbd_global_template(int mode) {
    if (com_product_type != 2 && com_product_type != 3 && com_product_type != 5) return 0;
    (void)copy_file(DRBD_GLOBAL_CONF, DRBD_GLOBAL_CONF_BAK);
    // A mode other than 0 overrides the product type. The old file has been copied to the backup
    // by now, even if no new template gets installed below.
    const int kind = mode != 0 ? mode : com_product_type;
    const int installed = get_drbd_global_template_type();
    std::string src = std::string(cvha::HA_RESOURCE_DIR) + "/global_common.conf_";
    if (kind == 2) {
        // A matching template is left alone, so settings already made in the file are not reset.
        if (installed == 2) return 0;
    } else if (kind == 3 || kind == 5) {
        // An installation switched to synchronous mirroring keeps its template.
        if (installed == 3 || (mode == 0 && installed == 2)) return 0;
        src += "ktx_";
    } else {
        return -1;
    }
    // The name ends in the DRBD generation: kind 3 or 5 with a non-zero version gives
    // "global_common.conf_ktx_844", kind 2 with version 0 gives "global_common.conf_816".
    src += com_drbd_version != 0 ? "844" : "816";
    const int r = copy_file(src, DRBD_GLOBAL_CONF);
    // A failed sync only prints the hint to copy by hand; the return value depends on the local
    // copy.
    if (com_sync_file_to_cluster(DRBD_GLOBAL_CONF) != 0)
        std::fprintf(stderr, "Can not synchronize file %s. Please manual copy to other node.\n", DRBD_GLOBAL_CONF);
    return r != 0 ? -1 : 0;
}

int send_drbd_file_to_peer(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0) return -1;
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
        std::printf("%s: ERROR Get nodelist from file %s error.\n", "send_drbd_file_to_peer", cvha::HA_CF);
        return -1;
    }
    // A path that exists but cannot be sent because ravden is silent is not an error, so callers
    // can finish their local change.
    if (check_ravden_on_nodes(&nodes, "", 0) != 0) {
        std::printf("ravden is not online, please manually copy file '%s' to remote node.\n", path.c_str());
        return 0;
    }
    return send_to_nodes(path, nodes);
}

int check_drbd_new_res_name(const std::string& name) {
    if (check_name_chars(name.c_str()) != 0) return -1;
    if (name.front() == '-') {
        std::fprintf(stderr, "Error: The name '%s' can not begin with '-'.\n", name.c_str());
        return -1;
    }
    return 0;
}

int check_drbd_conf_word(const std::string& value) {
    // Values are written as "key value;", where any of these characters would split the word, end
    // the line early or start a block or comment: "internal" passes, "internal;" is refused. An
    // empty value passes, so callers that need one must test for it.
    return value.find_first_of(" \t\"';{}#\r\n") == std::string::npos ? 0 : -1;
}
