// ravlet: the remote-execution client. "-g CMD ADDR..." runs CMD through the
// ravden of the first address that answers and ends with its exit status
// (200: no ravden could be reached); "-f" copies files to or from nodes.
// Every exchange is authenticated with the cluster key (see rav_proto.h).
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/paths.h"
#include "platform/rav/rav_proto.h"

namespace {

// Limits the wait on one address, so a dead one delays run_command by at most these seconds before
// it tries the next.
constexpr int CONNECT_TIMEOUT_S = 5;
constexpr int HELLO_TIMEOUT_S = 10;
constexpr int FILE_TIMEOUT_S = 60;

// arg depends on the outcome: the reason as text when ravden refuses or fails, the octal mode
// after a successful get, otherwise empty. data holds a command's output or a fetched file's
// bytes.
struct Reply {
    std::string status, arg, data;
};

// How a call ended: no ravden reached (another address may be tried), the
// request went out but no valid reply came, or a reply.
enum class Outcome { unreachable, lost, replied };

// Returns a connected, blocking socket that the caller must close, or -1. The socket starts out
// non-blocking so that poll, not the kernel's much longer connect time-out, decides how long to
// wait.
[[nodiscard]] int connect_to(const std::string& address) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    if (!rav::make_sockaddr(address, rav::RAVDEN_PORT, sa, len)) {
        std::fprintf(stderr, "ravlet: bad address '%s'\n", address.c_str());
        return -1;
    }
    rav::Fd fd(socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return -1;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        if (errno != EINPROGRESS) return -1;
        pollfd p{fd.get(), POLLOUT, 0};
        if (poll(&p, 1, CONNECT_TIMEOUT_S * 1000) != 1) return -1;
        int err = 0;
        socklen_t elen = sizeof err;
        // poll also reports a refused connect as writable, so only SO_ERROR tells success from
        // failure.
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &elen) != 0 || err != 0) return -1;
    }
    // Back to blocking mode: the time-outs call() sets on the socket act only on reads and writes
    // that block.
    int flags = fcntl(fd.get(), F_GETFL);
    fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd.release();
}

// Runs one exchange on a connection of its own: greeting, request, reply. reply is filled in only
// when the result is replied. The split between unreachable and lost matters to run_command, which
// goes on to another address only after unreachable.
Outcome call(const std::string& key, const std::string& address, const std::string& op,
             const std::string& a1, const std::string& a2, const std::string& data, Reply& reply) {
    rav::Fd fd(connect_to(address));
    if (fd.get() < 0) return Outcome::unreachable;
    rav::set_timeout(fd.get(), HELLO_TIMEOUT_S);
    std::vector<std::string> hello;
    // ravden closes without a greeting when it is busy, has no usable key or does not accept this
    // peer, so those cases also end as unreachable.
    if (!rav::read_fields(fd.get(), 2, hello) || hello[0] != rav::HELLO ||
        hello[1].size() != rav::NONCE_LEN) {
        return Outcome::unreachable;
    }
    const std::string cnonce = rav::make_nonce();
    std::string request;
    // ravden reads these fields by position and caps each one by its place, so the order must
    // match on both sides. The code goes last and covers the server's nonce first, then the fields
    // in the order sent.
    for (const auto& f : {op, cnonce, a1, a2, data}) rav::put_field(request, f);
    rav::put_field(request, rav::mac(key, "ravlet-request", {hello[1], op, cnonce, a1, a2, data}));
    // A failed write still counts as unreachable: the code is the last field, so ravden cannot
    // have received the complete request and will not have run it.
    if (!rav::write_all(fd.get(), request)) return Outcome::unreachable;

    // A command may run for minutes (a cluster start waits for the daemons).
    rav::set_timeout(fd.get(), op == rav::OP_EXEC ? 0 : FILE_TIMEOUT_S);
    std::vector<std::string> f;
    if (!rav::read_fields(fd.get(), 4, f)) return Outcome::lost;
    // Including cnonce ties the reply to this very request; a valid reply to an earlier one gives
    // a different code.
    if (!rav::same_digest(f[3], rav::mac(key, "ravden-reply", {cnonce, f[0], f[1], f[2]}))) {
        std::fprintf(stderr, "ravlet: reply from %s failed authentication\n", address.c_str());
        return Outcome::lost;
    }
    reply = {f[0], f[1], f[2]};
    return Outcome::replied;
}

// Accepts only a whole decimal number from 0 to 255; anything else becomes 255. A command killed
// by signal 9 arrives as "137" and yields 137, while "" and "12x" both yield 255.
int status_of(const std::string& text) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || v < 0 || v > 255) return 255;
    return static_cast<int>(v);
}

[[nodiscard]] int run_command(const std::string& key, const std::string& cmd, char** addrs, int count) {
    for (int i = 0; i < count; ++i) {
        Reply reply;
        Outcome o = call(key, addrs[i], rav::OP_EXEC, cmd, "", "", reply);
        if (o == Outcome::unreachable) continue;
        // Once the request went out it may have run: never send it twice.
        if (o == Outcome::lost) break;
        std::fwrite(reply.data.data(), 1, reply.data.size(), stdout);
        std::fflush(stdout);
        return status_of(reply.status);
    }
    std::fprintf(stderr, "ravlet: cannot reach ravden\n");
    return rav::STATUS_UNREACHABLE;
}

// Splits "ADDR:/path" (or "[ADDR]:/path") at the colon before the path.
[[nodiscard]] bool split_target(const std::string& target, std::string& address, std::string& path) {
    // The first ":/" is the split point, so the colons inside a bracketed IPv6 address do not
    // match. "ADDR:/etc/x" splits at index 4 into "ADDR" and "/etc/x"; the path keeps its slash
    // because ravden takes only absolute paths.
    auto pos = target.find(":/");
    if (pos == std::string::npos || pos == 0) return false;
    address = target.substr(0, pos);
    path = target.substr(pos + 1);
    return true;
}

[[nodiscard]] int send_file(const std::string& key, const std::string& local, char** targets, int count) {
    std::string data;
    unsigned mode = 0;
    std::string err = rav::read_whole_file(local, data, mode);
    // No return here: with err set, the loop below contacts nobody but still prints each target as
    // failed.
    if (!err.empty()) std::fprintf(stderr, "ravlet: %s\n", err.c_str());
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        std::string address, path;
        bool ok = false;
        if (!split_target(targets[i], address, path)) {
            std::fprintf(stderr, "ravlet: bad target '%s'\n", targets[i]);
            // split_target leaves address untouched on failure, so the whole target text is what
            // gets printed as failed.
            address = targets[i];
        } else if (err.empty()) {
            char mode_text[16];
            // Octal, because ravden parses the mode in base 8: permissions rw-r--r-- travel as
            // "644".
            std::snprintf(mode_text, sizeof mode_text, "%o", mode);
            Reply reply;
            if (call(key, address, rav::OP_PUT, path, mode_text, data, reply) == Outcome::replied) {
                ok = reply.status == "0";
                if (!ok) std::fprintf(stderr, "ravlet: %s: %s\n", address.c_str(), reply.arg.c_str());
            } else {
                std::fprintf(stderr, "ravlet: cannot reach ravden on %s\n", address.c_str());
            }
        }
        if (!ok) {
            // The caller learns which targets failed from these lines.
            std::printf("%s\n", address.c_str());
            ++failed;
        }
    }
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

[[nodiscard]] int fetch_file(const std::string& key, const std::string& source, const std::string& local) {
    std::string address, path;
    if (!split_target(source, address, path)) {
        std::fprintf(stderr, "ravlet: bad source '%s'\n", source.c_str());
        return 1;
    }
    Reply reply;
    if (call(key, address, rav::OP_GET, path, "", "", reply) != Outcome::replied) {
        std::fprintf(stderr, "ravlet: cannot reach ravden on %s\n", address.c_str());
        return 1;
    }
    if (reply.status != "0") {
        std::fprintf(stderr, "ravlet: %s: %s\n", address.c_str(), reply.arg.c_str());
        return 1;
    }
    // The local file is replaced only after an authenticated reply with status 0, so a failed
    // fetch leaves an existing copy as it was.
    unsigned mode = static_cast<unsigned>(std::strtoul(reply.arg.c_str(), nullptr, 8)) & 07777;
    std::string err = rav::replace_file_reason(local, reply.data, mode);
    if (!err.empty()) {
        std::fprintf(stderr, "ravlet: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

void usage() {
    std::fprintf(stderr,
                 "usage: ravlet -g \"command\" address...\n"
                 "       ravlet -f localfile address:/path...\n"
                 "       ravlet -f address:/path localfile\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::strcmp(argv[1], "-g") != 0 && std::strcmp(argv[1], "-f") != 0)) {
        usage();
        return 2;
    }
    const bool command = std::strcmp(argv[1], "-g") == 0;
    // The form of the arguments picks the direction: "-f ADDR:/x /tmp/x" fetches, while "-f /tmp/x
    // ADDR:/x" sends because its first name starts with a slash. More than one target always means
    // sending.
    const bool fetch = !command && argc == 4 && argv[2][0] != '/' &&
                       std::strstr(argv[2], ":/") != nullptr;
    std::string why;
    std::optional<std::string> key = rav::load_cluster_key(cvha::AUTHKEYS, &why);
    if (!key) {
        std::fprintf(stderr, "ravlet: %s\n", why.c_str());
        if (command) return rav::STATUS_UNREACHABLE;
        if (fetch) return 1;
        // Without a key nothing can be sent, so every target is listed on stdout just as send_file
        // lists its failures.
        for (int i = 3; i < argc; ++i) {
            std::string address, path;
            std::printf("%s\n", split_target(argv[i], address, path) ? address.c_str() : argv[i]);
        }
        return 1;
    }
    if (command) return run_command(*key, argv[2], argv + 3, argc - 3);
    if (fetch) return fetch_file(*key, argv[2], argv[3]);
    return send_file(*key, argv[2], argv + 3, argc - 3);
}
