// Heartbeat lines of ha.cf: completion of a short value, the checks of a new
// link, random multicast groups and the heartbeat address family.
#include "admin/hacf_hb.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "admin/hacf.h"
#include "admin/kvfile.h"
#include "admin/macinfo.h"
#include "admin/node_check.h"
#include "common/c_ptr.h"
#include "common/fd.h"
#include "common/paths.h"

namespace {

bool is_mcast_key(const std::string& key) { return key == "mcast" || key == "mcast6"; }
bool is_ucast_key(const std::string& key) { return key == "ucast" || key == "ucast6"; }

// A decimal number of at most 9 digits within [min, max].
bool number_in(const std::string& word, long min, long max) {
    // Nine digits give at most 999999999, which fits even a 32-bit long, so stol cannot throw for
    // range. Signs and blanks fail the digit test, which leaves stol nothing it could refuse.
    if (word.empty() || word.size() > 9) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    const long v = std::stol(word);
    return v >= min && v <= max;
}

}  // namespace

// The words of a link value of at least two words whose device (at most 63
// characters used) is up here and used by no other link; nullopt otherwise.
static std::optional<std::vector<std::string>> split_link_value(const std::string& value, const char* invalid,
                                                                const std::vector<kv_t>& list,
                                                                const std::vector<std::string>* devices) {
    // Only an unsplittable value prints the text passed in as invalid; a value of one word fails
    // without a message.
    auto words = cf_split_line(value);
    if (!words) {
        std::fputs(invalid, stderr);
        return std::nullopt;
    }
    if (words->size() < 2) return std::nullopt;
    const std::string dev = (*words)[0].substr(0, 63);
    if (check_nic_local(dev) != 0 || check_hb_device_unused(dev, list, devices) != 0) return std::nullopt;
    return words;
}

// Any family other than 4 gives an IPv6 group.
std::string get_random_mcast_group(int family) {
    char buf[64];
    if (family == 4) {
        // The upper bound of g_random_int_range is excluded, so the third number is 3 to 253 and
        // the fourth is 2 to 251. Neither can be 0 or 255.
        const int third = g_random_int_range(2, 253) + 1;
        const int fourth = g_random_int_range(1, 251) + 1;
        std::snprintf(buf, sizeof buf, "226.0.%d.%d", third, fourth);
        return buf;
    }
    const int a = g_random_int_range(2, 14);
    const int b = g_random_int_range(1, 14);
    const int c = g_random_int_range(1, 14);
    const int d = g_random_int_range(1, 14);
    // Four draws fill eight hex digits, the first group being the same draws plus one in another
    // order. With a=2, b=1, c=10 and d=13 the result is "ff18::b3e2:21ad". The largest draw is 13,
    // so adding one gives at most 14, still a single hex digit.
    std::snprintf(buf, sizeof buf, "ff18::%x%x%x%x:%x%x%x%x", c + 1, a + 1, d + 1, b + 1, a, b, c, d);
    return buf;
}

// A single IPv4 link decides for 4 wherever it stands in the list; 6 needs at least one IPv6 link
// and no IPv4 one. No links, or an unreadable file, also gives 4.
int get_hb_ip_family(const std::vector<kv_t>* list) {
    std::vector<kv_t> file;
    if (list == nullptr) {
        if (read_ha_config(cvha::HA_CF, file) != 0) return 4;
        // The vector is declared outside this block because the pointer still refers to it in the
        // loop below.
        list = &file;
    }
    int family = 4;
    for (const auto& kv : *list) {
        if (kv.key == "mcast" || kv.key == "ucast") return 4;
        if (kv.key == "mcast6" || kv.key == "ucast6") family = 6;
    }
    return family;
}

// A device may carry one network link of any kind, so all four keys are searched, not just the
// kind being added. The optional devices are a second list to compare with, for names that are not
// in the pair list.
int check_hb_device_unused(const std::string& device, const std::vector<kv_t>& list,
                           const std::vector<std::string>* devices) {
    for (const char* key : {"mcast", "mcast6", "ucast", "ucast6"}) {
        if (check_hacf_value_used(&list, key, device, nullptr) == 1) {
            std::fprintf(stderr, "Warning: The device '%s' is already used for %s.\n", device.c_str(), key);
            return -1;
        }
    }
    if (devices != nullptr) {
        for (const auto& d : *devices) {
            if (d == device) {
                std::fprintf(stderr, "Warning: The device '%s' is already used for other heartbeat list.\n",
                             device.c_str());
                return -1;
            }
        }
    }
    return 0;
}

int check_mcast_line(const std::string& value, const std::vector<kv_t>& list,
                     const std::vector<std::string>* devices) {
    auto words = split_link_value(value, "Invalid multicast.\n", list, devices);
    if (!words || words->size() > 5) return -1;
    if (words->size() > 2 && !number_in((*words)[2], 0, 65535)) {
        std::fprintf(stderr, "Illegal port: %s\n", (*words)[2].c_str());
        return -1;
    }
    if (words->size() > 3 && !number_in((*words)[3], 0, 64)) {
        std::fprintf(stderr, "Illegal TTL: %s\n", (*words)[3].c_str());
        return -1;
    }
    if (words->size() > 4 && !number_in((*words)[4], 0, 1)) {
        std::fprintf(stderr, "Illegal LOOPBACK: %s\n", (*words)[4].c_str());
        return -1;
    }
    return 0;
}

// Needs the device and at least one further word; the addresses themselves are not examined here.
int check_ucast_line(const std::string& value, const std::vector<kv_t>& list,
                     const std::vector<std::string>* devices) {
    return split_link_value(value, "Invalid unicast.\n", list, devices) ? 0 : -1;
}

// The type is tested before the open, so an ordinary file or a directory is never opened for
// writing.
int check_serial_device(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "Warning: Serial %s doesn't exist.\n", path.c_str());
        return -1;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "Warning: Can not get the status of %s.\n", path.c_str());
        return -1;
    }
    if (!S_ISCHR(st.st_mode)) {
        std::fprintf(stderr, "Warning: %s is not a character device.\n", path.c_str());
        return -1;
    }
    // Non-blocking: a line without carrier would otherwise hold the open for
    // ever; never this process's controlling terminal.
    cvha::Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    termios tio{};
    // tcgetattr works on terminals only, which rules out character devices such as /dev/null that
    // open without trouble. Both failures give the same message.
    if (fd.get() < 0 || tcgetattr(fd.get(), &tio) != 0) {
        std::fprintf(stderr, "Warning: Can not open %s.\n", path.c_str());
        return -1;
    }
    return 0;
}

// Compares only pairs with the same key, so an mcast line is not held against a ucast line here.
// The pair may itself be in the list: it is recognised by address and left out, as is skip.
int check_hb_line_conflict(const std::vector<kv_t>& list, const kv_t& pair, const kv_t* skip, int product_type) {
    auto mine = cf_split_line(pair.value);
    if (!mine) return 0;
    for (const auto& kv : list) {
        if (&kv == &pair || &kv == skip || kv.key != pair.key) continue;
        auto other = cf_split_line(kv.value);
        if (!other) continue;
        if ((*other)[0] == (*mine)[0]) {
            std::fprintf(stderr, "Warning: The device '%s' is already used.\n", (*mine)[0].c_str());
            return -1;
        }
        // For product type 4, links may share a group, and complete_hb_value gives a new link the
        // group of an existing one. For other types, two mcast lines on eth0 and eth1 with the
        // same group are a conflict.
        if (product_type != 4 && is_mcast_key(pair.key) && mine->size() > 1 && other->size() > 1 &&
            (*mine)[1] == (*other)[1]) {
            std::fprintf(stderr, "Warning: The multicast IP address '%s' is already used.\n", (*mine)[1].c_str());
            return -1;
        }
    }
    return 0;
}

// This is advice only: too few heartbeats still gives 0, and -1 means that the file could not be
// read. The warning also holds the caller for one second.
int check_hb_count_advice() {
    if (access(cvha::HA_CF, R_OK) != 0) {
        std::fprintf(stderr, "Can not read file %s.\n", cvha::HA_CF);
        return -1;
    }
    cvha::file_ptr fp(std::fopen(cvha::HA_CF, "r"));
    if (!fp) {
        std::fprintf(stderr, "Can not open file %s.\n", cvha::HA_CF);
        return -1;
    }
    int count = 0;
    std::string line;
    while (cf_read_line(fp.get(), 1023, line)) {
        auto words = cf_split_line(line);
        if (!words || words->size() < 2 || (*words)[0][0] == '#') continue;
        const std::string& key = (*words)[0];
        if (!is_mcast_key(key) && !is_ucast_key(key) && key != "serial") continue;
        // A bonded device already carries redundancy.
        if ((*words)[1].rfind("bond", 0) == 0) return 0;
        ++count;
    }
    if (count < 2) {
        std::fprintf(stderr, "\nWarning: Suggest configuring at least 2 heartbeats. Now only %d heartbeat(s).\n",
                     count);
        std::fprintf(stderr, "You can use heartbeat-add or cluster-init to add new heartbeat(s).\n\n");
        sleep(1);
    }
    return 0;
}

// Fills in what a short value leaves out and writes it to out, which is set only when the result
// is 0. It does not check ports or addresses, so the completed value still has to go through the
// line checks.
int complete_hb_value(const std::string& key, const std::string& value, const std::vector<kv_t>& list,
                      int product_type, std::string& out) {
    if (is_mcast_key(key)) {
        auto words = cf_split_line(value);
        if (!words) {
            std::fprintf(stderr, "Invalid multicast.\n");
            return -1;
        }
        if (words->size() == 1) {
            std::string group;
            // Type 4 takes the group of the first pair with the same key. The loop stops at that
            // pair even if it has no group, and a random group is then drawn.
            if (product_type == 4) {
                for (const auto& kv : list) {
                    if (kv.key != key) continue;
                    auto w = cf_split_line(kv.value);
                    if (w && w->size() > 1) group = (*w)[1];
                    break;
                }
            }
            if (group.empty()) group = get_random_mcast_group(key == "mcast" ? 4 : 6);
            out = value + " " + group + " " + HB_DEFAULT_PORT + " " + HB_DEFAULT_TTL + " " + HB_DEFAULT_LOOP;
        } else if (words->size() == 2) {
            out = value + " " + HB_DEFAULT_PORT + " " + HB_DEFAULT_TTL + " " + HB_DEFAULT_LOOP;
        } else {
            // With three or more words the value is taken as it stands, so a port given without a
            // TTL gets no defaults added.
            out = value;
        }
        return 0;
    }
    if (is_ucast_key(key)) {
        auto words = cf_split_line(value);
        if (!words) {
            std::fprintf(stderr, "Invalid unicast.\n");
            return -1;
        }
        const std::string& dev = (*words)[0];
        if (check_nic_exists(dev, nullptr, "") != 0) return -1;
        if (words->size() > 1) {
            out = value;
            return 0;
        }
        // Collects the address that each node in the list has on this device, joined by blanks.
        // Nodes where none is found are left out without an error.
        std::string addrs;
        for (const auto& kv : list) {
            if (kv.key != "node") continue;
            auto node = get_nth_word(kv.value, 0);
            if (!node) continue;
            std::string addr;
            // The lookup has one output for each family, and the key decides which is asked for:
            // ucast uses the third argument and ucast6 the fourth.
            const int found = key == "ucast" ? com_get_if_ipaddr_by_name(dev, *node, &addr, nullptr)
                                             : com_get_if_ipaddr_by_name(dev, *node, nullptr, &addr);
            if (found != 0 || addr.empty()) continue;
            if (addr.size() > 127) addr.resize(127);
            addrs += (addrs.empty() ? "" : " ") + addr;
        }
        // If no node gave an address, this is just the device and a blank, still with result 0;
        // check_ucast_line then refuses it for having a single word.
        out = dev + " " + addrs;
        return 0;
    }
    // Keys other than the multicast and unicast ones, such as serial, have nothing to complete.
    out = value;
    return 0;
}
