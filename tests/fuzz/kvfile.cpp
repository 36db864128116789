// Fuzz target: the key/value file readers of the common library and of the
// administration library over one file, and the rewrite of what they read.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "admin/kvfile.h"
#include "common/cfreader.h"
#include "common/config_check.h"
#include "common/paths.h"
#include "tests/fuzz/fuzz_support.h"

// Each input is written to one fixed path, because the readers take a file name rather than a
// buffer, and every reader then parses that same file. Results are discarded, so a run fails only
// by crashing, aborting or tripping a sanitizer, not by a wrong value.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cvha_fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = cvha::HIDE_CF;
    // Going on after a failed write could test an earlier input's file and blame the wrong bytes.
    if (!cvha_fuzz::put_file(path, data, size)) std::abort();

    (void)ha_get_value_from_cffile(path, std::string("snmp"));
    (void)ha_get_value_from_cffile(path, std::nullopt);
    (void)read_file_line_by_key(path, "node");
    (void)get_values_from_cf_by_key(path, "node");
    std::vector<kv_t> pairs;
    (void)ha_read_kv_flie(path, pairs);
    (void)ha_check_kvlist_kv_exist(pairs, "node", "n1");

    std::vector<kv_t> config;
    if (read_ha_config(path, config) == 0) {
        // The key comes from the parsed file, so these lookups ask for one that is present, unlike
        // the fixed "node" above.
        for (int n : {-1, 0, 1, 2}) (void)get_kv_value_word(config, config.front().key, n);
        (void)ha_check_kvlist_kv_exist(config, config.front().key.c_str(), nullptr);
        // A second path keeps the input file unchanged for the readers below.
        const std::string copy = "/var/corvaneha/fuzz-kv.cf";
        if (write_kv_file(copy, config) == 0) {
            std::vector<kv_t> again;
            (void)read_ha_config(copy, again);
        }
    }
    for (int n : {-1, 0, 2}) {
        // Fresh for each n, so no pass sees values left by the one before.
        std::vector<std::string> values;
        (void)read_key_values_from_file(path, "node", n, values);
        for (const std::string& v : values) (void)get_nth_word(v, 1);
    }
    (void)check_ip_in_node_lines(path, "192.0.2.1");
    return 0;
}
