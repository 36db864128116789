// Framing check of wire-form messages: see wire_check.h.
//
// The grammar accepted here is what cluster-glue's encoders produce:
//   netstring: "###\n" { N:(T)name=value, } "%%%\n" [ N:<key> <hex digest>, ]
//   classic:   ">>>\n" { [(T)]name=value \n } "<<<\n"
// A nested message (type 2) is a whole message of the same form one level
// down (classic nesting uses the separator 0x13 + depth instead of "\n"); a
// list (type 3) is a run of netstrings; binary in classic form is base64.
// Anything else is refused, whatever the library would make of it.
#include "common/wire_check.h"

#include <bzlib.h>

#include <cstring>
#include <string_view>
#include <memory>

#include "common/glue.h"

namespace cvha {

namespace {

constexpr int FT_STRING_ = 0;
constexpr int FT_BINARY_ = 1;
constexpr int FT_STRUCT_ = 2;
constexpr int FT_LIST_ = 3;
constexpr int FT_COMPRESS_ = 4;

// Nesting deeper than this is refused: cluster-glue stops at 16 levels, and
// classic separators above 0x1f would collide with text.
constexpr int MAX_NEST = 12;
constexpr std::size_t MAX_NETSTRING_DIGITS = 9;
// A compressed message expands to at most this (the library expands it
// before any digest check, so its content is checked the same way).
constexpr unsigned int MAX_EXPANDED = 4u << 20;
constexpr std::string_view COMPRESSED_PAYLOAD = "_compressed_payload";
constexpr std::string_view COMPRESSION_ALGORITHM = "_compression_algorithm";

using sv = std::string_view;

constexpr sv MSG_START_NETSTRING_ = "###\n";
constexpr sv MSG_END_NETSTRING_ = "%%%\n";

bool fail(std::string* why, const char* text) {
    if (why != nullptr && why->empty()) *why = text;
    return false;
}

bool starts(sv s, sv prefix) { return s.substr(0, prefix.size()) == prefix; }

// A field name: printable, no '=' (the library splits at the first one).
bool name_ok(sv name) {
    // A leading '(' would be read again as a type by the library.
    if (name.empty() || name.front() == '(') return false;
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7f || c == '=') return false;
    }
    return true;
}

// One netstring "N:data," at the front of *s; on success data is set and *s
// advances past the comma.
bool take_netstring(sv* s, sv* data, std::string* why) {
    std::size_t i = 0;
    std::size_t len = 0;
    while (i < s->size() && (*s)[i] >= '0' && (*s)[i] <= '9') {
        if (i == MAX_NETSTRING_DIGITS) return fail(why, "netstring length too long");
        len = len * 10 + static_cast<std::size_t>((*s)[i] - '0');
        ++i;
    }
    if (i == 0) return fail(why, "netstring without length");
    if (i > 1 && (*s)[0] == '0') return fail(why, "netstring length with leading zero");
    if (i >= s->size() || (*s)[i] != ':') return fail(why, "netstring without colon");
    ++i;
    if (len > s->size() - i) return fail(why, "netstring longer than the message");
    if (len + i >= s->size() || (*s)[i + len] != ',') return fail(why, "netstring without comma");
    *data = s->substr(i, len);
    s->remove_prefix(i + len + 1);
    return true;
}

// "(T)" at the front of a field; T a single type digit.
bool take_type(sv* field, int* type, bool optional, std::string* why) {
    if (field->empty() || (*field)[0] != '(') {
        if (!optional) return fail(why, "field without type");
        *type = FT_STRING_;
        return true;
    }
    if (field->size() < 3 || (*field)[1] < '0' || (*field)[1] > '9' || (*field)[2] != ')') {
        return fail(why, "malformed field type");
    }
    *type = (*field)[1] - '0';
    field->remove_prefix(3);
    return true;
}

bool split_field(sv field, sv* name, sv* value, std::string* why) {
    const std::size_t eq = field.find('=');
    if (eq == sv::npos) return fail(why, "field without '='");
    *name = field.substr(0, eq);
    *value = field.substr(eq + 1);
    if (!name_ok(*name)) return fail(why, "bad field name");
    return true;
}

bool list_ok(sv value, std::string* why) {
    while (!value.empty()) {
        sv item;
        if (!take_netstring(&value, &item, why)) return fail(why, "malformed list");
        if (item.find('\0') != sv::npos) return fail(why, "NUL in list item");
    }
    return true;
}

bool netstring_msg_ok(sv* s, int depth, std::string* why);

// A bzip2 payload (the only compressor of this system) holding one whole
// netstring message, checked as a message nested one level down.
bool compressed_msg_ok(sv value, int depth, std::string* why) {
    if (depth + 1 > MAX_NEST) return fail(why, "messages nested too deep");
    if (value.size() > MAX_EXPANDED) return fail(why, "compressed payload too large");
    std::unique_ptr<char[]> out(new char[MAX_EXPANDED]);  // not cleared: only out_len bytes are read
    unsigned int out_len = MAX_EXPANDED;
    const int rc = BZ2_bzBuffToBuffDecompress(out.get(), &out_len, const_cast<char*>(value.data()),
                                              static_cast<unsigned int>(value.size()), 0, 0);
    if (rc == BZ_OUTBUFF_FULL) return fail(why, "compressed payload expands too far");
    if (rc != BZ_OK) return fail(why, "corrupt compressed payload");
    sv inner(out.get(), out_len);
    if (!inner.empty() && inner.back() == '\0') inner.remove_suffix(1);
    if (!netstring_msg_ok(&inner, depth + 1, why)) return false;
    if (!inner.empty()) return fail(why, "data after a compressed message");
    return true;
}

bool netstring_field_ok(sv field, int depth, std::string* why) {
    int type = 0;
    sv name;
    sv value;
    if (!take_type(&field, &type, false, why) || !split_field(field, &name, &value, why)) return false;
    switch (type) {
        case FT_STRING_:
            if (value.find('\0') != sv::npos) return fail(why, "NUL in string field");
            if (name == COMPRESSION_ALGORITHM && value != "bz2") return fail(why, "unknown compressor");
            return true;
        case FT_BINARY_:
            if (name == COMPRESSED_PAYLOAD) return compressed_msg_ok(value, depth, why);
            return true;
        case FT_COMPRESS_:
            return compressed_msg_ok(value, depth, why);
        case FT_STRUCT_: {
            if (depth + 1 > MAX_NEST) return fail(why, "messages nested too deep");
            sv inner = value;
            if (!netstring_msg_ok(&inner, depth + 1, why)) return false;
            if (!inner.empty()) return fail(why, "data after a nested message");
            return true;
        }
        case FT_LIST_:
            return list_ok(value, why);
        default:
            return fail(why, "unknown field type");
    }
}

// One netstring message at the front of *s ("###\n" ... "%%%\n"); *s
// advances past its end line.
bool netstring_msg_ok(sv* s, int depth, std::string* why) {
    if (!starts(*s, MSG_START_NETSTRING_)) return fail(why, "no start line");
    s->remove_prefix(4);
    for (;;) {
        if (starts(*s, MSG_END_NETSTRING_)) {
            s->remove_prefix(4);
            return true;
        }
        if (s->empty()) return fail(why, "no end line");
        sv field;
        if (!take_netstring(s, &field, why)) return false;
        if (!netstring_field_ok(field, depth, why)) return false;
    }
}

// The digest netstring after the end line: "<key number> <hex digest>".
bool auth_netstring_ok(sv* s, std::string* why) {
    sv token;
    if (!take_netstring(s, &token, why)) return fail(why, "malformed digest");
    const std::size_t sp = token.find(' ');
    if (sp == 0 || sp == sv::npos || sp > 2 || sp + 1 == token.size()) return fail(why, "malformed digest");
    for (std::size_t i = 0; i < token.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        const bool ok = i < sp ? (c >= '0' && c <= '9')
                               : (i == sp || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                                  (c >= 'A' && c <= 'F'));
        if (!ok) return fail(why, "malformed digest");
    }
    return true;
}

bool base64_ok(sv v) {
    if (v.size() % 4 != 0) return false;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if (c == '=') {
            if (i + 2 < v.size()) return false;
            ++pad;
            continue;
        }
        if (pad != 0) return false;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')) {
            return false;
        }
    }
    return true;
}

char classic_sep(int depth) { return depth == 0 ? '\n' : static_cast<char>(0x13 + depth); }

bool classic_msg_ok(sv s, int depth, std::string* why);

bool classic_field_ok(sv field, int depth, std::string* why) {
    int type = 0;
    sv name;
    sv value;
    const bool typed = !field.empty() && field[0] == '(';
    if (!take_type(&field, &type, true, why) || !split_field(field, &name, &value, why)) return false;
    // Compressed messages travel in netstring form only.
    if (name == COMPRESSED_PAYLOAD || name == COMPRESSION_ALGORITHM) return fail(why, "compressed classic message");
    switch (type) {
        case FT_STRING_:
            // Strings carry no type here; the library refuses "(0)" in a nested message.
            if (typed) return fail(why, "typed string field");
            return true;
        case FT_BINARY_:
            if (!base64_ok(value)) return fail(why, "binary field not base64");
            return true;
        case FT_STRUCT_:
            if (depth + 1 > MAX_NEST) return fail(why, "messages nested too deep");
            return classic_msg_ok(value, depth + 1, why);
        case FT_LIST_:
            return list_ok(value, why);
        default:
            return fail(why, "unknown field type");
    }
}

// s is exactly one classic message at depth (start line to end line).
bool classic_msg_ok(sv s, int depth, std::string* why) {
    const char sep = classic_sep(depth);
    const std::string start = std::string(">>>") + sep;
    const std::string end = std::string("<<<") + sep;
    if (!starts(s, start)) return fail(why, "no start line");
    s.remove_prefix(start.size());
    if (s.size() < end.size() || s.substr(s.size() - end.size()) != end) return fail(why, "no end line");
    s.remove_suffix(end.size());
    while (!s.empty()) {
        const std::size_t nl = s.find(sep);
        if (nl == sv::npos) return fail(why, "line without its end");
        sv line = s.substr(0, nl);
        s.remove_prefix(nl + 1);
        // An end line inside is a message that ends early.
        if (line == "<<<" || line == ">>>") return fail(why, "misplaced start or end line");
        if (!classic_field_ok(line, depth, why)) return false;
    }
    return true;
}

}  // namespace

namespace {

bool frame_ok(const char* data, std::size_t len, bool digest_needed, std::string* why) {
    if (why != nullptr) why->clear();
    if (data == nullptr || len == 0) return fail(why, "empty");
    sv s(data, len);
    // Our classic sender counts the string's NUL in the packet.
    if (s.back() == '\0') s.remove_suffix(1);
    if (starts(s, MSG_START_NETSTRING_)) {
        if (!netstring_msg_ok(&s, 0, why)) return false;
        if (s.empty()) return digest_needed ? fail(why, "no digest") : true;
        if (!auth_netstring_ok(&s, why)) return false;
        if (!s.empty()) return fail(why, "data after the message");
        return true;
    }
    if (starts(s, ">>>\n")) {
        if (s.find('\0') != sv::npos) return fail(why, "NUL in classic message");
        return classic_msg_ok(s, 0, why);
    }
    return fail(why, "no start line");
}

}  // namespace

bool wire_frame_ok(const char* data, std::size_t len, std::string* why) { return frame_ok(data, len, false, why); }

bool wire_packet_ok(const char* data, std::size_t len, std::string* why) { return frame_ok(data, len, true, why); }

ipc_read msg_from_ipc_checked(IPC_CHANNEL* ch, int flag, ha_msg** out, std::string* why) {
    *out = nullptr;
    if (why != nullptr) why->clear();
    IPC_Message* imsg = nullptr;
    if (ch == nullptr || ch->ops->recv(ch, &imsg) != IPC_OK || imsg == nullptr) return ipc_read::none;
    struct done {
        IPC_Message* m;
        ~done() {
            if (m->msg_done != nullptr) m->msg_done(m);
        }
    } release{imsg};
    const char* body = static_cast<const char*>(imsg->msg_body);
    const bool ok = (flag & MSG_NEEDAUTH) != 0 ? wire_packet_ok(body, imsg->msg_len, why)
                                               : wire_frame_ok(body, imsg->msg_len, why);
    if (!ok) return ipc_read::malformed;
    // The library reads a digest as a C string: parse a terminated copy.
    const std::string text(body, imsg->msg_len);
    *out = wirefmt2msg(text.c_str(), text.size(), flag);
    return *out != nullptr ? ipc_read::message : ipc_read::refused;
}

}  // namespace cvha
