// The resource commands behind cvhares -add, -delete, -modify and
// -display -name: one change to a resource of haservices.xml, saved and sent
// to every node, or the listing of its properties.
#pragma once

// Results are the command return codes (cli_return_code) or the save's.

// Prints the resource's properties; -1 when it does not exist.
[[nodiscard]] int cli_check_resource_exist(const char* rsc);

// Adds a resource of the kind (ha_res_type_t) with its defaults to the
// service. 2 when the service does not exist, 1 when the name is taken.
[[nodiscard]] int cli_add_resource(const char* rsc, int kind, const char* srv);

// Deletes the resource, its instance members (dropping instances left
// empty). 2 when it does not exist, 1 when a resource dependency names it.
[[nodiscard]] int cli_delete_resource(const char* rsc);

// Sets one attribute through the resource editors; with check non-zero the
// change is only validated and nothing is saved. 2 when the resource does
// not exist.
[[nodiscard]] int cli_modify_resource(const char* rsc, const char* attr, const char* value, int check);
