// Library start-up: paths, local node, product type, mirror version class;
// and the command-line log lines every tool writes.
#include "admin/com_init.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/product_type.h"

// Fills the process-wide values the tools share and writes their command-line log lines. com_init
// sets the paths and local node name first, then optionally the product type, and ends with
// detect_drbd_version, which tests com_product_type and so has to come after it. Until com_init
// has run, the strings are empty and com_init_script is null. The logging functions use none of
// these values.
std::string com_hacf_path;
std::string com_haservices_path;
std::string com_online_status_path;
std::string com_lockdisk_state_path;
std::string com_peer_hacf_base;
std::string com_peer_haservices_base;
const char* com_init_script = nullptr;
std::string com_local_node;
int com_product_type = 0;
int com_drbd_version = 0;

namespace {

constexpr const char* DRBD_VERSION_CMD =
    "drbdadm -Version | grep -w DRBDADM_VERSION | awk 'BEGIN {FS=\"=\";} {print $2;}'";
constexpr std::size_t COMMAND_LINE_MAX = 1023;

}  // namespace

int detect_drbd_version(int verbose) {
    // With com_product_type still 0, as on a first com_init call that does not read it, this
    // returns -1 although paths and node name are set. com_drbd_version then keeps its earlier
    // value.
    if (com_product_type != 2 && com_product_type != 3 && com_product_type != 5) return -1;
    cvha::pipe_ptr pipe(popen(DRBD_VERSION_CMD, "r"));
    if (!pipe) {
        std::fprintf(stderr, "popen(%s) fail: %s.\n", DRBD_VERSION_CMD, std::strerror(errno));
        return -1;
    }
    char* line = nullptr;
    size_t cap = 0;
    // No output at all counts as failure here. The buffer is freed on this path too, because
    // getline may allocate it even when it reads nothing.
    if (getline(&line, &cap, pipe.get()) <= 0) {
        std::fprintf(stderr, "fgets fail: %s.\n", std::strerror(errno));
        free(line);
        return -1;
    }
    std::string version(line);
    free(line);
    // Read to the end so the pipeline never dies of a closed pipe.
    char drain[256];
    while (std::fread(drain, 1, sizeof drain, pipe.get()) > 0) {
    }
    if (!version.empty() && version.back() == '\n') version.pop_back();
    // The longer prefix must be tested first, since "8.3" also begins with "8.". So "8.3.16" gives
    // 0, "8.4.11" gives 1, and "9.1.0" or an empty line gives 2.
    if (version.rfind("8.3", 0) == 0) com_drbd_version = 0;
    else if (version.rfind("8.", 0) == 0) com_drbd_version = 1;
    else com_drbd_version = 2;
    if (verbose > 0) cl_log(LOG_DEBUG, "drbd version: %s", version.c_str());
    return 0;
}

int com_init(int verbose, int read_product_type) {
    com_hacf_path = cvha::HA_CF;
    com_haservices_path = cvha::HASERVICES_XML;
    com_online_status_path = cvha::ONLINE_STATUS_XML;
    com_lockdisk_state_path = cvha::LOCKDISK_XML;
    com_peer_hacf_base = cvha::PEER_HACF_BASE;
    com_peer_haservices_base = cvha::PEER_HASERVICES_BASE;
    com_init_script = cvha::INIT_SCRIPT;

    com_local_node = ha_get_localnode().substr(0, COM_LOCAL_NODE_MAX);
    if (verbose > 0) cl_log(LOG_DEBUG, "local node: %s", com_local_node.c_str());

    if (read_product_type > 0) {
        int type = 0;
        // Reading into a local keeps com_product_type unchanged unless the read succeeds.
        if (read_product_type_setting(&type) != 0) {
            std::fprintf(stderr, "Get product type failed.\n");
            cl_log(LOG_ERR, "Get product type failed.");
            std::exit(255);
        }
        com_product_type = type;
    }
    return detect_drbd_version(verbose);
}

std::string com_command_line(int argc, char* const argv[]) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        line += argv[i];
    }
    if (line.size() > COMMAND_LINE_MAX) line.resize(COMMAND_LINE_MAX);
    return line;
}

void com_log_execute_cmd(const std::string& line) {
    cl_log(LOG_INFO, "execute cmd: %s", line.c_str());
}

void com_log_execute_result(const std::string& line, int result) {
    const char* word = result == 0 ? "ok" : result == -1 ? "error" : result == -2 ? "cancel" : "unknown";
    cl_log(LOG_INFO, "cmd '%s' execute result: %s", line.c_str(), word);
}
