// The daemon's configuration for the fuzz targets (see commd_fixture.h).
#include "tests/fuzz/commd_fixture.h"

#include <sys/mount.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "commd/config.h"
#include "commd/media.h"
#include "commd/nodes.h"
#include "commd/params.h"
#include "common/paths.h"
#include "tests/fuzz/fuzz_support.h"

namespace cvha_fuzz {

namespace {

// Supplies what init_config needs to read a cluster configuration: medium kinds that build plain
// comm_medium objects, and the files the daemon expects. Registering the kinds and writing the
// fixture files come first; load_config can then run once per input, since it empties the
// parameter and medium tables before each reading. A failed file write, mount or table set-up
// aborts the process, so that a broken fixture does not pass for a rejected input.
std::unique_ptr<comm_medium> record_serial(const char*) { return std::make_unique<comm_medium>(); }

// One medium per word after the device, named after the device.
int record_network(const char* line) {
    const std::string text(line);
    std::string device;
    std::size_t words = 0;
    for (std::size_t p = text.find_first_not_of(" \t"); p != std::string::npos; p = text.find_first_not_of(" \t", p)) {
        const std::size_t end = text.find_first_of(" \t", p);
        if (++words == 1) {
            device = text.substr(p, end - p);
        } else {
            auto mp = std::make_unique<comm_medium>();
            mp->name = device;
            if (add_medium(std::move(mp)) != 1) return 0;
        }
        p = end;
    }
    // A blank line is refused, while a device with no further word is accepted and adds nothing.
    return words > 0 ? 1 : 0;
}

std::string ucast_type() { return "ucast"; }
std::string mcast_type() { return "mcast"; }
std::string serial_type() { return "serial"; }
std::string descr() { return "stand-in"; }
int not_ping() { return 0; }

const medium_ops network_ucast = {nullptr, record_network, nullptr, nullptr, nullptr,
                                  nullptr, ucast_type,     descr,   not_ping};
const medium_ops network_mcast = {nullptr, record_network, nullptr, nullptr, nullptr,
                                  nullptr, mcast_type,     descr,   not_ping};
const medium_ops serial_kind = {record_serial, nullptr, nullptr, nullptr, nullptr,
                                nullptr,       serial_type, descr, not_ping};

void put_text(const char* path, const std::string& text, int mode) {
    if (!put_file(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), mode)) std::abort();
}

}  // namespace

void register_standin_media() {
    for (const char* kind : {"ucast", "ucast6"}) register_medium_kind(kind, &network_ucast);
    for (const char* kind : {"mcast", "mcast6"}) register_medium_kind(kind, &network_mcast);
    register_medium_kind("serial", &serial_kind);
}

std::string fixture_hacf() {
    return "node n1 192.0.2.1\nnode n2 192.0.2.2\nnode n3 192.0.2.3\nworklink_hb off\n"
           "ucast eth1 192.0.2.2 192.0.2.3\nucast eth2 198.51.100.2\n";
}

void write_fixture_files() {
    put_text(cvha::AUTHKEYS, "auth 1\n1 sha1 fuzz-fixture-key\n", 0600);
    put_text(cvha::PRODUCT_TYPE_FILE, "4\n", 0644);
    // The built-in respawn lines need their programs: stand-ins on a private
    // tmpfs over the program directory (the sandbox's own mount namespace).
    if (mount("tmpfs", cvha::LIB_DIR, "tmpfs", 0, "mode=0755") != 0) std::abort();
    // Written after the mount, which would otherwise hide them, and with mode 0755 so that they
    // can be executed.
    for (const char* prog : {cvha::CCM_BIN, cvha::ORC_BIN, cvha::DOPD_BIN}) put_text(prog, "#!/bin/sh\nexit 0\n", 0755);
}

int load_config(const std::string& hacf) {
    put_text(cvha::HA_CF, hacf, 0644);
    ClearParameterTable();
    clear_media();
    if (inittable() != 1) std::abort();
    // Fixed before init_config runs, so the fixture's n1 is the local node whatever the machine is
    // called.
    localnodename = "n1";
    return init_config(cvha::HA_CF);
}

}  // namespace cvha_fuzz
