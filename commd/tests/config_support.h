// Shared fixture of the configuration tests: writes ha.cf, authkeys and the
// product type, stands in medium kinds that record their lines, runs
// init_config and captures the log file and standard error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cfgtest {

struct run_result {
    int rc = -1;
    std::string log;  // /var/log/ha-log after the run
    std::string err;  // standard error of the run
};

// Lines handed to the stand-in kinds' parse and new operations, per directive.
extern std::vector<std::string> parsed_lines;

class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes ha.cf (plus authkeys and the product type) and runs init_config.
    run_result run(const std::string& hacf, int product_type = 4);

    // Base lines: two nodes and one unicast line.
    static std::string base();
};

}  // namespace cfgtest
