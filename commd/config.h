// The communication daemon's configuration parser: the directive tables'
// entry points that fill the record of config_record.h from ha.cf (and
// authkeys), and the media and work-link media it builds.
#pragma once

#include <string>

#include "commd/config_record.h"
#include "commd/media.h"
#include "commd/nodes.h"

// Locates medium `index`'s work-link disable flag in the shared process table.
// The start-up sets it once the table exists; until then the flags live in
// this unit's own memory (enough for a parse-only run and for tests).
using worklink_flag_locator = int* (*)(int medium_index);
void set_worklink_flag_locator(worklink_flag_locator locator);

// Resets and fills the record from the ha.cf at path and from authkeys,
// applies defaults and checks; 1 valid, 0 not (every fault logged).
[[nodiscard]] int init_config(const char* path);

// Reads the built-in lines and the file: 1 when no line failed, 0 otherwise.
[[nodiscard]] int read_config_file(const char* path);

// Applies one value of a single-value directive; records it in the parameter
// table when accepted. Returns the handler's result (1 accepted).
[[nodiscard]] int apply_directive(const char* name, const char* value);

// Time text to milliseconds ("2" seconds, "500ms", "1500000us"), -1 invalid.
[[nodiscard]] long parse_time_ms(const char* text);

// termios speed code for a baud-rate text, 0 for an unknown rate.
[[nodiscard]] int StringToBaud(const char* text);

// Adds the work-link multicast medium of a PubNIC device on group.
void add_worklink_medium(const char* device, const char* group);

// Derives the work-link media from the PubNIC devices that carry no
// heartbeat medium, reading the media lines of the ha.cf at path again (run
// at the end of reading when the switch is on).
void get_hbstrs(const char* path);
