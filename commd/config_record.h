// The configuration record of the communication daemon (one instance, filled
// from ha.cf and authkeys by the parser of config.h) and the start-up globals
// beside it.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "common/c_ptr.h"
#include "common/glue.h"
#include "commd/media.h"
#include "commd/node_record.h"

inline constexpr int MAXNODE = 100;
// MAXLINE (5120, cluster-glue): ha.cf lines are read in pieces of MAXLINE-1 characters.
inline constexpr int MAXPATHLEN_CF = 4096;      // facility name, log and debug file, lock-disk device
inline constexpr int MAXCLIENTNAME = 31;        // apiauth client names
inline constexpr int MAXRUNAS = 63;             // respawn user names

// One child client (a respawn line), started once communication is up.
struct client_child {
    pid_t pid = 0;                  // 0 when not running
    ProcTrack* proctrack = nullptr; // process-tracking handle, null when not running
    int respawn = 0;
    uid_t u_runas = 0;
    gid_t g_runas = 0;
    int respawncount = 0;
    int shortrcount = 0;
    std::string command;            // the whole command text
    std::string path;               // the command's first word
};

// The configuration record (one instance, reached through `config`). The
// authkeys part of it (key slots, current key, authkeys time, the
// authentication-changed flag) is kept by the authentication unit in
// auth_state (commd/auth.h), which parse_authfile fills.
struct comm_config {
    time_t cfg_time = 0;            // ha.cf modification time when read
    int nodecount = 0;
    long keepalive_ms = 1000;
    long deadtime_ms = 30000;
    long deadping_ms = -1;          // -1 unset
    long initdead_ms = -1;          // value in force set by init_config
    long warntime_ms = 0;           // value in force set by init_config
    int hopfudge = 1;
    int log_facility = -1;          // -1 none
    std::string facilityname;
    std::string logfile;
    int use_logfile = 0;
    std::string dbgfile;
    int use_dbgfile = 0;
    int memreserve = 0;             // KB
    std::uint64_t generation = 0;
    cl_uuid_t uuid{};
    int uuidfromname = 0;           // 0 uuid from file, 1 from the node name
    std::array<node_info, MAXNODE> nodes;
    std::list<client_child> client_list;   // in respawn-line order
    client_child* last_client = nullptr;   // the list's last element
    int worklink_hb = 1;            // 1 on, 0 off
    std::string lockdisk;           // empty: no lock disk
};

extern comm_config* config;

// Set by the start-up before the configuration is read.
extern std::string localnodename;   // the local node's name
extern std::string cmdname;         // the command name (log entity, stderr messages)
extern bool hb_restart_mode;        // -R: restarting in place
extern bool hb_parse_only;          // -r: only checking the configuration

// Set while reading.
extern node_info* curnode;          // the local node's entry
extern int netstring_format;        // msgfmt netstring
extern int enable_realtime;         // realtime directive
extern int hb_realtime_prio;        // rtprio directive, -1 default
extern long max_rexmit_delay;       // ms, max_rexmit_delay directive

// An IPC_Auth built by cluster-glue.
using ipc_auth_ptr = cvha::c_ptr<IPC_Auth, ipc_destroy_auth>;
// API authorisation: client name -> allowed uids and gids ("default" stands
// for every named client without an entry of its own).
extern std::map<std::string, ipc_auth_ptr> APIAuthorization;
