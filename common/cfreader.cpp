// Key/value and configuration-file readers: every call opens, scans and
// closes its file; nothing is cached, so a changed file is seen at once.
#include "common/cfreader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/util.h"

// The search in ha_get_fence_type_from_hacf walks this table until the null name, so that entry
// must stay last. Its code 3 is not returned, because the loop ends before looking at it.
const fence_type_t g_fence_types[] = {
    {"ipmilan", 0},
    {"scsi", 1},
    {"other", 2},
    {nullptr, 3},
};

namespace {

bool is_comment(const std::vector<std::string>& words) {
    return !words.empty() && !words[0].empty() && words[0][0] == '#';
}

// Prefix rule: the first word is compared with the key over the word's
// length, so it matches when it equals the key or is a leading part of it.
bool prefix_match(const std::string& word, const std::string& key) {
    // With key "snmpdelay", the words "snmp" and "snmpdelay" match, while "snmpdelays" is longer
    // than the key and fails the size test. An empty word would match any key.
    return word.size() <= key.size() && key.compare(0, word.size(), word) == 0;
}

// Opens path for the list readers: silent when unreadable, "open %s error:
// %s." when it cannot be opened.
cvha::file_ptr open_cf(const std::string& path) {
    // Testing readability first keeps an absent optional file out of the log. Both failures return
    // null, which the list readers turn into an empty result.
    if (access(path.c_str(), R_OK) != 0) return nullptr;
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) cl_log(LOG_ERR, "open %s error: %s.", path.c_str(), std::strerror(errno));
    return fp;
}

// Calls fn(words) for every line of path that splits into words and is not a
// comment line.
template <typename Fn>
void for_each_line(FILE* fp, std::size_t width, Fn fn) {
    std::string line;
    while (cf_read_line(fp, width, line)) {
        auto words = cf_split_line(line);
        // The callbacks read w[0] without a size test, so a line that yields no words must be
        // dropped here.
        if (!words || is_comment(*words)) continue;
        fn(*words, line);
    }
}

}  // namespace

bool cf_read_line(FILE* fp, std::size_t width, std::string& line) {
    line.clear();
    bool any = false;
    int c;
    while ((c = std::fgetc(fp)) != EOF) {
        // Set for each character read, the newline included, so an empty line returns true with
        // empty text, and a last line without a newline is still delivered before the next call
        // reports the end.
        any = true;
        if (c == '\n') break;
        // Characters beyond width are consumed but not stored, so that the next call starts on the
        // next line and not in the middle of this one.
        if (line.size() < width) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

std::optional<std::vector<std::string>> cf_split_line(const std::string& line) {
    std::vector<std::string> words;
    if (ha_conver_value_to_list(line, words) != 0) return std::nullopt;
    return words;
}

std::vector<std::string> ha_get_value_from_cffile(const std::string& path,
                                                  const std::optional<std::string>& key) {
    std::vector<std::string> out;
    cvha::file_ptr fp = open_cf(path);
    if (!fp) return out;
    for_each_line(fp.get(), CF_LINE_MAX, [&](const std::vector<std::string>& w, const std::string&) {
        if (!key) {
            out.push_back(w[0]);
        } else if (w.size() >= 2 && prefix_match(w[0], *key)) {
            out.push_back(w[1]);
        }
    });
    return out;
}

std::vector<std::string> ha_get_value_from_hacf(const std::string& name) {
    std::vector<std::string> out;
    cvha::file_ptr fp = open_cf(cvha::HA_CF);
    if (!fp) return out;
    for_each_line(fp.get(), CF_LINE_MAX, [&](const std::vector<std::string>& w, const std::string&) {
        if (w.size() >= 2 && w[0] == name) out.push_back(w[1]);
    });
    return out;
}

int ha_get_fence_type_from_hacf() {
    const auto values = ha_get_value_from_hacf("fence");
    if (values.empty()) return -1;
    for (const fence_type_t* t = g_fence_types; t->name != nullptr; ++t) {
        // The first fence value alone decides; a later line with a known name does not make up for
        // an unknown first one.
        if (values[0] == t->name) return (t->code >= 0 && t->code <= 2) ? t->code : -1;
    }
    cl_log(LOG_DEBUG, "fence type '%s' error.", values[0].c_str());
    return -1;
}

std::vector<std::string> read_file_line_by_key(const std::string& path, const std::string& key) {
    std::vector<std::string> out;
    if (access(path.c_str(), R_OK) != 0) {
        cl_log(LOG_ERR, "access file %s error, %s.", path.c_str(), std::strerror(errno));
        return out;
    }
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        cl_log(LOG_ERR, "open %s error: %s.", path.c_str(), std::strerror(errno));
        return out;
    }
    for_each_line(fp.get(), CF_LINE_MAX,
                  [&](const std::vector<std::string>& w, const std::string& line) {
                      if (w[0] != key) return;
                      // The raw line is kept, quotes included, since get_values_from_cf_by_key
                      // cuts the value out by position. The trimming here puts the key at offset
                      // 0, which that cut relies on.
                      std::string whole = line;
                      remove_crlf(whole);
                      remove_space(whole);
                      out.push_back(whole);
                  });
    return out;
}

std::vector<std::string> get_values_from_cf_by_key(const std::string& path, const std::string& key) {
    std::vector<std::string> out;
    for (const std::string& line : read_file_line_by_key(path, key)) {
        // For key "mirror_conn" (11 characters) the line "mirror_conn a b" is cut from offset 12
        // and gives "a b". A line holding just the key still adds an empty string, so the result
        // has one entry per matching line.
        std::string value = line.size() > key.size() + 1 ? line.substr(key.size() + 1) : std::string();
        remove_crlf(value);
        remove_space(value);
        if (value.size() > CF_LONG_LINE_MAX) value.resize(CF_LONG_LINE_MAX);
        out.push_back(value);
    }
    return out;
}

int ha_read_kv_flie(const std::string& path, std::vector<kv_t>& out) {
    out.clear();
    if (access(path.c_str(), R_OK) != 0) return -1;
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        std::fprintf(stderr, "Can not open file %s.\n", path.c_str());
        return -1;
    }
    for_each_line(fp.get(), CF_LINE_MAX, [&](const std::vector<std::string>& w, const std::string&) {
        if (w.size() < 2) return;
        kv_t kv{w[0], w[1]};
        // The value is rebuilt from the split words, so the quoting of the line is gone and the
        // blanks between words shrink to one.
        for (std::size_t i = 2; i < w.size(); ++i) kv.value += " " + w[i];
        out.push_back(std::move(kv));
    });
    return out.empty() ? -1 : 0;
}

int is_kernel_panic_enabled() {
    if (access(cvha::HA_CF, R_OK) != 0) {
        cl_log(LOG_ERR, "%s R_OK error", cvha::HA_CF);
        return 0;
    }
    cvha::file_ptr fp(std::fopen(cvha::HA_CF, "r"));
    if (!fp) {
        cl_log(LOG_ERR, "open %s failed: %s.", cvha::HA_CF, std::strerror(errno));
        return 0;
    }
    int enabled = 0;
    for_each_line(fp.get(), CF_LONG_LINE_MAX,
                  [&](const std::vector<std::string>& w, const std::string&) {
                      // Once a line has switched the result on, later ones are not examined, so a
                      // following "kernel_panic off" does not take it back.
                      if (enabled == 0 && w.size() >= 2 && prefix_match(w[0], "kernel_panic") &&
                          w[1].compare(0, 2, "on") == 0) {
                          enabled = 1;
                      }
                  });
    return enabled;
}
