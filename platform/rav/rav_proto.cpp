// Wire protocol of ravlet and ravden: framing, the cluster key, message
// authentication codes, and the whole-file helpers both ends use.
#include "platform/rav/rav_proto.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/replace_file.h"

namespace rav {


std::optional<std::string> load_cluster_key(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error) *error = why;
        return std::nullopt;
    };
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(path + " is not a file");
    // The key guards a root shell: the file must be root's alone.
    if (st.st_uid != 0 || (st.st_mode & 077) != 0) return fail("bad permissions on " + path);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    if (n < 0) return fail("cannot read " + path);

    std::istringstream in(text);
    std::string line, current;
    std::vector<std::pair<std::string, std::string>> keys;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#') continue;
        if (first == "auth") {
            words >> current;
            continue;
        }
        std::string method, key;
        if (!(words >> method)) continue;
        std::getline(words, key);
        const auto b = key.find_first_not_of(" \t");
        const auto e = key.find_last_not_of(" \t\r");
        key = b == std::string::npos ? std::string() : key.substr(b, e - b + 1);
        keys.emplace_back(first, key);
    }
    if (current.empty()) return fail(path + " names no current key");
    for (const auto& [num, key] : keys) {
        if (num == current && !key.empty()) return key;
    }
    return fail(path + " has no key " + current);
}

std::string make_nonce() {
    std::string nonce(NONCE_LEN, '\0');
    std::size_t got = 0;
    while (got < NONCE_LEN) {
        ssize_t n = getrandom(nonce.data() + got, NONCE_LEN - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            abort();  // no randomness: never fall back to a guessable nonce
        }
        got += static_cast<std::size_t>(n);
    }
    return nonce;
}

void put_field(std::string& out, const std::string& field) {
    const std::uint32_t len = htonl(static_cast<std::uint32_t>(field.size()));
    out.append(reinterpret_cast<const char*>(&len), sizeof len);
    out.append(field);
}

std::string mac(const std::string& key, const char* label, const std::vector<std::string>& fields) {
    std::string text(label);
    for (const auto& f : fields) put_field(text, f);
    gchar* hex = g_compute_hmac_for_data(G_CHECKSUM_SHA256,
                                         reinterpret_cast<const guchar*>(key.data()), key.size(),
                                         reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string digest(hex);
    g_free(hex);
    return digest;
}

bool same_digest(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

static bool read_exact(int fd, char* buf, std::size_t len) {
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_fields(int fd, std::size_t count, std::vector<std::string>& fields) {
    fields.clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t len = 0;
        if (!read_exact(fd, reinterpret_cast<char*>(&len), sizeof len)) return false;
        len = ntohl(len);
        if (len > FIELD_MAX) return false;
        std::string field(len, '\0');
        if (len > 0 && !read_exact(fd, field.data(), len)) return false;
        fields.push_back(std::move(field));
    }
    return true;
}

void set_timeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool make_sockaddr(const std::string& address, std::uint16_t port, sockaddr_storage& sa,
                   socklen_t& len) {
    std::string text = address;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    sa = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof *v4;
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof *v6;
        return true;
    }
    return false;
}

std::string canonical_address(const std::string& address) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    if (!make_sockaddr(address, 0, sa, len)) return {};
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&sa)->sin_addr, buf, sizeof buf);
    } else {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&sa)->sin6_addr, buf, sizeof buf);
    }
    return buf;
}

std::string replace_file_reason(const std::string& path, const std::string& data, unsigned mode) {
    const cvha::replace_result done = cvha::replace_file(path, data, cvha::file_mode{.mode = mode & 07777});
    if (done) return {};
    const std::string why = std::strerror(done.error);
    if (std::strcmp(done.failed, "create") == 0) return "cannot create a file beside " + path + ": " + why;
    if (std::strcmp(done.failed, "write") == 0) return "cannot write " + path + ": " + why;
    if (std::strcmp(done.failed, "chmod") == 0) return "cannot set the mode of " + path;
    if (std::strcmp(done.failed, "fsync") == 0) return "cannot sync " + path;
    if (std::strcmp(done.failed, "close") == 0) return "cannot close " + path;
    return "cannot replace " + path + ": " + why;
}

std::string read_whole_file(const std::string& path, std::string& data, unsigned& mode) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return "cannot open " + path + ": " + std::strerror(errno);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (static_cast<std::size_t>(st.st_size) > FIELD_MAX) return path + " is too large";
    mode = st.st_mode & 07777;
    data.clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return "cannot read " + path + ": " + std::strerror(errno);
        }
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > FIELD_MAX) return path + " is too large";
    }
    return {};
}

}  // namespace rav
