// SCSI-3 persistent reservation fencing: key derivation and the sg_persist
// and sg_inq commands, run from argument vectors on the physical volume of
// the fencing volume group.
#include "clients/fence_scsi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/glue.h"
#include "common/spawn_read.h"
#include "common/sysprobe.h"
#include "common/util.h"

namespace {

// Turns a cluster name and a node name into a hexadecimal reservation key and drives the SCSI
// command line tools with it. The functions that address a disk first resolve the volume group to
// its physical volume, then run their commands through run_read and judge them by result code or
// by text in the output. Nothing is remembered between calls: the key travels as text through the
// caller, from fence_scsi_make_key to the key file, registration, check, reservation and release.
// A result of 1 means success and 0 failure, while fence_scsi_check_key adds 2 for "could not
// tell".
constexpr std::size_t kHashTextMax = 64;
constexpr std::size_t kOutputMax = 32768;
constexpr std::size_t kKeyDigitsMax = 16;
constexpr const char* kKeyDir = "/var/run/cluster";

// Runs the command and logs its output; -1 when it cannot be run.
int run_read(const std::vector<std::string>& argv, std::string& out) {
    // A result of zero or more is passed on unchanged, so the caller picks how strict it is: "< 0"
    // rejects just a command that did not run, "!= 0" rejects a non-zero result too.
    const int rc = ha_spawn_read(argv, out, kOutputMax);
    if (rc >= 0) cl_log(LOG_DEBUG, "the buf is :%s\n", out.c_str());
    return rc;
}

// The physical volume of the group; false (logged) when there is none.
bool pv_of(const char* vgname, std::string& pv) {
    if (ha_get_lvm_pvdisk(vgname, pv) == 1) return true;
    cl_log(LOG_ERR, "get pvname of %s error!\n", vgname);
    return false;
}

// The physical volume a command on key and group addresses; false (logged)
// for a null argument or a group without one.
bool command_pv(const char* key, const char* vgname, const char* null_text, std::string& pv) {
    if (key == nullptr || vgname == nullptr) {
        cl_log(LOG_ERR, "%s", null_text);
        return false;
    }
    return pv_of(vgname, pv);
}

std::string_view trim(std::string_view s) {
    // No '\n' here, because listing_holds has already split the text at line ends.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// True when a line of the key listing ("    0x1a2b") is the key's number.
bool listing_holds(const std::string& listing, std::uint64_t key) {
    std::size_t start = 0;
    // With "<=" an empty listing still gets one pass with an empty line. A last line without '\n'
    // ends at size(), so start becomes size() + 1 and the loop stops.
    while (start <= listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string_view line = trim(std::string_view(listing).substr(start, end - start));
        // The prefix is required here although parse_reservation_key also takes bare digits;
        // otherwise a line that is just a number, such as "10", would count as a key.
        if (line.size() > 2 && line[0] == '0' && (line[1] == 'x' || line[1] == 'X')) {
            if (const auto listed = cvha::parse_reservation_key(line); listed && *listed == key) return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

namespace cvha {
std::optional<std::uint64_t> parse_reservation_key(std::string_view text) {
    // A lone "0x" keeps its prefix because of the size test, and the loop then rejects it at the
    // 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    // Sixteen digits of four bits fill the 64-bit value exactly, so the shift below cannot lose
    // bits. Leading zeros count towards the limit.
    if (text.empty() || text.size() > kKeyDigitsMax) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // For "1a2b" the value grows as 0x1, 0x1a, 0x1a2, 0x1a2b.
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}
}  // namespace cvha

long ha_string_xor_hash(const char* text) {
    if (text == nullptr) return 0;
    // Reads at most 64 bytes, so longer names that agree in their first 64 bytes get the same
    // hash.
    const std::size_t len = strnlen(text, kHashTextMax);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::uint32_t hash = 0;
    for (std::size_t k = 0; 2 * k < len; ++k) {
        const std::uint32_t hi = bytes[2 * k];
        const std::uint32_t lo = 2 * k + 1 < len ? bytes[2 * k + 1] : 0;
        // Bytes are taken in pairs, high byte first, and pair k is shifted by k % 16 before the
        // XOR. "abc" gives 0x6162, then 0x6300 << 1 = 0xc600, together 0xa762; an odd last byte is
        // paired with 0.
        hash ^= (hi << 8 | lo) << (k % 16);
    }
    return static_cast<long>(hash & 0x7fffffffU);
}

int fence_scsi_make_key(const char* nodename, const char* clustername, std::string* key) {
    if (nodename == nullptr || clustername == nullptr) {
        cl_log(LOG_ERR, "nodename or clustername is null");
        return 0;
    }
    const long node_id = ha_string_xor_hash(nodename);
    const long cluster_id = ha_string_xor_hash(clustername);
    cl_log(LOG_INFO, "node_id is:%ld ,cluster_id is :%ld\n", node_id, cluster_id);
    if (key == nullptr) return 0;
    char buf[64];
    // Four digits are the minimum, not the width: cluster "abc" and node "ab" give "a7626162". A
    // 31-bit hash needs up to eight digits, so the key never passes the 16 that
    // parse_reservation_key accepts.
    std::snprintf(buf, sizeof buf, "%.4lx%.4lx", static_cast<unsigned long>(cluster_id),
                  static_cast<unsigned long>(node_id));
    *key = buf;
    cl_log(LOG_INFO, "key valus is is :%s\n", buf);
    return 1;
}

int fence_scsi_write_key_file(const char* key) {
    if (key == nullptr) {
        cl_log(LOG_ERR, "input key is null!\n");
        return 0;
    }
    // The directory belongs to the fence agents' run-time state and may not
    // exist yet on a freshly booted node.
    if (mkdir(kKeyDir, 0755) != 0 && errno != EEXIST) {
        cl_log(LOG_ERR, "open key file fail!\n");
        return 0;
    }
    // O_TRUNC matters when the old key was longer, since its tail would otherwise remain behind
    // the new one.
    const int fd = open(FENCE_SCSI_KEY_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        cl_log(LOG_ERR, "open key file fail!\n");
        return 0;
    }
    const std::size_t len = std::strlen(key);
    const bool ok = write(fd, key, len) == static_cast<ssize_t>(len);
    // Closed even after a failed write, so the descriptor does not leak. A close error counts as
    // failure because it can report a delayed write error.
    const bool closed = close(fd) == 0;
    if (!ok || !closed) {
        cl_log(LOG_ERR, "write key file fail!\n");
        return 0;
    }
    cl_log(LOG_INFO, "write key file success!\n");
    return 1;
}

int fence_scsi_register_key(const char* key, const char* vgname) {
    std::string pv;
    if (!command_pv(key, vgname, "input key or dev value is NULL!\n", pv)) return 0;
    cl_log(LOG_INFO, "input dev is :%s,pvname is :%s\n", vgname, pv.c_str());
    std::string out;
    if (run_read({"sg_persist", "--out", "--register", std::string("--param-sark=") + key, pv}, out) < 0) {
        cl_log(LOG_ERR, "popen cmd error!\n");
        return 0;
    }
    // Once the command has run, this text in its output decides, not the result code.
    if (out.find("command failed") != std::string::npos) {
        cl_log(LOG_ERR, "the key regist fail!\n");
        return 0;
    }
    return 1;
}

int fence_scsi_check_key(const char* key, const char* vgname) {
    if (key == nullptr || vgname == nullptr) {
        cl_log(LOG_ERR, "input key or dev value is NULL!");
        return 2;
    }
    std::string pv;
    if (ha_get_lvm_pvdisk(vgname, pv) != 1) {
        cl_log(LOG_ERR, "get pvname of %s error!", vgname);
        return 2;
    }
    std::string out;
    if (run_read({"sg_persist", "--in", "--read-keys", "--device=" + pv}, out) < 0) {
        cl_log(LOG_ERR, "popen cmd error!");
        return 2;
    }
    // Compared as numbers: the listing drops leading zeros of a key.
    const auto own = cvha::parse_reservation_key(key);
    // Key "000a6162" matches a listed "0xa6162", as both are the same number. A key that is not
    // valid hexadecimal matches nothing and gives 0.
    if (own && listing_holds(out, *own)) {
        cl_log(LOG_INFO, "the key already regist");
        return 1;
    }
    cl_log(LOG_INFO, "the key does not regist");
    return 0;
}

int fence_scsi_reserve_key(const char* key, const char* vgname, int type) {
    std::string pv;
    if (!command_pv(key, vgname, "input value is NULL!\n", pv)) return 0;
    std::string out;
    // SCSI accepts a reservation just from a registered initiator, so fence_scsi_register_key has
    // to come first.
    if (run_read({"sg_persist", "-n", "-o", "-R", "-T", std::to_string(type), "-K", key, "-d", pv}, out) != 0) {
        cl_log(LOG_ERR, "do reserve key fail!\n");
        return 0;
    }
    return 1;
}

int fence_scsi_release_key(const char* key, const char* vgname) {
    std::string pv;
    if (!command_pv(key, vgname, "input value is NULL!\n", pv)) return 0;
    std::string out;
    // A non-zero result ends the release here, before anything on the device is changed.
    if (run_read({"sg_persist", "-i", "-r", pv}, out) != 0) {
        cl_log(LOG_INFO, "no reserve key need released!\n");
        return 0;
    }
    // The CLEAR action removes the registrations of all nodes along with the reservation, so each
    // node must register again before it can reserve.
    if (run_read({"sg_persist", "-o", "-C", "-K", key, pv}, out) != 0) {
        cl_log(LOG_ERR, "release reserve key fail!\n");
        return 0;
    }
    return 1;
}

int fence_scsi_check_spc3(const char* dev) {
    if (dev == nullptr) {
        cl_log(LOG_ERR, "input  dev value is NULL!");
        return 0;
    }
    std::string vg;
    std::string pv;
    // Goes from device to volume group to physical volume; the second lookup runs just when the
    // first one succeeded.
    if (ha_get_lvm_vgname(dev, vg) != 1 || ha_get_lvm_pvdisk(vg, pv) != 1) {
        cl_log(LOG_ERR, "get pvname of %s error!\n", dev);
        return 0;
    }
    cl_log(LOG_INFO, "input  dev is:%s,vgname is :%s,pvname is :%s ", dev, vg.c_str(), pv.c_str());
    std::string out;
    if (run_read({"sg_inq", pv}, out) < 0) {
        cl_log(LOG_ERR, "popen cmd error!\n");
        return 0;
    }
    // Just this exact tag in the output counts as support.
    if (out.find("[SPC-3]") == std::string::npos) {
        cl_log(LOG_ERR, "The device %s does not support SCSI3!\n", dev);
        return 0;
    }
    return 1;
}
