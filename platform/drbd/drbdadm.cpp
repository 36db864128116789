// Stand-in of the mirror administration tool drbdadm: reports its version
// and the state of a resource, and changes the node's stand-in state (up,
// down, attach, roles, connection, outdate, invalidate, adjust) as the real
// tool changes the kernel's, rewriting the mirror report. Every call is
// recorded; a test makes a verb fail with a line "<verb> <status>" in
// drbdadm.fail. Bringing a resource up makes its device /dev/drbdN (in
// $DRBD_STANDIN_DEV when set) a device node of this host's backing disk, so
// that file systems on it really work.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/drbd_res.h"
#include "platform/drbd/standin_state.h"

using drbd_standin::Minor;
using drbd_standin::State;

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitNotConfigured = 10;  // what drbdadm gives for a minor not allocated

int usage() {
    std::fprintf(stderr,
                 "usage: drbdadm -Version\n"
                 "       drbdadm role|cstate|dstate|status|up|down|attach|primary|secondary|connect|"
                 "disconnect|outdate|invalidate|invalidate-remote|resize|adjust <resource>\n"
                 "       drbdadm -- [<option>...] create-md|connect <resource>\n"
                 "       drbdadm adjust all\n");
    return kExitUsage;
}

// "8.3.11" as 0x08030b.
unsigned version_code(const std::string& version) {
    unsigned major = 0, minor = 0, sub = 0;
    std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &sub);
    return (major << 16) | (minor << 8) | sub;
}

int print_version(const State& state) {
    const unsigned code = version_code(state.version);
    std::printf("DRBDADM_BUILDTAG=GIT-hash:\\ 0000000000000000000000000000000000000000\\ "
                "build\\ by\\ corvaneha\\ stand-in\n");
    std::printf("DRBDADM_API_VERSION=88\n");
    std::printf("DRBD_KERNEL_VERSION_CODE=0x%06x\n", code);
    std::printf("DRBDADM_VERSION_CODE=0x%06x\n", code);
    std::printf("DRBDADM_VERSION=%s\n", state.version.c_str());
    return 0;
}

// The minor number of a resource's device, from its resource file.
bool configured_minor(const std::string& res, int& minor) {
    if (res.find_first_of(" \t\n") != std::string::npos) return false;
    std::string device;
    if (_read_drbd_device(res, device) != 0) return false;
    minor = drbd_standin::device_minor(device);
    return minor >= 0;
}

// The device node of a minor: this host's backing disk under the mirror's
// name. Left alone when it exists or the disk is no block device here.
void make_device(const std::string& res, int minor) {
    const char* dev_dir = std::getenv("DRBD_STANDIN_DEV");
    const std::string node = std::string(dev_dir != nullptr ? dev_dir : "/dev") + "/drbd" + std::to_string(minor);
    char host[256] = {};
    std::string disk;
    struct stat st {};
    if (gethostname(host, sizeof host - 1) != 0 || _read_drbd_disk(res, host, disk) != 0) return;
    if (stat(disk.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return;
    if (mknod(node.c_str(), S_IFBLK | 0660, st.st_rdev) != 0 && errno != EEXIST)
        std::fprintf(stderr, "cannot make %s: %s\n", node.c_str(), std::strerror(errno));
}

// The local half and the peer half of "Local/Peer".
std::string half(const std::string& pair, bool local) {
    const auto slash = pair.find('/');
    if (slash == std::string::npos) return local ? pair : "Unknown";
    return local ? pair.substr(0, slash) : pair.substr(slash + 1);
}

// Brings a resource up as a freshly attached, unconnected secondary.
int up(State& state, const std::string& res) {
    if (state.find_res(res) != nullptr) return 0;
    int minor = 0;
    if (!configured_minor(res, minor)) {
        std::fprintf(stderr, "'%s' not defined in your config.\n", res.c_str());
        return kExitNotConfigured;
    }
    Minor m;
    m.minor = minor;
    m.res = res;
    m.cs = "WFConnection";
    m.ro = "Secondary/Unknown";
    m.ds = "UpToDate/DUnknown";
    state.put(m);
    make_device(res, minor);
    return 0;
}

// drbd 8.4's status text of one resource.
void print_status(const Minor& m) {
    std::printf("%s role:%s\n  disk:%s\n  peer connection:%s role:%s\n    peer-disk:%s\n", m.res.c_str(),
                half(m.ro, true).c_str(), half(m.ds, true).c_str(), m.cs.c_str(), half(m.ro, false).c_str(),
                half(m.ds, false).c_str());
}

int run(State& state, const std::string& verb, const std::string& res) {
    if (verb == "up") return up(state, res);
    if (verb == "create-md") {
        int minor = 0;
        if (!configured_minor(res, minor)) {
            std::fprintf(stderr, "'%s' not defined in your config.\n", res.c_str());
            return kExitNotConfigured;
        }
        std::printf("New drbd meta data block successfully created.\n");
        return 0;
    }
    if (verb == "attach") {
        const bool was_up = state.find_res(res) != nullptr;
        if (const int rc = up(state, res); rc != 0) return rc;
        Minor* m = state.find_res(res);
        if (!was_up) m->cs = "StandAlone";
        if (half(m->ds, true) == "Diskless") m->ds = "UpToDate/" + half(m->ds, false);
        return 0;
    }
    if (verb == "adjust") {
        if (res == "all") {
            std::vector<std::string> names;
            // Without /etc/drbd.d there is nothing to adjust.
            (void)get_drbd_resources(names, static_cast<int>(DRBD_RES_NAME_MAX) + 1);
            int rc = 0;
            for (const std::string& name : names) {
                if (run(state, verb, name) != 0) rc = kExitNotConfigured;
            }
            return rc;
        }
        if (const int rc = up(state, res); rc != 0) return rc;
        Minor* m = state.find_res(res);
        if (m->cs == "StandAlone") m->cs = "WFConnection";
        return 0;
    }
    Minor* m = state.find_res(res);
    if (m == nullptr) {
        std::fprintf(stderr, "%s: Device minor not allocated\n", res.c_str());
        return kExitNotConfigured;
    }
    if (verb == "role") {
        std::printf("%s\n", m->ro.c_str());
    } else if (verb == "cstate") {
        std::printf("%s\n", m->cs.c_str());
    } else if (verb == "dstate") {
        std::printf("%s\n", m->ds.c_str());
    } else if (verb == "status") {
        print_status(*m);
    } else if (verb == "invalidate") {
        m->ds = "Inconsistent/" + half(m->ds, false);
    } else if (verb == "invalidate-remote") {
        m->ds = half(m->ds, true) + "/Inconsistent";
    } else if (verb == "resize") {
        // The size is the kernel's; nothing the report shows changes.
    } else if (verb == "down") {
        state.remove_res(res);
    } else if (verb == "primary" || verb == "secondary") {
        m->ro = (verb == "primary" ? "Primary/" : "Secondary/") + half(m->ro, false);
    } else if (verb == "connect") {
        if (m->cs == "StandAlone") m->cs = "WFConnection";
    } else if (verb == "disconnect") {
        m->cs = "StandAlone";
        m->ro = half(m->ro, true) + "/Unknown";
        m->ds = half(m->ds, true) + "/DUnknown";
        m->synced.clear();
        m->finish.clear();
    } else if (verb == "outdate") {
        m->ds = "Outdated/" + half(m->ds, false);
    } else {
        return usage();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    drbd_standin::record_call(argc, argv);
    State state = drbd_standin::load();
    if (argc == 2 && std::strcmp(argv[1], "-Version") == 0) return print_version(state);
    // "drbdadm -- <options> <verb> <resource>": the options only reach the
    // trace (a discarding connect resolves on the peers, which are not kept).
    const bool with_options = argc > 3 && std::strcmp(argv[1], "--") == 0;
    if (argc != 3 && !with_options) return usage();
    const std::string verb = argv[argc - 2];
    if (with_options && verb != "create-md" && verb != "connect") return usage();
    if (const auto chosen = drbd_standin::chosen_failure("drbdadm", verb)) return *chosen;
    const bool reads_only = verb == "role" || verb == "cstate" || verb == "dstate" || verb == "status" ||
                            verb == "create-md" || verb == "resize";
    const int rc = run(state, verb, argv[argc - 1]);
    if (rc != 0 || reads_only) return rc;
    return drbd_standin::save(state, true) ? 0 : kExitUsage;
}
