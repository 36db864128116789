/*
 * Runs each check in an EXPECT_EXIT child process, so the mounts, the loaded compressor and the
 * authentication state end with that process, and the exit code tells which step failed. The round
 * trip needs a fixed order: the plugins are put in place before the compressor is loaded, and the
 * keys are parsed and the signing hooks installed before a message is converted. The resulting
 * wire text is then read back, damaged and read again, and compared with the wire text of a small
 * message. The other test expects the loader to fail and to log it.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "commd/auth.h"
#include "common/msg_compress.h"
#include "commd/tests/test_log.h"
#include "common/ha_msg_ptr.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using cvha::ha_msg_ptr;

// Puts the freshly built compressor where cluster-glue loads it from: an
// overlay over /usr/lib in a mount namespace of this process alone.
bool install_built_plugin() {
    // Directory errors are not looked at where they arise: each later call with ec overwrites it,
    // and a directory that could not be made shows as a failed mount or copy.
    std::error_code ec;
    fs::create_directories("/tmp/ovl/upper", ec);
    fs::create_directories("/tmp/ovl/work", ec);
    // The namespace has to change before the mount, or the overlay would be made in the namespace
    // the process started in.
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount("overlay", "/usr/lib", "overlay", 0, "lowerdir=/usr/lib,upperdir=/tmp/ovl/upper,workdir=/tmp/ovl/work") !=
        0) {
        return false;
    }
    const std::string base = cvha::HA_PLUGIN_DIR;
    for (const auto& [type, name, built] : {std::tuple{"compress", "bz2", CVHA_BZ2_PLUGIN},
                                           std::tuple{"InterfaceMgr", "generic", CVHA_GENERIC_PLUGIN}}) {
        fs::create_directories(base + "/" + type, ec);
        // Overwriting matters on a second run, because the upper directory in /tmp keeps the
        // copies made by an earlier process.
        fs::copy_file(built, base + "/" + type + "/" + name + ".so", fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    return true;
}

// The buffer is handed to free on every path. The string is built from the returned length, since
// compressed data can hold zero bytes. A failed conversion gives an empty string.
std::string wire_of(ha_msg* m) {
    size_t len = 0;
    std::unique_ptr<char, decltype(&free)> wire(msg2wirefmt(m, &len), free);
    return wire ? std::string(wire.get(), len) : std::string();
}

class Compression : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process for each check
    }
};

// A large message crosses the wire bzip2-compressed, signed, and comes back whole.
TEST_F(Compression, LargeMessagesTravelCompressed) {
    // The payload grows to 200005 bytes from lines that repeat every 50 entries, so it must shrink
    // to at most 50001 bytes to pass. Exit codes 2 to 10 each belong to one failed step.
    EXPECT_EXIT(
        {
            if (!install_built_plugin()) std::_Exit(2);
            if (init_msg_compression() != 1) std::_Exit(3);
            cl_set_compression_threshold(1024);
            cl_set_traditional_compression(TRUE);  // the ha.cf default
            auth_state = auth_settings{};
            cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 k\n", 0600);
            if (parse_authfile() != 1) std::_Exit(4);
            install_msg_auth_hooks();

            std::string payload;
            for (int i = 0; payload.size() < 200000; ++i) payload += "<rsc id=\"r" + std::to_string(i % 50) + "\"/>\n";
            ha_msg_ptr m = cvha::make_ha_msg();
            ha_msg_add(m.get(), F_TYPE, "crmd");
            ha_msg_add(m.get(), "data", payload.c_str());
            std::string wire = wire_of(m.get());
            if (wire.empty()) std::_Exit(5);
            if (wire.size() > payload.size() / 4 || wire.find("bz2") == std::string::npos) std::_Exit(6);

            ha_msg_ptr back(wirefmt2msg(wire.data(), wire.size(), MSG_NEEDAUTH));
            if (!back) std::_Exit(7);
            const char* data = cl_get_string(back.get(), "data");
            if (data == nullptr || payload != data) std::_Exit(8);

            // A corrupted packet is refused, not decompressed into garbage.
            std::string broken = wire;
            broken[broken.size() / 2] ^= 0x55;
            if (ha_msg_ptr(wirefmt2msg(broken.data(), broken.size(), MSG_NEEDAUTH))) std::_Exit(9);

            // Small messages stay as they are.
            ha_msg_ptr small = cvha::make_ha_msg();
            ha_msg_add(small.get(), F_TYPE, "status");
            if (wire_of(small.get()).find("bz2") != std::string::npos) std::_Exit(10);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Exit code 1 means the loader did not return 0, and 2 means its message is absent from the log.
TEST_F(Compression, MissingCompressorIsReported) {
    EXPECT_EXIT(
        {
            // No plugin installed on this machine's /usr/lib.
            if (fs::exists(std::string(cvha::COMPRESS_PLUGIN_DIR) + "/bz2.so")) std::_Exit(0);
            if (init_msg_compression() != 0) std::_Exit(1);
            std::_Exit(cvha_test::log_text().find("init_msg_compression: cannot load the bz2 compressor") !=
                               std::string::npos
                           ? 0
                           : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
