// Resource operations of the resource tool: start and stop one resource of
// a running service through orc, and switch a resource's enable and critical
// flags in haservices.xml on every node (in force at the next cluster start).
#pragma once

#include <string>

// The text is the one word naming the resource; an empty text opens the
// menus. Results: 0 done or handed over, -1 refused or failed, -2 the
// cluster is not running (start and stop), 2 no such resource, or a menu
// status (5 quit, -2 cancel, also at end of input).
// Start and stop need the handle of ops_create_orc_handle.
[[nodiscard]] int ops_start_resource(const std::string& text);
[[nodiscard]] int ops_stop_resource(const std::string& text);
[[nodiscard]] int ops_enable_resource(const std::string& text);
[[nodiscard]] int ops_disable_resource(const std::string& text);
[[nodiscard]] int ops_set_resource_critical(const std::string& text);
[[nodiscard]] int ops_set_resource_noncritical(const std::string& text);
