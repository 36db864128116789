// The parameter table: every recorded directive value, also exported to the
// environment as HA_<name> so scripts and child clients see it.
#include "commd/params.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <new>

#include "common/glue.h"

namespace {

// Created on first use.
std::unique_ptr<std::map<std::string, std::string>> parameters;

}  // namespace

std::optional<std::string> GetParameterValue(const std::string& name) {
    if (!parameters) return std::nullopt;
    auto it = parameters->find(name);
    if (it == parameters->end()) return std::nullopt;
    return it->second;
}

void SetParameterValue(const std::string& name, const std::string& value) {
    if (!parameters) {
        parameters.reset(new (std::nothrow) std::map<std::string, std::string>);
        if (!parameters) {
            cl_log(LOG_ERR, "ERROR: cannot create parameter table");
            return;
        }
    }
    (*parameters)[name] = value;
    if (!name.empty()) {
        std::string var = "HA_" + name;
        if (setenv(var.c_str(), value.c_str(), 1) != 0) {
            cl_log(LOG_ERR, "SetParameterValue():setenv() memory allocation failed.");
        }
    }
}

void ClearParameterTable() {
    if (!parameters) return;
    for (const auto& [name, value] : *parameters) {
        if (!name.empty()) unsetenv(("HA_" + name).c_str());
    }
    parameters.reset();
}
