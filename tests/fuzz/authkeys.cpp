// Fuzz target: authkeys as the daemon reads it (parse_authfile), then the
// keys it produced in use: a message signed and checked in both wire forms.
#include <cstdint>
#include <cstdlib>

#include "commd/auth.h"
#include "common/ha_msg_ptr.h"
#include "common/paths.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cvha_fuzz::quiet_log();
    install_msg_auth_hooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!cvha_fuzz::put_file(cvha::AUTHKEYS, data, size, 0600)) std::abort();
    if (parse_authfile() != 1) return 0;

    cvha::ha_msg_ptr msg = cvha::make_ha_msg();
    if (!msg || ha_msg_add(msg.get(), F_TYPE, "status") != HA_OK || ha_msg_add(msg.get(), F_ORIG, "n1") != HA_OK) {
        return 0;
    }
    // With a key in force, what is signed must check as authentic.
    if (add_msg_auth(msg.get()) == 1 && isauthentic(msg.get()) != TRUE) std::abort();
    cl_set_msg_format(MSGFMT_NETSTRING);
    std::size_t len = 0;
    char* wire = msg2wirefmt(msg.get(), &len);
    cl_set_msg_format(MSGFMT_NVPAIR);
    if (wire != nullptr) {
        cvha::ha_msg_ptr back(wirefmt2msg(wire, len, MSG_NEEDAUTH));
        if (!back) std::abort();
        std::free(wire);
    }
    return 0;
}
