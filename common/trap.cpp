// Trap kinds, the event record and the texts that go into trap messages.
#include "common/trap.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "common/glue.h"
#include "common/paths.h"
#include "common/util.h"

namespace {

constexpr std::size_t kDescriptionWidth = 256;  // 255 characters and the end
constexpr std::size_t kOsInfoLine = 1024;       // first line read up to 1023 characters

}  // namespace

std::string snmp_get_event_time() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string snmp_get_system_type() {
    std::string desc;
    if (access(cvha::OS_INFO, R_OK) == 0) {
        std::ifstream in(cvha::OS_INFO);
        if (!in) {
            cl_log(LOG_ERR, "fopen %s failed", cvha::OS_INFO);
        } else {
            std::string line;
            std::getline(in, line);
            if (line.size() > kOsInfoLine - 1) line.resize(kOsInfoLine - 1);
            remove_crlf(line);
            if (line.size() > kDescriptionWidth - 1) line.resize(kDescriptionWidth - 1);
            desc = line;
        }
    } else {
        std::string line;
        if (mysystem(cvha::RELEASE_FILES_CMD, line, kDescriptionWidth) == 0) desc = line;
    }
    if (desc.empty()) desc = "unknow system vision";
    return desc;
}
