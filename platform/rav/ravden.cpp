// ravden: the remote-execution server of a node. It listens only on the
// node's cluster addresses (its `node` and `ucast` addresses of ha.cf, or
// those given with -a), talks only to peers at cluster addresses, and serves
// only requests that carry a valid code under the cluster key: running a
// shell command, storing a file, handing out a file.
//   ravden [-a address]... [-r root]
// -r (tests) puts the files it stores and hands out below root, and starts
// commands in root with RAVDEN_ROOT set to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/cfreader.h"
#include "common/glue.h"
#include "common/log.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/ratelimit.h"
#include "platform/rav/rav_proto.h"

namespace {

constexpr int REQUEST_TIMEOUT_S = 30;
constexpr std::size_t OUTPUT_KEEP = 16u << 20;  // output beyond this is read and dropped
constexpr int MAX_SERVING = 64;                 // connections served at once

// Largest field of a request (op, client nonce, command or path, mode,
// data, code): only the data of a stored file may be large.
const std::vector<std::size_t> REQUEST_CAPS = {16, rav::NONCE_LEN, 65536, 16, rav::FIELD_MAX, 128};

std::string g_root;  // -r
cvha::LogLimiter rate_limited;  // the accepting loop's lines

struct Reply {
    std::string status, arg, data;
};

// The addresses a peer may come from: every address of ha.cf's node lines,
// read anew for each connection, this host's loopback, and a connection from
// this host to its own address (a tool asking its own node before ha.cf names
// it): the kernel never accepts that source from outside.
bool peer_allowed(const std::string& peer, const std::string& local) {
    if (peer.rfind("127.", 0) == 0 || peer == "::1") return true;
    if (peer == local) return true;
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) return false;
    for (const auto& n : nodes) {
        for (const auto& ip : n.iplist) {
            if (rav::canonical_address(ip) == peer) return true;
        }
    }
    return false;
}

Reply run_command(const std::string& cmd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {"255", "pipe failed", ""};
    rav::Fd rd(fds[0]), wr(fds[1]);
    pid_t pid = fork();
    if (pid < 0) return {"255", "fork failed", ""};
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(wr.get(), 1);
        dup2(null, 2);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGCHLD, SIG_DFL);
        // Under -r (tests) a command starts in the root and can find it.
        if (!g_root.empty()) setenv("RAVDEN_ROOT", g_root.c_str(), 1);
        if (chdir(g_root.empty() ? "/" : g_root.c_str()) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    wr.reset();
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(rd.get(), buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (out.size() < OUTPUT_KEEP) out.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {std::to_string(code), "", out};
}

Reply store_file(const std::string& path, const std::string& mode_text, const std::string& data) {
    if (path.empty() || path[0] != '/') return {"1", "not an absolute path", ""};
    unsigned mode = static_cast<unsigned>(std::strtoul(mode_text.c_str(), nullptr, 8)) & 07777;
    std::string err = rav::replace_file_reason(g_root + path, data, mode);
    if (!err.empty()) return {"1", err, ""};
    return {"0", "", ""};
}

Reply hand_out_file(const std::string& path) {
    if (path.empty() || path[0] != '/') return {"1", "not an absolute path", ""};
    std::string data;
    unsigned mode = 0;
    std::string err = rav::read_whole_file(g_root + path, data, mode);
    if (!err.empty()) return {"1", err, ""};
    char mode_text[16];
    std::snprintf(mode_text, sizeof mode_text, "%o", mode);
    return {"0", mode_text, data};
}

void serve(int conn, const std::string& peer) {
    std::string why;
    auto key = rav::load_cluster_key(cvha::AUTHKEYS, &why);
    if (!key) {
        cl_log(LOG_ERR, "ravden: %s", why.c_str());
        return;
    }
    // One deadline for the whole request: a peer that sends slowly cannot
    // hold a slot for longer.
    const rav::Deadline deadline = rav::Clock::now() + std::chrono::seconds(REQUEST_TIMEOUT_S);
    const std::string snonce = rav::make_nonce();
    std::string hello;
    rav::put_field(hello, rav::HELLO);
    rav::put_field(hello, snonce);
    if (!rav::write_all(conn, hello, deadline)) return;
    std::vector<std::string> f;  // op, cnonce, a1, a2, data, mac
    if (!rav::read_fields(conn, REQUEST_CAPS, f, deadline)) {
        cl_log(LOG_WARNING, "ravden: incomplete, late or oversized request from %s", peer.c_str());
        return;
    }
    if (f[1].size() != rav::NONCE_LEN ||
        !rav::same_digest(f[5], rav::mac(*key, "ravlet-request", {snonce, f[0], f[1], f[2], f[3], f[4]}))) {
        cl_log(LOG_WARNING, "ravden: request from %s failed authentication", peer.c_str());
        return;
    }
    Reply reply;
    if (f[0] == rav::OP_EXEC) {
        cl_log(LOG_INFO, "ravden: command from %s", peer.c_str());
        reply = run_command(f[2]);
    } else if (f[0] == rav::OP_PUT) {
        cl_log(LOG_INFO, "ravden: file %s from %s", f[2].c_str(), peer.c_str());
        reply = store_file(f[2], f[3], f[4]);
    } else if (f[0] == rav::OP_GET) {
        cl_log(LOG_INFO, "ravden: file %s to %s", f[2].c_str(), peer.c_str());
        reply = hand_out_file(f[2]);
    } else {
        reply = {"1", "unknown request", ""};
    }
    std::string out;
    for (const auto& x : {reply.status, reply.arg, reply.data}) rav::put_field(out, x);
    rav::put_field(out, rav::mac(*key, "ravden-reply", {f[1], reply.status, reply.arg, reply.data}));
    // The reply has a deadline of its own: a peer that reads slowly is left.
    if (!rav::write_all(conn, out, rav::Clock::now() + std::chrono::seconds(REQUEST_TIMEOUT_S))) {
        cl_log(LOG_WARNING, "ravden: reply to %s not delivered", peer.c_str());
    }
}

// This node's cluster addresses: those of its `node` line, and the
// addresses of `ucast` lines (those that are not this host's do not bind).
std::vector<std::string> cluster_addresses() {
    std::vector<std::string> out;
    std::vector<node_iplist_t> nodes;
    const std::string me = ha_get_localnode();
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) == 0) {
        for (const auto& n : nodes) {
            if (n.node == me) out.insert(out.end(), n.iplist.begin(), n.iplist.end());
        }
    }
    for (const auto& line : read_file_line_by_key(cvha::HA_CF, "ucast")) {
        auto words = cf_split_line(line);
        if (words && words->size() >= 3) out.push_back((*words)[2]);
    }
    return out;
}

[[nodiscard]] int listen_on(const std::string& address, bool must) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    if (!rav::make_sockaddr(address, rav::RAVDEN_PORT, sa, len)) {
        std::fprintf(stderr, "ravden: bad address '%s'\n", address.c_str());
        return -1;
    }
    rav::Fd fd(socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sa.ss_family == AF_INET6) setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(fd.get(), 16) != 0) {
        if (must || errno != EADDRNOTAVAIL) {
            std::fprintf(stderr, "ravden: cannot listen on %s: %s\n", address.c_str(), std::strerror(errno));
        }
        return -1;
    }
    return fd.release();
}

std::string peer_text(const sockaddr_storage& sa) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr, buf, sizeof buf);
    } else {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&sa);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], buf, sizeof buf);
        } else {
            inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
        }
    }
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> given;
    int opt;
    while ((opt = getopt(argc, argv, "a:r:")) != -1) {
        if (opt == 'a') given.emplace_back(optarg);
        else if (opt == 'r') g_root = optarg;
        else {
            std::fprintf(stderr, "usage: ravden [-a address]... [-r root]\n");
            return 2;
        }
    }
    cvha::log_init("ravden", LOG_LOCAL6, 0, false);
    std::string why;
    if (!rav::load_cluster_key(cvha::AUTHKEYS, &why)) {
        std::fprintf(stderr, "ravden: %s\n", why.c_str());
        return 1;
    }
    const bool must = !given.empty();
    std::vector<std::string> addresses = must ? given : cluster_addresses();
    std::vector<rav::Fd> listeners;
    std::set<std::string> seen;
    for (const auto& a : addresses) {
        if (!seen.insert(rav::canonical_address(a)).second) continue;
        int fd = listen_on(a, must);
        if (fd < 0) {
            if (must) return 1;
            continue;
        }
        listeners.emplace_back(fd);
    }
    if (listeners.empty()) {
        std::fprintf(stderr, "ravden: no cluster address to listen on\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    cl_log(LOG_INFO, "ravden: started");

    std::vector<pollfd> fds;
    for (const auto& l : listeners) fds.push_back({l.get(), POLLIN, 0});
    int serving = 0;
    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) --serving;
        if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (const auto& p : fds) {
            if (!(p.revents & POLLIN)) continue;
            sockaddr_storage sa{};
            socklen_t len = sizeof sa;
            rav::Fd conn(accept4(p.fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC));
            if (conn.get() < 0) continue;
            const std::string peer = peer_text(sa);
            sockaddr_storage own{};
            socklen_t own_len = sizeof own;
            const std::string local = getsockname(conn.get(), reinterpret_cast<sockaddr*>(&own), &own_len) == 0
                                          ? peer_text(own)
                                          : std::string();
            if (!peer_allowed(peer, local)) {
                rate_limited.log("refused:" + peer, LOG_WARNING,
                                 "ravden: refused a connection from %s (not a cluster address)", peer.c_str());
                continue;
            }
            if (serving >= MAX_SERVING) {
                rate_limited.log("busy", LOG_WARNING, "ravden: busy, connection from %s closed", peer.c_str());
                continue;
            }
            pid_t pid = fork();
            if (pid == 0) {
                for (auto& l : listeners) l.reset();
                serve(conn.get(), peer);
                conn.reset();
                _exit(0);
            }
            if (pid > 0) ++serving;
        }
    }
}
