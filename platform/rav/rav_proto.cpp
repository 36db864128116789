// Wire protocol of ravlet and ravden: framing, the cluster key, message
// authentication codes, and the whole-file helpers both ends use.
#include "platform/rav/rav_proto.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/authkeys.h"

#include "common/replace_file.h"

namespace rav {

// Frames messages as fields, each a 4-byte length in network order followed by its bytes, and
// supplies the key, nonces and HMACs that authenticate them. put_field and read_fields are the two
// sides of that framing; mac uses put_field too, so the borders between fields are part of what is
// authenticated. Socket calls are bounded by an overall deadline through poll or, when none is
// given, by the time-outs from set_timeout. The whole-file helpers return an empty string on
// success and the reason otherwise, while the key loader returns no value and puts its reason in
// error.
std::optional<std::string> load_cluster_key(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error) *error = why;
        return std::nullopt;
    };
    // A symbolic link as the last path component makes the open fail. The checks that follow use
    // the open descriptor, so they hold for the very file that is read.
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(path + " is not a file");
    // The key guards a root shell: the file must be root's alone.
    if (st.st_uid != 0 || (st.st_mode & 077) != 0) return fail("bad permissions on " + path);
    // The daemon's own reader: both take the same key from the same line.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(fdopen(fd.get(), "r"), std::fclose);
    if (!f) return fail("cannot read " + path);
    // The FILE now owns the descriptor and fclose will close it; without the release, Fd would
    // close it a second time. When fdopen fails, Fd still owns it and closes it.
    fd.release();
    const cvha::authkeys_content content = cvha::parse_authkeys(f.get());
    // A valid current key is enough, even when other lines were refused. The reasons below are
    // tried in order, and the number is named last because it means something only once an auth
    // line was seen.
    if (auto key = cvha::authkeys_current_key(content)) return key;
    if (!content.auth_line_seen) return fail(path + " names no current key");
    if (content.refused != 0) return fail(path + " has a line that is not valid");
    return fail(path + " has no key " + std::to_string(content.authnum));
}

std::string make_nonce() {
    std::string nonce(NONCE_LEN, '\0');
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on from got
    // until the nonce is full.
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

// The field abc becomes 00 00 00 03 61 62 63. The length must fit in 32 bits.
void put_field(std::string& out, const std::string& field) {
    const std::uint32_t len = htonl(static_cast<std::uint32_t>(field.size()));
    out.append(reinterpret_cast<const char*>(&len), sizeof len);
    out.append(field);
}

// Returns the HMAC-SHA256 as 64 lower-case hex digits. The label goes in front as it stands and
// each field with its length, so the fields ab, c and the fields a, bc give different texts
// although their bytes joined are the same. Both ends must pass the same label and the same field
// order.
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
    // Also keeps b[i] within range in the loop below.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are collected without leaving early, so the time taken does not tell how many
    // leading characters were right.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

namespace {

// Waits for the socket until the deadline (none: the socket's own time-out
// applies): false when it passed.
[[nodiscard]] bool wait_until(int fd, short events, const std::optional<Deadline>& deadline) {
    if (!deadline) return true;
    for (;;) {
        // Worked out anew on every turn, so an interrupted poll does not extend the deadline. The
        // cast rounds down: less than a full millisecond left counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        // Also true on a hang-up or socket error; the read or send that follows then reports it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Appends len bytes to out as they arrive, so an announced length is
// never allocated before the bytes are there.
[[nodiscard]] bool read_append(int fd, std::string& out, std::size_t len, const std::optional<Deadline>& deadline) {
    char buf[65536];
    while (len > 0) {
        if (!wait_until(fd, POLLIN, deadline)) return false;
        // Never asks for more than is left of this field, since the bytes after it belong to the
        // next one.
        const ssize_t n = read(fd, buf, std::min(len, sizeof buf));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed before the field was complete. Without a deadline, an expired
        // socket time-out ends here as well.
        if (n <= 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool write_all(int fd, const std::string& data, const std::optional<Deadline>& deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        if (!wait_until(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
        // process. With a deadline the send must not block: poll promises only some room, and a
        // blocking send of a large rest could wait past the deadline.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
        if (n < 0) {
            // EAGAIN has two meanings: with a deadline the buffer is just full again and the loop
            // returns to poll, without one the socket's own time-out has expired and the write has
            // failed.
            if (errno == EINTR || (deadline && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly one field per entry of caps, in that order. On failure, fields keeps those that
// were already complete, so callers must go by the result.
bool read_fields(int fd, const std::vector<std::size_t>& caps, std::vector<std::string>& fields,
                 const std::optional<Deadline>& deadline) {
    fields.clear();
    for (const std::size_t cap : caps) {
        std::string head;
        if (!read_append(fd, head, sizeof(std::uint32_t), deadline)) return false;
        std::uint32_t len = 0;
        std::memcpy(&len, head.data(), sizeof len);
        len = ntohl(len);
        // Checked before any of the body is read: with a cap of 64, an announced length of 65
        // fails at once. A length equal to the cap passes.
        if (len > cap) return false;
        std::string field;
        if (!read_append(fd, field, len, deadline)) return false;
        fields.push_back(std::move(field));
    }
    return true;
}

// Gives no deadline, so a silent peer is bounded only by what set_timeout has put on the socket.
bool read_fields(int fd, std::size_t count, std::vector<std::string>& fields) {
    return read_fields(fd, std::vector<std::size_t>(count, FIELD_MAX), fields, std::nullopt);
}

// The limit holds for each single read or send, not for a whole message; a Deadline covers that.
void set_timeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Takes numeric addresses only and looks up no names; IPv4 is tried first, then IPv6. False means
// the text is neither, and len is then left as it was.
bool make_sockaddr(const std::string& address, std::uint16_t port, sockaddr_storage& sa,
                   socklen_t& len) {
    std::string text = address;
    // Brackets are stripped as a pair, so [::1] becomes ::1, while an empty pair stays as it is
    // and fails to parse.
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

// Going to binary and back gives each address one spelling, so results can be compared as text:
// 0:0:0:0:0:0:0:1 and [::1] both become ::1. Text that is not a numeric address gives an empty
// string.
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
    // The mask drops the file type bits, so a full st_mode of 0100644 is passed on as 0644.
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
    // Unlike the key loader, this follows symbolic links.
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
        // The size is tested again because the file may grow after fstat. On this and the other
        // late errors, data already holds part of the file and mode is set, so both count only
        // when the returned text is empty.
        if (data.size() > FIELD_MAX) return path + " is too large";
    }
    return {};
}

}  // namespace rav
