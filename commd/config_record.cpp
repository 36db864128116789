// The configuration record's instance pointer and the start-up globals.
#include "commd/config_record.h"

comm_config* config = nullptr;
std::string localnodename;
std::string cmdname = "corvaneha";
bool hb_restart_mode = false;
bool hb_parse_only = false;
node_info* curnode = nullptr;
int netstring_format = 0;
int enable_realtime = 1;
int hb_realtime_prio = -1;
long max_rexmit_delay = 250;
std::map<std::string, ipc_auth_ptr> APIAuthorization;
