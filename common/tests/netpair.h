// Test helper: a second network namespace joined to the test's own by a veth
// pair (cvt0 here, cvt1 there), torn down by the destructor, so a failing
// test leaves nothing behind. Addresses come from the documentation ranges.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cvha_test {

inline constexpr const char* kHereIf = "cvt0";
inline constexpr const char* kThereIf = "cvt1";
inline constexpr const char* kHereMac = "02:00:5e:00:53:01";
inline constexpr const char* kThereMac = "02:00:5e:00:53:02";

inline int sh(const std::string& cmd) {
    const int status = std::system(cmd.c_str());
    return status == 0 ? 0 : 1;
}

// The first line of a command's output, line end removed.
inline std::string sh_line(const std::string& cmd) {
    std::string line;
    if (FILE* fp = popen(cmd.c_str(), "r")) {
        char buf[512];
        if (std::fgets(buf, sizeof buf, fp) != nullptr) line = buf;
        pclose(fp);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

class NetPair {
public:
    NetPair() : ns_("cvhat-" + std::to_string(getpid())) {}
    NetPair(const NetPair&) = delete;
    NetPair& operator=(const NetPair&) = delete;
    ~NetPair() { down(); }

    // Creates the namespace and the pair, both ends up, IPv6 without
    // duplicate-address detection (addresses are usable at once).
    bool up() {
        made_ = true;
        return private_netns_dir() &&
               sh("sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0") ==
                   0 &&
               sh("ip netns add " + ns_) == 0 &&
               there("sysctl -qw net.ipv6.conf.all.accept_dad=0 "
                     "net.ipv6.conf.default.accept_dad=0 && ip link set lo up") == 0 &&
               sh(std::string("ip link add ") + kHereIf + " address " + kHereMac +
                  " type veth peer name " + kThereIf + " address " + kThereMac + " netns " +
                  ns_) == 0 &&
               sh(std::string("ip link set ") + kHereIf + " up") == 0 &&
               there(std::string("ip link set ") + kThereIf + " up") == 0;
    }

    void down() {
        if (!made_) return;
        made_ = false;
        sh(std::string("ip link del ") + kHereIf + " 2>/dev/null");
        sh("ip netns del " + ns_ + " 2>/dev/null");
        sh("ip addr flush dev lo scope global 2>/dev/null");
        sh("ip -6 addr flush dev lo scope global 2>/dev/null");
    }

    // Runs a shell command inside the other namespace: 0 on success.
    int there(const std::string& cmd) const {
        return sh("ip netns exec " + ns_ + " sh -c '" + cmd + "'");
    }
    int here_addr(const std::string& cidr, const char* dev = kHereIf) const {
        return sh("ip addr add " + cidr + " dev " + dev + " nodad 2>/dev/null || ip addr add " +
                  cidr + " dev " + dev);
    }
    int there_addr(const std::string& cidr) const {
        const std::string add = "ip addr add " + cidr + " dev " + kThereIf;
        return there(add + " nodad 2>/dev/null || " + add);
    }
    const std::string& ns() const { return ns_; }

private:
    // The namespace handles live on a tmpfs of the test's own mount
    // namespace, so nothing is left in the machine's /run even after a crash.
    static bool private_netns_dir() {
        static bool mounted = false;
        if (mounted) return true;
        mkdir("/run/netns", 0755);
        mounted = mount("tmpfs", "/run/netns", "tmpfs", 0, "mode=0755") == 0;
        return mounted;
    }

    std::string ns_;
    bool made_ = false;
};

}  // namespace cvha_test
