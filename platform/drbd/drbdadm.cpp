// Stand-in of the mirror administration tool drbdadm: reports its version
// and the state of a resource, and changes the node's stand-in state (up,
// down, roles, connection, outdate, adjust) as the real tool changes the
// kernel's, rewriting the mirror report. Every call is recorded.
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
                 "       drbdadm role|cstate|dstate|up|down|primary|secondary|connect|"
                 "disconnect|outdate|adjust <resource>\n"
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
    const std::string prefix = DRBD_DEV_PREFIX;
    if (device.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string number = device.substr(prefix.size());
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    minor = std::atoi(number.c_str());
    return true;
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
    return 0;
}

int run(State& state, const std::string& verb, const std::string& res) {
    if (verb == "up") return up(state, res);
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
    if (argc != 3) return usage();
    const std::string verb = argv[1];
    const bool reads_only = verb == "role" || verb == "cstate" || verb == "dstate";
    const int rc = run(state, verb, argv[2]);
    if (rc != 0 || reads_only) return rc;
    return drbd_standin::save(state, true) ? 0 : kExitUsage;
}
