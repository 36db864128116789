// The daemon's configuration for the fuzz targets of corvaneha: stand-in
// medium kinds that only record their media (no device or socket is
// touched) and a fixture cluster read through init_config.
#pragma once

#include <string>

namespace cvha_fuzz {

// Registers the stand-in kinds for ucast, ucast6, mcast, mcast6 and serial.
void register_standin_media();

// The fixture's ha.cf lines: nodes n1 (local), n2 and n3, one ucast line.
std::string fixture_hacf();

// Writes the fixture authkeys (key 1) and product type, and stand-ins of
// the programs of the built-in respawn lines. Once per process.
void write_fixture_files();

// Fresh tables and init_config over the ha.cf text written to /etc/ha.d/ha.cf:
// init_config's result (1 valid).
int load_config(const std::string& hacf);

}  // namespace cvha_fuzz
