// The instance commands behind cvhasrv -addinstance, -delinstance and
// -display -instance: one change to the Instances of a multi-instance service
// in haservices.xml, saved and sent to every node, or their listing.
#pragma once

// Results are the command return codes (cli_return_code) or the save's.

// Adds the resource to instance id (0..99) of the service, creating the
// instance with the name (null: the default) and the nodes when needed. 0
// also when the resource is already a member.
[[nodiscard]] int cli_add_instance(const char* srv, const char* rsc, const char* inst_name, const char* nodes, int id);

// Deletes instance id of the service, or with a resource only its member
// naming the resource. 2 when the service or the instance does not exist.
[[nodiscard]] int cli_delete_instance(const char* srv, const char* rsc, int id);

// Prints the instances of the service with their members. 2 when the
// service does not exist.
[[nodiscard]] int cli_display_instances(const char* srv);
