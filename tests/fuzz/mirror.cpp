// Fuzz target: a mirror resource file (/etc/drbd.d/r0.res) and the kernel's
// mirror report through the common library's readers. The input holds the
// resource file, then optionally a line "--report--" and the report; without
// that line the whole input serves as both.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/drbd_res.h"
#include "common/drbd_state.h"
#include "common/paths.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool put(const std::string& path, std::string_view text) {
    return cvha_fuzz::put_file(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cvha_fuzz::quiet_log();
    // The report's directory (a test build keeps it beside the stand-ins).
    const std::string report = cvha::PROC_DRBD;
    std::error_code ec;
    std::filesystem::create_directories(report.substr(0, report.rfind('/')), ec);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view marker = "\n--report--\n";
    const std::size_t cut = input.find(marker);
    const std::string_view res = cut == std::string_view::npos ? input : input.substr(0, cut + 1);
    const std::string_view report = cut == std::string_view::npos ? input : input.substr(cut + marker.size());
    if (!put(std::string(cvha::DRBD_CONF_DIR) + "/r0.res", res) || !put(cvha::PROC_DRBD, report)) std::abort();

    std::vector<std::string> names;
    (void)get_drbd_resources(names, 64);
    std::string out;
    (void)get_drbd_res_by_device("/dev/drbd0", out);
    std::string r, d;
    for (const char* mirror : {"r0", "/dev/drbd0", "0"}) (void)get_drbd_res_and_dev(mirror, &r, &d);
    for (const char* key : {"device", "disk", "address", "on"}) {
        for (int word : {0, 1, 2}) {
            (void)_read_drbd_res_value("r0", key, out, word, std::nullopt, true);
            (void)_read_drbd_res_value("r0", key, out, word, std::string("n1"), false);
        }
    }
    (void)_read_drbd_device("r0", out);
    (void)_read_drbd_disk("r0", "n1", out);
    (void)_read_drbd_mdisk("r0", "n1", out);
    std::vector<std::string> nodes;
    (void)_read_drbd_node("r0", nodes, true);
    (void)get_drbd_remote_node("r0", out);
    (void)_check_drbd_node_valid("r0", "n1", false);
    (void)get_drbd_all_node();
    (void)is_drbd_config_proxy(std::nullopt, "r0", nullptr);
    for (int which : {0, 1}) (void)get_drbd_addr("r0", out, which, true);
    int port = 0;
    (void)get_drbd_port("r0", port);
    std::vector<std::string> addrs;
    (void)get_drbd_res_ip("r0", addrs, &port, std::nullopt, true);

    // Each state query copies the report through a command: few of them.
    (void)_get_drbd_state(std::nullopt, std::string("/dev/drbd0"), DRBD_STATE_CS, out);
    drbd_state_t st;
    (void)_get_drbd_all_state(std::string("r0"), std::nullopt, st);
    std::string finish;
    (void)_get_drbd_resynced_percent(std::string("r0"), std::nullopt, out, &finish);
    (void)check_drbd_res_running("r0");
    return 0;
}
