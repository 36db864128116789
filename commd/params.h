// The parameter table: recorded configuration values, mirrored in the
// environment as HA_<name> for scripts and children, answered to API clients.
#pragma once

#include <optional>
#include <string>

// The value of a parameter, or none.
std::optional<std::string> GetParameterValue(const std::string& name);

// Stores (or replaces) a parameter and sets HA_<name> when the name is not empty.
void SetParameterValue(const std::string& name, const std::string& value);

// Forgets every parameter and its HA_<name> variable (a fresh configuration
// in the same process, e.g. between tests).
void ClearParameterTable();
