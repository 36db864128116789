// Mirror resource file readers. Lines are read in fixed-width pieces (a
// longer line goes on in the next piece), words are split by shell quoting
// rules, and host blocks run from one `on` line to the next.
#include "common/drbd_res.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/util.h"

namespace {

// Piece widths of the readers.
constexpr std::size_t kLine = 2047;
constexpr std::size_t kShortLine = 1023;  // by-device, address and port readers
constexpr std::size_t kIpLine = 4095;     // get_drbd_res_ip
constexpr std::size_t kScriptLine = 511;  // get_drbd_res_from_script

using Dir = cvha::c_ptr<DIR, closedir>;

// One piece of at most width characters, as fgets gives it: it ends after a
// line feed (kept) or at the width. False at end of file.
bool read_piece(FILE* fp, std::size_t width, std::string& piece) {
    // Reading byte by byte into a string keeps any NUL byte in the text. With a width of 2047, a
    // line of 3000 characters and its line feed comes back as pieces of 2047 and 954 characters,
    // and callers treat each as a line of its own.
    piece.clear();
    int c;
    // The size test must come before fgetc: in the other order a full piece would swallow one more
    // character, and the next piece would start without it.
    while (piece.size() < width && (c = std::fgetc(fp)) != EOF) {
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    // A blank line still yields its line feed and so counts as a piece. The result is false only
    // when nothing at all could be read, which is what ends the callers' loops.
    return !piece.empty();
}

// A piece with CR/LF removed and blanks trimmed.
bool read_trimmed(FILE* fp, std::size_t width, std::string& line) {
    if (!read_piece(fp, width, line)) return false;
    // Trimming happens after the end-of-file test, so a blank line comes out as an empty string
    // with a true result. Callers must not index line[0] until they know the line has text.
    remove_crlf(line);
    remove_space(line);
    return true;
}

bool contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    (void)ha_conver_value_to_list(text, words);  // words stays empty when none
    return words;
}

std::string cut(std::string text, std::size_t width) {
    if (text.size() > width) text.resize(width);
    return text;
}

// The file of a resource; empty for a name that could leave /etc/drbd.d.
std::string res_path(const std::string& res) {
    // Callers treat the empty path as a missing file and test it before opening. A slash is
    // refused anywhere in the name, so the result stays directly inside the configuration
    // directory.
    if (res.empty() || res.find('/') != std::string::npos) return {};
    return std::string(cvha::DRBD_CONF_DIR) + "/" + res + ".res";
}

// The resource name of a directory entry, or nullopt when the entry is not a
// resource file (the first ".res" must end a non-empty name).
std::optional<std::string> entry_resource(const char* name) {
    const std::string entry(name);
    const auto pos = entry.find(".res");
    // "r0.res" has the suffix at 2, and 2 + 4 equals its size 6, giving "r0". "r0.res.bak" fails
    // because 6 is not 10, and "a.res.res" fails because the first match ends at 5 of 9.
    if (pos == std::string::npos || pos == 0 || pos + 4 != entry.size()) return std::nullopt;
    return entry.substr(0, pos);
}

// Every resource name in directory order; nullopt when the directory cannot
// be opened.
std::optional<std::vector<std::string>> list_resources() {
    Dir dir(opendir(cvha::DRBD_CONF_DIR));
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    // readdir gives no sorted order, so callers that stop at the first match, or at a maximum
    // count, depend on the order the file system happens to return.
    while (const dirent* ent = readdir(dir.get())) {
        if (auto res = entry_resource(ent->d_name)) names.push_back(*res);
    }
    return names;
}

// Opens a resource file for the value readers, with their messages.
cvha::file_ptr open_res_file(const std::string& path) {
    if (path.empty() || access(path.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "Can not read file %s.\n", path.c_str());
        cl_log(LOG_ERR, "Can not read file %s", path.c_str());
        return nullptr;
    }
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        std::fprintf(stderr, "Can not open file %s.\n", path.c_str());
        cl_log(LOG_ERR, "Can not open file %s", path.c_str());
    }
    return fp;
}

// Text up to (not including) the first ';'.
std::string before_semicolon(const std::string& word) {
    // Without a ';' find gives npos and substr returns the whole word, so values with and without
    // the terminator come out alike.
    return word.substr(0, word.find(';'));
}

// True when some word of the line, without a trailing ';', is device.
bool line_names_device(const std::string& line, const std::string& device) {
    // Whole words are compared, so a search for a device ending in 1 does not stop at one ending
    // in 10. The word may stand anywhere in the line, and commented lines are not left out.
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto start = line.find_first_not_of(" \t\r\n", pos);
        if (start == std::string::npos) break;
        auto end = line.find_first_of(" \t\r\n", start);
        if (end == std::string::npos) end = line.size();
        std::string word = line.substr(start, end - start);
        while (!word.empty() && word.back() == ';') word.pop_back();
        if (word == device) return true;
        pos = end;
    }
    return false;
}

// Tracks the host blocks of a file for a reader that wants one host's lines.
class HostBlock {
public:
    explicit HostBlock(std::string host) : host_(std::move(host)) {}
    // True when the line is to be examined: the host's own `on` line and the
    // lines of its block.
    bool examine(const std::string& line) {
        // Each `on` line sets the state anew: the wanted host's line opens the block, another
        // host's line closes it. Closing braces are not tracked. The state carries over between
        // calls, so a reader has to pass every line in file order, including those it will later
        // skip.
        if (auto on = _check_drbd_on_node_line(line)) {
            inside_ = (*on == host_);
            return inside_;
        }
        return inside_;
    }

private:
    std::string host_;
    // Starts false so that lines ahead of the first `on` line, such as common settings, belong to
    // no host.
    bool inside_ = false;
};

// An address and port read from the last word of an address line.
struct AddrPort {
    std::string addr;
    std::string port;
};

AddrPort parse_addr_word(const std::string& line, const std::string& word) {
    AddrPort out;
    // The family is taken from the whole line because an IPv6 address has colons of its own and
    // has to be split at the bracket instead. "[A]:7789;" gives address "A" and port "7789;", and
    // "A:7789;" gives the same in the other branch. The ';' stays in the port text for parse_port
    // to stop at.
    if (contains(line, "ipv6")) {
        const auto pos = word.find(']');
        out.addr = word.substr(0, pos);
        if (!out.addr.empty() && out.addr[0] == '[') out.addr.erase(0, 1);
        if (pos != std::string::npos) {
            out.port = word.substr(pos + 1);
            if (!out.port.empty() && out.port[0] == ':') out.port.erase(0, 1);
        }
    } else {
        const auto pos = word.find(':');
        out.addr = word.substr(0, pos);
        if (pos != std::string::npos) out.port = word.substr(pos + 1);
    }
    return out;
}

// The last word of the text from the keyword on.
std::optional<AddrPort> parse_addr_line(const std::string& line, const char* keyword) {
    const auto pos = line.find(keyword);
    // Starting at the keyword keeps text ahead of it on the same line out of the words. The
    // address is expected last, after an optional family word such as ipv6.
    const auto words = split_words(pos == std::string::npos ? line : line.substr(pos));
    if (words.empty()) return std::nullopt;
    return parse_addr_word(line, words.back());
}

// The decimal number a port text begins with (a ';' ends it); nullopt when
// it begins with no digit.
std::optional<int> parse_port(const std::string& text) {
    // The first-character test is needed because atoi returns 0 for text without a number and also
    // accepts blanks and signs. "7789;" passes and becomes 7789, while an empty port gives
    // nullopt.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    return std::atoi(text.c_str());
}

}  // namespace

int get_drbd_resources(std::vector<std::string>& names, int width) {
    if (width < 0) return -1;
    const auto all = list_resources();
    if (!all) {
        // Never on standard output: the status table would carry it.
        std::fprintf(stderr, "opendir /etc/drbd.d/ error!\n");
        return -1;
    }
    names.clear();
    for (const std::string& res : *all) {
        if (static_cast<int>(names.size()) >= DRBD_RES_LIST_MAX) break;
        // The width counts a terminating byte, so a width of 4 admits names of up to 3 characters.
        // Zero is tested first because subtracting 1 from an unsigned 0 would wrap to the largest
        // value and let every name through.
        if (width == 0 || res.size() > static_cast<std::size_t>(width) - 1) continue;
        names.push_back(res);
    }
    return static_cast<int>(names.size());
}

int check_drbd_res_exist(const std::string& res) {
    // Existence is judged by the directory listing alone; the file is not opened. A directory that
    // cannot be opened gives the same -1 as an unknown name.
    const auto all = list_resources();
    if (!all) return -1;
    for (const std::string& name : *all) {
        if (name == res) return 0;
    }
    return -1;
}

int get_drbd_res_by_device(const std::string& device, std::string& resname) {
    const std::string prefix = DRBD_DEV_PREFIX;
    if (device == prefix) {
        std::fprintf(stderr, "device %s does not exist.\n", device.c_str());
        return -1;
    }
    // compare clips the range to the device's length, so a text shorter than the prefix simply
    // compares unequal and is reported as not being a mirror device.
    if (device.compare(0, prefix.size(), prefix) != 0) {
        std::fprintf(stderr, "device %s is not a mirror device.\n", device.c_str());
        return -1;
    }
    const auto all = list_resources();
    if (!all) {
        std::fprintf(stderr, "opendir /etc/drbd.d/ error!\n");
        return -1;
    }
    for (const std::string& res : *all) {
        const std::string path = res_path(res);
        cvha::file_ptr fp(path.empty() ? nullptr : std::fopen(path.c_str(), "r"));
        if (!fp) {
            cl_log(LOG_WARNING, "fopen %s failed", path.c_str());
            // One file that cannot be opened does not end the search, unlike in get_drbd_all_node,
            // where it empties the whole result.
            continue;
        }
        std::string line;
        while (read_piece(fp.get(), kShortLine, line)) {
            if (line_names_device(line, device)) {
                resname = cut(res, DRBD_RES_NAME_MAX);
                return 0;
            }
        }
    }
    return -1;
}

int get_drbd_res_and_dev(const std::string& mirror, std::string* res, std::string* dev) {
    const std::string prefix = DRBD_DEV_PREFIX;
    std::string found_res;
    std::string found_dev;
    bool exists = true;
    // ha_is_digit_string is read here as 0 for a number. The mirror "3" therefore becomes the
    // prefix followed by 3 and is looked up as a device, which means a resource whose name is all
    // digits is not reached by that name.
    if (mirror.compare(0, prefix.size(), prefix) == 0 || ha_is_digit_string(mirror) == 0) {
        found_dev = ha_is_digit_string(mirror) == 0 ? prefix + mirror : mirror;
        exists = get_drbd_res_by_device(found_dev, found_res) == 0;
    } else if (check_drbd_res_exist(mirror) == 0) {
        found_res = mirror;
        // Without a device line found_dev stays empty, which the caller sees.
        (void)_read_drbd_device(mirror, found_dev);
    } else {
        exists = false;
    }
    if (!exists) {
        std::fprintf(stderr, "The mirror '%s' does not exist.\n", mirror.c_str());
        cl_log(LOG_DEBUG, "The mirror '%s' does not exist.", mirror.c_str());
        return -1;
    }
    // A null pointer means the caller does not want that value, and its absence is then no error.
    // When both are asked for, *res is written before the device is checked, so it may have
    // changed even though the result is -1.
    if (res != nullptr) {
        if (found_res.empty()) {
            std::fprintf(stderr, "Get mirror %s resource failed.\n", mirror.c_str());
            cl_log(LOG_DEBUG, "Get mirror %s resource failed.", mirror.c_str());
            return -1;
        }
        *res = cut(found_res, DRBD_RES_NAME_MAX);
    }
    if (dev != nullptr) {
        if (found_dev.empty()) {
            std::fprintf(stderr, "Get mirror %s device failed.\n", mirror.c_str());
            cl_log(LOG_DEBUG, "Get mirror %s device failed.", mirror.c_str());
            return -1;
        }
        *dev = cut(found_dev, DRBD_DEV_NAME_MAX);
    }
    return 0;
}

int _read_drbd_res_value(const std::string& res, const std::string& key, std::string& out,
                         int word_index, const std::optional<std::string>& host,
                         bool include_commented) {
    if (key.empty()) return -1;
    cvha::file_ptr fp = open_res_file(res_path(res));
    if (!fp) return -1;
    std::optional<HostBlock> block;
    if (host) block.emplace(*host);
    std::string line;
    while (read_trimmed(fp.get(), kLine, line)) {
        // The block test comes before the comment test so that it sees every line. A commented
        // `on` line is recognised too and switches the block, even when commented values are not
        // wanted.
        if (block && !block->examine(line)) continue;
        // A '#' anywhere drops the line, so a setting followed by a remark on the same line is
        // passed over as well.
        if (!include_commented && contains(line, "#")) continue;
        if (!contains(line, key.c_str())) continue;
        const auto words = split_words(!line.empty() && line[0] == '#' ? line.substr(1) : line);
        // The substring test above is only a quick filter. Comparing the first word exactly is
        // what keeps a search for "disk" from taking the value of a "meta-disk" line.
        if (words.size() < 2 || words[0] != key) continue;
        // Word 0 is the key itself, so an index of 0 or 1 both mean the first value. A higher
        // index needs a line with enough words: index 2 passes over a line of two words and the
        // search goes on.
        if (word_index < 1) {
            out = before_semicolon(words[1]);
            return 0;
        }
        if (static_cast<std::size_t>(word_index) < words.size()) {
            out = before_semicolon(words[word_index]);
            return 0;
        }
    }
    return -1;
}

int _read_drbd_device(const std::string& res, std::string& out) {
    std::string value;
    // No host is given, so the first device line of the file answers for all hosts, whether it is
    // commented or not.
    if (_read_drbd_res_value(res, "device", value, 0, std::nullopt, true) != 0) return -1;
    out = cut(value, DRBD_DEV_NAME_MAX);
    return 0;
}

int _read_drbd_disk(const std::string& res, const std::string& host, std::string& out) {
    // The host restricts the search to that node's block, since another node's block may name a
    // different disk. The value is not cut to a width here, unlike the device name.
    return _read_drbd_res_value(res, "disk", out, 0, host, true);
}

int _read_drbd_mdisk(const std::string& res, const std::string& host, std::string& out) {
    return _read_drbd_res_value(res, "meta-disk", out, 0, host, true);
}

std::optional<std::string> _check_drbd_on_node_line(const std::string& line) {
    // The search begins at the first "on", so "#on alpha {" yields "alpha" just as "on alpha {"
    // does; readers that want live lines must drop '#' lines beforehand. "proxy on alpha {" would
    // match in the same way, hence the exclusion of proxy lines.
    const auto pos = line.find("on");
    if (pos == std::string::npos || contains(line, "proxy") || contains(line, "contexts")) {
        return std::nullopt;
    }
    const auto words = split_words(line.substr(pos));
    if (words.size() < 2 || words[0] != "on") return std::nullopt;
    return words[1];
}

int _read_drbd_node(const std::string& res, std::vector<std::string>& out, bool include_commented) {
    cvha::file_ptr fp = open_res_file(res_path(res));
    if (!fp) return -1;
    // Cleared only once the file is open: a failed open leaves the caller's list as it was, while
    // a file without hosts returns -1 with an empty list.
    out.clear();
    std::string line;
    while (read_trimmed(fp.get(), kLine, line)) {
        if (contains(line, "#")) {
            if (!include_commented) continue;
            if (line[0] == '#') line.erase(0, 1);
        }
        if (auto host = _check_drbd_on_node_line(line)) out.push_back(*host);
    }
    return out.empty() ? -1 : 0;
}

int get_drbd_remote_node(const std::string& res, std::string& out) {
    std::vector<std::string> hosts;
    if (_read_drbd_node(res, hosts, false) != 0) {
        std::fprintf(stderr, "get node from mirror %s failed.\n", res.c_str());
        cl_log(LOG_ERR, "get node from mirror %s failed", res.c_str());
        return -1;
    }
    const std::string local = ha_get_localnode();
    // The first host in file order that differs from the local node wins. With alpha, beta and
    // gamma listed and alpha local, the answer is beta; gamma is never reported.
    for (const std::string& host : hosts) {
        if (host != local) {
            out = host;
            return 0;
        }
    }
    std::fprintf(stderr, "get mirror %s remote node failed.\n", res.c_str());
    cl_log(LOG_ERR, "get mirror %s remote node failed", res.c_str());
    return -1;
}

int _check_drbd_node_valid(const std::string& res, const std::string& node, bool include_commented) {
    std::vector<std::string> hosts;
    if (_read_drbd_node(res, hosts, include_commented) != 0) return -1;
    for (const std::string& host : hosts) {
        if (host == node) return 0;
    }
    return -1;
}

std::vector<std::string> get_drbd_all_node() {
    std::vector<std::string> all;
    const auto resources = list_resources();
    if (!resources) return all;
    for (const std::string& res : *resources) {
        const std::string path = res_path(res);
        cvha::file_ptr fp(path.empty() ? nullptr : std::fopen(path.c_str(), "r"));
        if (!fp) {
            std::fprintf(stderr, "Can not open file %s.\n", path.c_str());
            cl_log(LOG_ERR, "Can not open file %s", path.c_str());
            // A partial list is not returned: the hosts gathered so far are dropped, and the
            // caller sees the same empty result as when the directory cannot be opened.
            return {};
        }
        std::string line;
        while (read_trimmed(fp.get(), kLine, line)) {
            if (contains(line, "#")) continue;
            auto host = _check_drbd_on_node_line(line);
            if (host && is_data_exist_in_list(all, *host) != 1) all.push_back(*host);
        }
    }
    return all;
}

int is_drbd_config_proxy(const std::optional<std::string>& path, const std::string& res,
                         const std::vector<std::string>* lines) {
    // The lines are consulted only when no path is given. Here a mention of proxy anywhere in a
    // line is enough, whereas the file scan below asks for it as the first word. An unopenable
    // file counts as not proxied.
    if (!path && lines != nullptr) {
        for (const std::string& line : *lines) {
            if (contains(line, "proxy")) return 1;
        }
        return 0;
    }
    const std::string file = path ? *path : res_path(res);
    cvha::file_ptr fp(file.empty() ? nullptr : std::fopen(file.c_str(), "r"));
    if (!fp) return 0;
    std::string line;
    while (read_trimmed(fp.get(), kLine, line)) {
        const auto words = split_words(line);
        if (!words.empty() && words[0] == "proxy") return 1;
    }
    return 0;
}

int get_drbd_addr(const std::string& res, std::string& out, int which, bool allow_proxy) {
    const std::string path = res_path(res);
    if (path.empty() || access(path.c_str(), F_OK) != 0) return -1;
    const bool proxied = is_drbd_config_proxy(path, res, nullptr) == 1;
    if (proxied && !allow_proxy) {
        cl_log(LOG_WARNING, "%s error, it is ktx file", path.c_str());
        return -1;
    }
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        cl_log(LOG_WARNING, "%s: fopen %s failed", __func__, path.c_str());
        return -1;
    }
    const char* keyword = proxied ? "outside" : "address";
    const std::string local = ha_get_localnode();
    bool found_block = false;  // inside the wanted host's block
    std::string line;
    while (read_trimmed(fp.get(), kShortLine, line)) {
        if (contains(line, "#")) continue;
        // Commented lines are already gone, so only live `on` lines switch the block. With which
        // at 1 the local node's block is wanted, otherwise the first block of another host; the
        // next `on` line after it ends the search with -1.
        if (auto host = _check_drbd_on_node_line(line)) {
            if (found_block) break;  // the wanted block ended without an address
            found_block = (which == 1) ? (*host == local) : (*host != local);
            continue;
        }
        if (!found_block || !contains(line, keyword)) continue;
        const auto ap = parse_addr_line(line, keyword);
        if (!ap || ap->addr.empty()) return -1;
        out = ap->addr;
        return 0;
    }
    return -1;
}

int get_drbd_port(const std::string& res, int& port) {
    const std::string path = res_path(res);
    if (path.empty() || access(path.c_str(), R_OK) != 0) return -1;
    const char* keyword = is_drbd_config_proxy(path, res, nullptr) == 1 ? "outside" : "address";
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        cl_log(LOG_WARNING, "%s: fopen %s failed", __func__, path.c_str());
        return -1;
    }
    std::string line;
    while (read_trimmed(fp.get(), kShortLine, line)) {
        // Host blocks are not considered: the port comes from the first live line with the
        // keyword. If that line has no usable port the result is -1, with no later line tried and
        // port left unchanged.
        if (contains(line, "#") || !contains(line, keyword)) continue;
        const auto ap = parse_addr_line(line, keyword);
        if (!ap) return -1;
        const auto value = parse_port(ap->port);
        if (!value) return -1;
        port = *value;
        return 0;
    }
    return -1;
}

int get_drbd_res_ip(const std::string& res, std::vector<std::string>& out, int* port,
                    const std::optional<std::string>& host, bool include_alternates) {
    const std::string path = res_path(res);
    if (path.empty() || access(path.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "Mirror file %s does not exist.\n", path.c_str());
        cl_log(LOG_ERR, "Mirror file %s does not exist.", path.c_str());
        return -1;
    }
    const bool proxied = is_drbd_config_proxy(path, res, nullptr) == 1;
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        cl_log(LOG_ERR, "Can not open file %s.", path.c_str());
        return -1;
    }
    HostBlock block(host ? *host : ha_get_localnode());
    out.clear();
    bool have_port = false;
    std::string line;
    while (read_trimmed(fp.get(), kIpLine, line)) {
        if (!block.examine(line)) continue;
        const bool is_outside = contains(line, "outside");
        // A proxied file contributes its outside lines only, because its address lines are not the
        // ones asked for here. Without a proxy either kind is accepted.
        if (proxied ? !is_outside : !(is_outside || contains(line, "address"))) continue;
        if (contains(line, "#@") && !include_alternates) continue;
        // The two marks are removed in this order so that "#@address A:7789;" becomes "address
        // A:7789;" and is parsed like a live line.
        if (!line.empty() && line[0] == '#') line.erase(0, 1);
        if (!line.empty() && line[0] == '@') line.erase(0, 1);
        const auto words = split_words(line);
        if (words.empty()) continue;
        const AddrPort ap = parse_addr_word(line, words.back());
        if (ap.addr.empty()) continue;
        out.push_back(ap.addr);
        // The port is taken from the first collected address whose port starts with a digit, and
        // later ones do not replace it. If none qualifies, *port keeps the caller's value while
        // the addresses are still returned.
        if (!have_port) {
            if (auto value = parse_port(ap.port)) {
                if (port != nullptr) *port = *value;
                have_port = true;
            }
        }
    }
    return out.empty() ? -1 : 0;
}

int get_drbd_res_from_script(const std::string& path, std::string& out) {
    if (access(path.c_str(), R_OK) != 0) return -1;
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        cl_log(LOG_ERR, "open %s error: %s.", path.c_str(), std::strerror(errno));
        return -1;
    }
    std::string line;
    while (read_trimmed(fp.get(), kScriptLine, line)) {
        if (!contains(line, "drbd_res=")) continue;
        // Everything after the first '=' of the line is taken, so "export drbd_res=r0" gives "r0".
        // No word splitting is done, which means quotes or trailing text stay in the name.
        out = cut(line.substr(line.find('=') + 1), DRBD_RES_NAME_MAX);
        return 0;
    }
    return -1;
}
