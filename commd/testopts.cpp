// Test options read from /etc/ha.d/OnlyForTesting: random packet loss on
// sending and receiving, with nodes exempted by the allowed-node list.
#include "commd/testopts.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "common/glue.h"
#include "common/paths.h"

test_opts* TestOpts = nullptr;

namespace {

test_opts options_block;

// Splits "name=value": a name of letters and '_', then one value word. Both
// fields are bounded (name 63, value ALLOWNODES_MAX characters); a line whose
// fields do not fit, or that is not of this form, is not recognised.
[[nodiscard]] bool split_option(const std::string& line, std::string* name, std::string* value) {
    constexpr size_t kNameMax = 63;
    size_t n = 0;
    while (n < line.size() && (std::isalpha(static_cast<unsigned char>(line[n])) || line[n] == '_')) ++n;
    if (n == 0 || n > kNameMax || n >= line.size() || line[n] != '=') return false;
    *name = line.substr(0, n);
    size_t v = n + 1;
    while (v < line.size() && std::isspace(static_cast<unsigned char>(line[v]))) ++v;
    size_t e = v;
    while (e < line.size() && !std::isspace(static_cast<unsigned char>(line[e]))) ++e;
    if (e == v || e - v > static_cast<size_t>(ALLOWNODES_MAX)) return false;
    *value = line.substr(v, e - v);
    return true;
}

// The name part of a line for the "Cannot recognize" message, cut short.
std::string shown_name(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && n < 64 && line[n] != '=' && !std::isspace(static_cast<unsigned char>(line[n]))) ++n;
    return line.substr(0, n);
}

}  // namespace

int ParseTestOpts() {
    std::ifstream f(cvha::ONLY_FOR_TESTING);
    if (!f) {
        if (TestOpts != nullptr) {
            TestOpts = nullptr;
            cl_log(LOG_DEBUG, "Test Code Now disabled.");
            return 1;
        }
        return 0;
    }
    options_block = test_opts{};
    TestOpts = &options_block;
    cl_log(LOG_INFO, "WARNING: Enabling Test Code");

    std::string line;
    while (std::getline(f, line)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        std::string name, value;
        if (!split_option(line, &name, &value)) {
            cl_log(LOG_ERR, "Cannot recognize test param [%s] in [%s]", shown_name(line).c_str(),
                   cvha::ONLY_FOR_TESTING);
            continue;
        }
        if (name == "rcvloss") {
            options_block.enable_rcv_pkt_loss = 1;
            options_block.rcv_loss_prob = static_cast<float>(std::atof(value.c_str()));
            cl_log(LOG_DEBUG, "Receive loss probability = %.3f", options_block.rcv_loss_prob);
        } else if (name == "xmitloss") {
            options_block.enable_send_pkt_loss = 1;
            options_block.send_loss_prob = static_cast<float>(std::atof(value.c_str()));
            cl_log(LOG_DEBUG, "Xmit loss probability = %.3f", options_block.send_loss_prob);
        } else if (name == "allownodes") {
            options_block.allow_nodes = value;
            cl_log(LOG_DEBUG, "Allow nodes = %s", options_block.allow_nodes.c_str());
        } else {
            cl_log(LOG_ERR, "Cannot recognize test param [%s] in [%s]", name.c_str(), cvha::ONLY_FOR_TESTING);
        }
    }
    cl_log(LOG_DEBUG, "WARNING: Above Options Now Enabled.");
    return 1;
}
