// Client library of orc's tool command sockets (first cut).
#include "clients/orc_client.h"

orc_handle* ll_orc_new(const char*) { return nullptr; }
const char* orc_cmd_ret_type(const char*) { return nullptr; }
int orc_client_linkfail() { return 0; }
