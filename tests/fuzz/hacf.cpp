// Fuzz target: ha.cf as the daemon reads it at start (init_config with the
// fixture authkeys and product type), then the common library's ha.cf
// readers, with the stand-in medium kinds; the log file and facility directives are
// kept from changing the logger (linked with --wrap), so a line such as
// "logfile /some/file" cannot write outside the sandbox.
#include <cstdint>
#include <string>

#include "common/cfreader.h"
#include "common/paths.h"
#include "tests/fuzz/commd_fixture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool logger_sealed = false;

}  // namespace

// The logger's destination stays /dev/null once the target is set up.
extern "C" {
void __real_cl_log_set_logfile(const char* path);
void __real_cl_log_set_debugfile(const char* path);
void __real_cl_log_set_facility(int facility);
void __wrap_cl_log_set_logfile(const char* path) {
    if (!logger_sealed) __real_cl_log_set_logfile(path);
}
void __wrap_cl_log_set_debugfile(const char* path) {
    if (!logger_sealed) __real_cl_log_set_debugfile(path);
}
void __wrap_cl_log_set_facility(int facility) {
    if (!logger_sealed) __real_cl_log_set_facility(facility);
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cvha_fuzz::quiet_log();
    logger_sealed = true;
    cvha_fuzz::register_standin_media();
    cvha_fuzz::write_fixture_files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Refusals are logged; the reading itself is under test.
    (void)cvha_fuzz::load_config(std::string(reinterpret_cast<const char*>(data), size));

    (void)ha_get_value_from_hacf("node");
    (void)ha_get_fence_type_from_hacf();
    (void)ha_get_value_from_cffile(cvha::HA_CF, std::nullopt);
    (void)get_values_from_cf_by_key(cvha::HA_CF, "ucast");
    (void)is_kernel_panic_enabled();
    return 0;
}
