// Message authentication: reads authkeys into the 16 key slots, signs and
// checks classic-format messages with HMAC-SHA1 (GLib's GHmac) over their
// classic rendering without `auth`, and computes netstring digests for the
// message library. No key and no digest is ever logged.
#include "commd/auth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "commd/media.h"
#include "common/c_ptr.h"
#include "common/authkeys.h"
#include "common/paths.h"
#include "common/ratelimit.h"

auth_settings auth_state;

namespace {

constexpr size_t RENDER_BUF_SIZE = 5120;  // messages below this render on the stack

bool (*reparse_failure_handler)() = nullptr;

// Refusals are per packet: one line per kind and interval.
cvha::LogLimiter& refusal_lines() {
    static cvha::LogLimiter limiter;
    return limiter;
}

[[nodiscard]] int sha1_auth(const auth_key_slot* slot, const char* text, size_t len, char* out, size_t outsize) {
    if (slot == nullptr || out == nullptr || outsize < AUTH_DIGEST_LEN + 1) return 0;
    if (text == nullptr && len != 0) return 0;
    if (len > static_cast<size_t>(G_MAXSSIZE)) return 0;
    // GHmac follows RFC 2104: keys longer than the 64-byte block are hashed first.
    cvha::c_ptr<GHmac, g_hmac_unref> hmac(
        g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(slot->key.data()), slot->key.size()));
    if (!hmac) return 0;
    if (len != 0) g_hmac_update(hmac.get(), reinterpret_cast<const guchar*>(text), static_cast<gssize>(len));
    const gchar* hex = g_hmac_get_string(hmac.get());
    if (hex == nullptr || std::strlen(hex) != AUTH_DIGEST_LEN) return 0;
    std::memcpy(out, hex, AUTH_DIGEST_LEN + 1);
    return 1;
}

int sha1_needskey() { return 1; }

// The text that is signed: the classic rendering without start and end
// markers, which leaves out every `auth` field, up to its first NUL.
class signed_text {
public:
    bool render(const ha_msg* m, const char* caller) {
        int need = get_stringlen(m);
        char* buf = local_.data();
        size_t size = local_.size();
        if (need >= static_cast<int>(RENDER_BUF_SIZE)) {
            heap_.reset(new (std::nothrow) char[need]);
            if (!heap_) {
                cl_log(LOG_ERR, "%s: malloc failed", caller);
                return false;
            }
            buf = heap_.get();
            size = static_cast<size_t>(need);
        }
        if (msg2string_buf(m, buf, size, 0, NOHEAD) != HA_OK) {
            cl_log(LOG_ERR, "%s: compute string failed", caller);
            return false;
        }
        buf[size - 1] = '\0';
        text_ = std::string_view(buf, std::strlen(buf));
        return true;
    }
    const char* data() const { return text_.data(); }
    size_t size() const { return text_.size(); }
    int log_len() const { return text_.size() > INT_MAX ? INT_MAX : static_cast<int>(text_.size()); }

private:
    std::array<char, RENDER_BUF_SIZE> local_{};
    std::unique_ptr<char[]> heap_;
    std::string_view text_;
};

// The value of the string field named exactly `auth`, or null.
const char* find_auth_token(const ha_msg* m) {
    if (m == nullptr || m->nfields <= 0) return nullptr;
    for (int i = 0; i < m->nfields; ++i) {
        if (m->names[i] != nullptr && std::strcmp(m->names[i], F_AUTH) == 0) {
            if (m->types[i] != FT_STRING) return nullptr;
            return static_cast<const char*>(m->values[i]);
        }
    }
    return nullptr;
}

// Reads "<number> <word>" as the message library's "%d %s" would.
[[nodiscard]] bool parse_auth_token(const char* token, long* number, std::string_view* word) {
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(token, &end, 10);
    if (end == token) return false;
    if (errno == ERANGE) n = (n < 0) ? LONG_MIN : LONG_MAX;
    const char* p = end;
    while (*p != '\0' && std::strchr(" \t\r\n\f\v", *p) != nullptr) ++p;
    const char* w = p;
    while (*p != '\0' && std::strchr(" \t\r\n\f\v", *p) == nullptr) ++p;
    if (p == w) return false;
    *number = n;
    *word = std::string_view(w, static_cast<size_t>(p - w));
    return true;
}

// Equality that takes the same time whatever the first difference.
bool digest_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

static_assert(MAX_AUTH_KEYS == cvha::AUTHKEYS_SLOTS);

const auth_ops sha1Ops = {sha1_auth, sha1_needskey};

int parse_authfile() {
    const char* path = cvha::AUTHKEYS;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        cl_log(LOG_ERR, "Cannot open keyfile [%s].  Stop.", path);
        return 0;
    }
    cvha::file_ptr f(fdopen(fd, "r"));
    if (!f) {
        close(fd);
        cl_log(LOG_ERR, "Cannot open keyfile [%s].  Stop.", path);
        return 0;
    }
    // Whoever can read the file learns the cluster key, and whoever can write
    // it (or owns it) sets one: only root may do either.
    struct stat st {};
    if (fstat(fd, &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0 || st.st_uid != 0) {
        cl_log(LOG_ERR, "Bad permissions on keyfile [%s], 600 recommended.", path);
        return 0;
    }

    // Read into a new table: the keys in force change only when the whole
    // file is good (a failed reread keeps them).
    auto fresh = std::make_unique<auth_settings>();
    fresh->auth_time = st.st_mtime;

    const cvha::authkeys_content content = cvha::parse_authkeys(f.get());
    // A refused line is named by its number: its text may hold a key.
    for (const cvha::authkeys_note& n : content.notes) {
        switch (n.fault) {
        case cvha::authkeys_fault::bad_auth_line:
            cl_log(LOG_ERR, "Invalid auth line [line %d] in %s", n.lineno, path);
            break;
        case cvha::authkeys_fault::invalid_line:
            cl_log(LOG_ERR, "Auth line [line %d] is invalid.", n.lineno);
            break;
        case cvha::authkeys_fault::bad_number:
            cl_log(LOG_ERR, "Invalid authnum [%d] in %s", n.number, path);
            break;
        case cvha::authkeys_fault::no_key:
            cl_log(LOG_ERR, "Auth method [%s] requires a key", n.method.c_str());
            break;
        }
    }
    for (int num = 0; num < MAX_AUTH_KEYS; ++num) {
        const auto& key = content.keys[static_cast<std::size_t>(num)];
        if (!key) continue;
        auth_key_slot& slot = fresh->auth_config[static_cast<std::size_t>(num)];
        slot.auth = &sha1Ops;
        slot.authname = "sha1";
        slot.key = *key;
    }
    fresh->authnum = content.authnum;
    if (content.current >= 0) fresh->authmethod = &fresh->auth_config[static_cast<std::size_t>(content.current)];
    const bool auth_line_seen = content.auth_line_seen;
    const int refused = content.refused;

    if (fresh->authmethod == nullptr) {
        if (!auth_line_seen) {
            cl_log(LOG_ERR, "Missing auth directive in keyfile [%s]", path);
        } else {
            cl_log(LOG_ERR, "Auth Key [%d] not found in keyfile [%s]", fresh->authnum, path);
        }
        return 0;
    }
    if (refused != 0) return 0;
    const int authnum = fresh->authnum;
    auth_state = *fresh;
    auth_state.authmethod = &auth_state.auth_config[authnum];
    auth_state.rereadauth = 0;
    return 1;
}

void set_auth_reparse_failure_handler(bool (*handler)()) { reparse_failure_handler = handler; }

void check_auth_change() {
    if (auth_state.rereadauth == 0) return;
    return_to_orig_privs();
    if (parse_authfile() != 1) {
        cl_log(LOG_ERR, "Authentication reparsing error, exiting.");
        // The old keys stay in force; asking again on every message would
        // only repeat the failure.
        auth_state.rereadauth = 0;
        const bool keep_running = reparse_failure_handler != nullptr && reparse_failure_handler();
        if (!keep_running) std::exit(1);
    }
    return_to_dropped_privs();
}

int add_msg_auth(struct ha_msg* m) {
    if (m == nullptr) return 0;
    const char* type = cl_get_string(m, F_TYPE);
    const char* from = cl_get_string(m, F_ORIG);
    const char* ts = cl_get_string(m, F_TIME);
    if (type == nullptr || from == nullptr || ts == nullptr) {
        cl_log(LOG_ERR, "add_msg_auth: %s:  from %s", "missing from/ts/type", from != nullptr ? from : "<?>");
    }
    check_auth_change();
    signed_text text;
    if (!text.render(m, "add_msg_auth")) return 0;

    const auth_key_slot* slot = auth_state.authmethod;
    char digest[AUTH_DIGEST_LEN + 1];
    if (slot == nullptr || slot->auth == nullptr ||
        slot->auth->auth(slot, text.data(), text.size(), digest, sizeof digest) != 1) {
        cl_log(LOG_ERR, "add_msg_auth: %s digest of message [%.*s] failed",
               slot != nullptr ? slot->authname.c_str() : "(no key)", text.log_len(), text.data());
        return 0;
    }
    char value[16 + AUTH_DIGEST_LEN];
    std::snprintf(value, sizeof value, "%d %s", auth_state.authnum, digest);
    return cl_msg_modstring(m, F_AUTH, value) == HA_OK ? 1 : 0;
}

gboolean isauthentic(const struct ha_msg* m) {
    check_auth_change();
    signed_text text;
    if (m == nullptr || !text.render(m, "isauthentic")) return FALSE;

    const char* token = find_auth_token(m);
    long number = 0;
    std::string_view word;
    if (token == nullptr || !parse_auth_token(token, &number, &word)) {
        if (log_badpack()) {
            refusal_lines().log("token", LOG_WARNING, "Bad/invalid auth token, authtoken=%p",
                                static_cast<const void*>(token));
        }
        return FALSE;
    }
    if (number < 0 || number >= MAX_AUTH_KEYS || auth_state.auth_config[number].auth == nullptr) {
        int shown = number > INT_MAX ? INT_MAX : (number < INT_MIN ? INT_MIN : static_cast<int>(number));
        refusal_lines().log("type", LOG_WARNING, "Invalid authentication type [%d] in message!", shown);
        return FALSE;
    }
    const auth_key_slot& slot = auth_state.auth_config[number];
    char digest[AUTH_DIGEST_LEN + 1];
    if (slot.auth->auth(&slot, text.data(), text.size(), digest, sizeof digest) != 1) {
        cl_log(LOG_ERR, "Failed to compute message authentication");
        return FALSE;
    }
    if (!digest_equal(word, digest)) {
        // Neither digest is logged: the computed one would sign a text of the reader's choosing.
        if (DEBUGAUTH) refusal_lines().log("digest", LOG_INFO, "Packet failed authentication check, key number %ld", number);
        return FALSE;
    }
    if (DEBUGAUTH) cl_log(LOG_DEBUG, "Packet authenticated");
    return TRUE;
}

int netstring_auth_hook(int n, const void* data, size_t datalen, char* out, size_t outlen) {
    check_auth_change();
    if (n < 0) n = auth_state.authnum;
    if (n < 0 || n >= MAX_AUTH_KEYS || auth_state.auth_config[n].auth == nullptr) {
        // An empty digest never equals a received one.
        if (out != nullptr && outlen > 0) out[0] = '\0';
        return 0;
    }
    const auth_key_slot& slot = auth_state.auth_config[n];
    if (slot.auth->auth(&slot, static_cast<const char*>(data), datalen, out, outlen) != 1) {
        int shown = datalen > INT_MAX ? INT_MAX : static_cast<int>(datalen);
        cl_log(LOG_ERR, "netstring authentication: %s digest of message [%.*s] failed", slot.authname.c_str(),
               data != nullptr ? shown : 0, data != nullptr ? static_cast<const char*>(data) : "");
        if (out != nullptr && outlen > 0) out[0] = '\0';
        return -2;
    }
    return n;
}

void reset_auth_refusal_lines() { refusal_lines() = cvha::LogLimiter(); }

void install_msg_auth_hooks() {
    // The library's own format-error lines show the digest it computed with
    // our key ("authstr=") and dump packets: it stays quiet, whatever
    // log_badpack says; our refusal lines carry no digest.
    cl_msg_quiet_fmterr = TRUE;
    cl_set_oldmsgauthfunc(isauthentic);
    cl_set_authentication_computation_method(netstring_auth_hook);
}
