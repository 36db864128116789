// Message authentication of the communication daemon: the authkeys reader
// and its key slots, HMAC-SHA1 signing and checking of classic-format
// messages, and the hook the message library calls for netstring messages.
#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <string>

#include "common/glue.h"

inline constexpr int MAX_AUTH_KEYS = 16;   // key numbers 0..15
inline constexpr int AUTH_DIGEST_LEN = 40; // hexadecimal digits of an HMAC-SHA1

struct auth_ops;

// One authkeys key slot; an empty slot has no operations.
struct auth_key_slot {
    const auth_ops* auth = nullptr;
    std::string authname;  // always "sha1"
    std::string key;
};

// The operations of a key slot.
struct auth_ops {
    // Digest of text[0..len) with the slot's key as lowercase hex into out:
    // 1, or 0 (also when outsize is below AUTH_DIGEST_LEN + 1).
    int (*auth)(const auth_key_slot* slot, const char* text, size_t len, char* out, size_t outsize);
    int (*needskey)();  // 1
};

// HMAC-SHA1 (RFC 2104); every slot uses it whatever its method word says.
extern const auth_ops sha1Ops;

// The authentication part of the configuration record.
struct auth_settings {
    time_t auth_time = 0;                 // authkeys modification time when read
    int rereadauth = 0;                   // authkeys must be read again
    int authnum = -1;                     // current key number, -1 none
    auth_key_slot* authmethod = nullptr;  // current key slot, null none
    std::array<auth_key_slot, MAX_AUTH_KEYS> auth_config;
};

extern auth_settings auth_state;

// Reads /etc/ha.d/authkeys into the key slots. 1 when no line was refused and
// a current key exists, else 0 (every fault logged). A file readable by group
// or others, writable by group or others, or not owned by root is refused.
[[nodiscard]] int parse_authfile();

// Rereads authkeys when the authentication-changed flag is set (with full
// privileges, dropped again afterwards). A failed reread keeps the keys in
// force, clears the flag, logs "Authentication reparsing error, exiting.",
// calls the failure handler and exits with 1 unless the handler answers that
// the process goes on (the master, whose orderly shutdown must run to its end).
void check_auth_change();

// Called by a failed reread; true: the process goes on.
void set_auth_reparse_failure_handler(bool (*handler)());

// Signs a classic-format message: sets `auth` to "<current key> <digest>".
// 1, or 0 on failure.
[[nodiscard]] int add_msg_auth(struct ha_msg* m);

// gboolean isauthentic(const struct ha_msg*) is declared by cluster-glue's
// ha_msg.h and defined here: TRUE when the `auth` field holds a valid digest
// of the message under the key it names.

// The netstring computation hook: key number n (negative: the current key),
// the text and an output buffer. Returns the key number used (digest in out),
// 0 for a number above 15 or an empty slot, -2 when the digest failed.
[[nodiscard]] int netstring_auth_hook(int n, const void* data, size_t datalen, char* out, size_t outlen);

// Lets every kind of refusal line of isauthentic be logged again at once
// (each kind is otherwise held to one line per interval).
void reset_auth_refusal_lines();

// Installs isauthentic and netstring_auth_hook in the message library, and
// keeps the library quiet about format errors (its lines show digests).
void install_msg_auth_hooks();
