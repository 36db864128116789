// Stand-in of the mirror device tool drbdsetup in the forms the cluster
// uses: forced role changes (8.4 "primary <dev> --force=yes", 8.3 "<dev>
// primary -o"), the shell-variable status of a device ("<dev> sh-status",
// whose resynced percentage is what drbd-standin set gave), and the resync
// rate ("disk-options <dev> --resync-rate=<r>", "<dev> syncer -r <r>").
// Every call is recorded in drbdsetup.calls; a test makes a verb fail with a
// line "<verb> <status>" in drbdsetup.fail.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/drbd/standin_state.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitNoMinor = 10;

int usage() {
    std::fprintf(stderr,
                 "usage: drbdsetup primary|secondary <device> --force=yes\n"
                 "       drbdsetup <device> primary|secondary -o\n"
                 "       drbdsetup <device> sh-status\n"
                 "       drbdsetup disk-options <device> --resync-rate=<rate>\n"
                 "       drbdsetup <device> syncer -r <rate>\n");
    return kExitUsage;
}

std::string peer_half(const std::string& pair) {
    const auto slash = pair.find('/');
    return slash == std::string::npos ? "Unknown" : pair.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    drbd_standin::record_call("drbdsetup", argc, argv);
    if (argc < 3) return usage();
    const std::string a1 = argv[1], a2 = argv[2];
    const std::string a3 = argc > 3 ? argv[3] : "";
    // The verb and the device, whichever order the form uses.
    std::string verb, device;
    if ((a1 == "primary" || a1 == "secondary") && argc == 4 && a3 == "--force=yes") {
        verb = a1;
        device = a2;
    } else if ((a2 == "primary" || a2 == "secondary") && argc == 4 && a3 == "-o") {
        verb = a2;
        device = a1;
    } else if (a2 == "sh-status" && argc == 3) {
        verb = a2;
        device = a1;
    } else if (a1 == "disk-options" && argc == 4 && a3.rfind("--resync-rate=", 0) == 0) {
        verb = a1;
        device = a2;
    } else if (a2 == "syncer" && argc == 5 && a3 == "-r") {
        verb = a2;
        device = a1;
    } else {
        return usage();
    }
    if (const auto chosen = drbd_standin::chosen_failure("drbdsetup", verb)) return *chosen;
    const int minor = drbd_standin::device_minor(device);
    drbd_standin::State state = drbd_standin::load();
    drbd_standin::Minor* m = nullptr;
    for (auto& each : state.minors) {
        if (each.minor == minor) m = &each;
    }
    if (m == nullptr) {
        std::fprintf(stderr, "%s: No such minor\n", device.c_str());
        return kExitNoMinor;
    }
    if (verb == "sh-status") {
        std::printf("_minor=%d\n_res_name=%s\n_cstate=%s\n_role=%s\n_peer=%s\n_disk=%s\n", m->minor,
                    m->res.c_str(), m->cs.c_str(), m->ro.substr(0, m->ro.find('/')).c_str(),
                    peer_half(m->ro).c_str(), m->ds.substr(0, m->ds.find('/')).c_str());
        if (!m->synced.empty()) std::printf("_resynced_percent=%s\n", m->synced.c_str());
        std::printf("_sh_status_process\n");
        return 0;
    }
    if (verb == "primary" || verb == "secondary") {
        m->ro = (verb == "primary" ? "Primary/" : "Secondary/") + peer_half(m->ro);
        return drbd_standin::save(state, true) ? 0 : kExitUsage;
    }
    return 0;  // the resync rate is the kernel's; the report does not show it
}
