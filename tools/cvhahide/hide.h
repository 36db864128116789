// The hidden switches: "key value" lines of /etc/ha.d/hide.cf, identical on
// every node, and the congestion key kept alone in /etc/ha.d/.mirror_conn.
// Keys are added, replaced and deleted by exact key; every change is saved
// and sent to every node.
#pragma once

#include <string>
#include <vector>

#include "common/cfreader.h"  // kv_t

enum class hide_mode { none, add, del, display };

// One parsed command line.
struct hide_cmd {
    hide_mode mode = hide_mode::none;
    std::string key;      // -add, -delete
    std::string value;    // -add
    std::string display;  // -display: "", "code", "key" or "vv"
    bool nonlog = false;
    bool help = false;    // -help: the usage, nothing else
    bool error = false;   // the usage with "Command error!"
};

// Parses the words after the program name (argv[0] is the program).
[[nodiscard]] hide_cmd hide_parse(int argc, char* argv[]);

// A key or value that would not read back as written: an empty key, a key
// holding a blank, tab or line end, a value holding a line end.
[[nodiscard]] bool hide_pair_ok(const std::string& key, const std::string& value);

// Gives the first pair with key the value, or appends the pair.
void hide_set_pair(std::vector<kv_t>& list, const std::string& key, const std::string& value);

// Drops every pair with key; false when there was none.
bool hide_drop_pair(std::vector<kv_t>& list, const std::string& key);

// The operations: 0, or -1 on failure.
[[nodiscard]] int hide_add(const std::string& key, const std::string& value);
[[nodiscard]] int hide_delete(const std::string& key);
[[nodiscard]] int hide_display(const std::string& what);

void hide_usage(const char* program, bool error);
