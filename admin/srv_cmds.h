// The service commands behind cvhasrv -add, -delete and -modify: one change
// to a service of haservices.xml, saved and sent to every node; and the
// query the cluster stop asks whether every service is enabled.
#pragma once

#include "common/xml.h"

// haservices.xml parsed, with its root (null when it has none); none, with
// a warning on standard error, when the file does not exist.
[[nodiscard]] xml_doc_ptr open_haservices(xmlNodePtr* root);

// Results are the command return codes (cli_return_code) or the save's.

// A new service with the default record. 1 when it already exists.
[[nodiscard]] int cli_add_service(const char* name);

// Deletes the service with everything below it. 2 when it does not exist,
// 1 when a service dependency names it.
[[nodiscard]] int cli_delete_service(const char* name);

// Sets one attribute through the service attribute editor; with check
// non-zero the change is only validated and nothing is saved. 2 when the
// service does not exist.
[[nodiscard]] int cli_modify_service(const char* srv, const char* attr, const char* value, int check);

// 1 when no service has enabled exactly "no"; 0 when one has, or when the
// file cannot be parsed or has no root.
[[nodiscard]] int check_all_srv_enabled();
