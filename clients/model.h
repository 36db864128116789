// The resource manager's in-memory service model: the one cluster record
// `g_cl` and the records it owns (services with their per-node states,
// instances and resource states; nodes with their work and heartbeat links;
// block disks; mirrors), their allocators and their lookups.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/deptree.h"

// Names are kept at most this long (256-byte fields) and compared over
// MODEL_NAME_CMP (some lookups over MODEL_NAME_CMP_SHORT) characters.
inline constexpr std::size_t MODEL_NAME_MAX = 255;
inline constexpr std::size_t MODEL_NAME_CMP = 256;
inline constexpr std::size_t MODEL_NAME_CMP_SHORT = 255;
inline constexpr std::size_t MODEL_PATH_MAX = 1023;     // configuration directory
inline constexpr std::size_t MIRROR_ADDR_MAX = 127;     // a mirror link address
inline constexpr std::size_t RSC_MAX_NODES = 32;        // node slots of a resource state

// Handles and records of other units, referred to (not owned) by the cluster record.
struct hb_handle;        // communication daemon API client
struct qdisk_handle;     // lock-disk daemon client
struct orc_listener;     // a tool command socket
struct orc_settle;       // membership settle bookkeeping
struct orc_fence;        // SCSI fencing keys and device
struct orc_client_auth;  // IPC authorisation of the tool sockets

struct srv_struct;
struct srv_instance;
struct node_struct;

// A flag of the cluster record that the trap thread shares with the main
// thread: atomic, yet copyable, so the record can still be reset whole.
class shared_flag {
public:
    shared_flag(int v = 0) : v_(v) {}  // NOLINT: used as a plain int
    shared_flag(const shared_flag& o) : v_(o.v_.load()) {}
    shared_flag& operator=(const shared_flag& o) {
        v_.store(o.v_.load());
        return *this;
    }
    shared_flag& operator=(int v) {
        v_.store(v);
        return *this;
    }
    operator int() const { return v_.load(); }  // NOLINT: used as a plain int

private:
    std::atomic<int> v_;
};

// Per-node service state.
struct nodest {
    std::string name;             // node name
    unsigned srv_dep = 0;         // dependency-failure bits
    int srvst = 5;                // service state on that node (unknown)
    int result = 1;               // last result
    unsigned fail_rsc = 0;        // failed-resource bits
    srv_struct* srv = nullptr;    // owning service
    int disk_flag = 0;            // storage usable: 0 no, 1 yes, 3 never changed
    int dev_status = 2;           // 0 offline, 1 online, 2 unknown
    int deploy = 0;               // 1 chosen by the placement, 2 cleared
    srv_instance* run_inst = nullptr;     // instance running on this node
    srv_instance* chosen_inst = nullptr;  // instance chosen for this node
};

// A node allowed for an instance.
struct instdomain_node {
    int id = -1;           // instance id
    std::string nodename;
    unsigned srv_dep = 0;  // dependency-failure bits
};

// One instance of a multi-instance service.
struct srv_instance {
    int id = -1;
    std::string name;
    nodest* run_node = nullptr;  // node state of the node it runs on
    srv_struct* srv = nullptr;
    int auto_run = 1;
    int chosen = 0;
    int frozen = 0;
    std::vector<std::string> members;                         // member resource names
    std::vector<std::unique_ptr<instdomain_node>> domain;    // nodes allowed
};

// One address of an IP resource.
struct rsc_ipaddr {
    std::string addr;
    std::string pubnic;  // carrying PubNIC resource
    std::string node;
    int family = 4;      // 4 or 6
};

// Resource state: one per resource of a service.
struct rsc_struct {
    std::string srv_name;
    std::string rsc_name;
    int kind = 0;      // kind bit
    int mgmt = 2;      // 2 before configuration
    int critical = 2;  // 2 before configuration
    std::array<std::string, RSC_MAX_NODES> nodes;  // an empty slot ends the list
    std::array<int, RSC_MAX_NODES> state{};        // rscst per node slot
    std::array<int, RSC_MAX_NODES> spare{};
    std::array<int, RSC_MAX_NODES> fail_op{};
    int startorder = 0;
    std::vector<rsc_ipaddr> addrs;  // IP resources
};

// Work-link reference of a service: one per PubNIC resource.
struct srv_wklink {
    std::string rsc_name;
    std::string device;
    int critical = 0;
};

// Address of a mirror link on one node.
struct drbd_linkaddr {
    std::string addr;  // at most 127 characters
    int switched = 0;
};

// Per-node mirror state (this system's numbering; 22, 9, 5 when unknown).
struct drbdnodest {
    std::string nodename;
    int prev_cstate = 22;
    int cstate = 22;
    int prev_dstate = 9;
    int dstate = 9;
    int prev_role = 5;
    int role = 5;
    std::vector<drbd_linkaddr> links;
};

// A mirror (DRBD resource) of a service; owned by the cluster's mirror list.
struct mirror_struct {
    std::string name;    // DRBD resource name
    std::string device;  // /dev/drbd<minor>
    int splitbrain = 0;  // splitbrain-flag, written as `status`
    int outdated = 0;    // outdated-flag
    int redistribute = 0;  // resynchronisation finished: the master may redistribute
    // Supervision of the mirror checks.
    int link_check_count = 0;     // consecutive checks the peer's address answered
    int cstate_check_count = 0;   // state rounds since the last periodic report (0..30)
    int adjust_done = 0;          // the adjust of this disconnection has run
    int congest_ticks = 0;        // congestion ticks while the proxy is stopped
    int round = 0;                // congestion round, 1..100
    pid_t congest_pid = -1;       // running congestion check child, -1 when none
    pid_t not_congest_pid = -1;   // running relief check child, -1 when none
    int link_switched = 0;        // the link was switched since the last connection
    std::vector<std::unique_ptr<drbdnodest>> nodes;
    srv_struct* srv = nullptr;
};

// A service.
struct srv_struct {
    std::string name;            // srvid
    int mgmt = 1;                // managed (`enabled`)
    int control = 1;             // 1 normal, 0 unstable
    int auto_run = 1;            // wanted to run
    std::string run_node;        // node it runs on; empty when not running
    std::string prev_run_node;   // run node before the last change
    std::string selected_node;   // target chosen by the placement
    std::vector<std::unique_ptr<nodest>> nodest_list;  // autostart order, then node order
    std::vector<std::string> preferred;
    std::vector<std::unique_ptr<srv_instance>> instances;  // multi-instance services
    int failback = 1;            // preferred list not empty
    int total_timeout = 0;       // seconds
    std::vector<std::unique_ptr<rsc_struct>> rsc_list;
    std::vector<srv_wklink> wklinks;
    std::vector<mirror_struct*> mirrors;  // owned by g_cl.mirror_list
    int diskmount_count = 0;
    int frozen = 0;
    int inst_frozen = 0;
    int mirror_frozen = 0;
    int multinstance = 0;
    int mirror_type = 0;         // multinstance begins with "mirror"
    int deployed = 0;
    int inst_num = 0;
    int lock_fail = 0;
    int max_lock = 0;
    guint lock_timer = 0;
};

// Heartbeat link of a node.
struct hblink {
    std::string name;     // interface or device of the medium
    int type = 0;         // 0 mcast, 1 ucast, 2 ucast6, 3 mcast6, 4 serial
    int status = 0;       // 1 up, 0 dead
    int prev_status = -1;
};

// Work link: one per PubNIC member.
struct link_struct {
    std::string linkid;   // resource name
    std::string device;
    std::string addr;
    node_struct* node = nullptr;  // owning node
    int status = -1;      // -1 not reported, 0 offline, 1 online
    std::vector<std::string> services;
};

// A node of ha.cf.
struct node_struct {
    std::string name;
    int status = 0;
    int prev_status = 0;
    int member_index = 0;
    int born_on = 0;
    int node_id = 0;
    int role = 0;  // 1 MASTER, 3 NORMAL
    std::vector<std::unique_ptr<link_struct>> links;
    std::vector<std::unique_ptr<hblink>> hblinks;
    int spare = 1;
    long last_breaktime = 0;
    long whb_breaktime = 0;
};

// Block-disk status of a node.
struct blockdisk_struct {
    std::string nodename;
    int status = 0;
};

struct s_op;

// A node operation of a service operation.
struct srv_nodeop {
    uint32_t seqno = 0;
    std::string node;     // node the operation is addressed to
    guint lsx_timer = 0;  // "LSX" timer id
    int sent = 0;         // 1 once sent
    int target = 0;       // deploy: 1 run, 0 stop; management: the switch
    int state = 0;        // stable: the target state
    int prev_state = 0;   // deploy: the node state's service state when sent
    s_op* op = nullptr;           // owning service operation
    nodest* nst = nullptr;        // the service's state on that node
    int instance_id = -1;         // -1: no instance
};

// A service operation.
struct s_op {
    std::string name;  // service
    int type = 0;      // 1 deploy, 2 management, 3 stable, 5 resource
    std::vector<std::unique_ptr<srv_nodeop>> nodeops;  // stops first, the run last
    std::string target_node;  // single-instance deploy; empty: stop everywhere
    int sw = 0;               // management: 1 enable; resource: 1 start (`enable`)
    std::string rsc;          // resource operation: the resource
    int target_state = 0;     // stable: the state to settle in
    int timeout = 0;          // seconds
    srv_struct* srv = nullptr;
    int migrate = 0;          // 1 for an instance migration
    int controllable = 1;     // management: 0 once a node answered unstable
};

// A group operation of the dependency scheduler: the service operations of
// one branch in the order they must run.
struct group_op {
    int seq = 0;  // 16 bits
    std::vector<std::unique_ptr<s_op>> ops;
};

// A member of the current membership.
struct orc_member {
    std::string name;
    int born_on = 0;
    int node_id = 0;
};

// A local tool client awaiting a master reply.
struct orc_pending_cli {
    int orc_seq = 0;
    int pid = 0;
};

// The resource manager's cluster record.
struct orc_cluster {
    unsigned long ccm_token = 0;
    int ccm_fd = -1;
    int lockdisk_used = 0;
    int worklink_hb = 0;
    int dep_mode = 0;
    int auto_failover = 1;
    int auto_run = 1;
    hb_handle* hb = nullptr;
    orc_client_auth* cli_auth = nullptr;
    qdisk_handle* qdisk = nullptr;
    orc_listener* cmd_listener = nullptr;
    orc_listener* callback_listener = nullptr;
    orc_settle* settle = nullptr;
    std::string local_node;
    std::string master;                    // 256
    std::string ha_dir;                    // 1024
    std::string clustername = "default-name";
    int first_start = 1;
    int first_deploy = 1;
    guint delay_timer = 0;
    guint fence_timer = 0;
    int srv_count = 0;
    int delay_sec = 0;
    int delay_active = 0;
    int delay_elapsed = 0;
    int delay_kind = 0;
    int fence_elapsed = 0;
    int fence_period = 0;
    int nodeop_seq = 0;
    std::map<uint32_t, srv_nodeop*> seq_lsx;  // entries owned by their service operation
    int orc_seq = 24816;
    int grp_seq = 14576;
    uint32_t report_seq = 43947;  // the executor's report numbers, shared by every report type
    guint sync_timer = 0;
    std::vector<orc_pending_cli> pending_cli;
    std::vector<std::string> nic_list;
    int nic_check_timer = 0;
    std::vector<std::string> nic_ops;
    std::vector<std::unique_ptr<node_struct>> node_list;
    std::vector<std::unique_ptr<srv_struct>> srv_list;
    std::vector<std::unique_ptr<s_op>> op_buf;
    std::map<std::string, std::unique_ptr<s_op>> op_proc;
    std::unique_ptr<group_op> op_new;                  // group being built
    std::vector<std::unique_ptr<group_op>> op_buf_dep;  // groups waiting, first in first out
    std::unique_ptr<group_op> op_proc_dep;             // group in process
    int split_brain = 0;
    std::vector<std::unique_ptr<hblink>> hblink_list;
    int local_hblink_count = 0;
    std::vector<orc_member> member_list;
    int node_count = 0;
    int member_count = 0;
    guint member_timer = 0;
    std::vector<std::unique_ptr<blockdisk_struct>> blockdisk_list;
    orc_fence* fence = nullptr;
    // The executor's lists (operations, checks, stops, buffered, lsx_srvlist) belong to subsystem 5.
    int shutting_down = 0;
    std::vector<std::string> remote_mac_list;
    std::vector<std::string> trap_addr_list;
    std::vector<std::string> trap_srv_list;
    std::vector<std::unique_ptr<mirror_struct>> mirror_list;
    std::vector<std::vector<std::string>> domain_list;
    int kernel_panic = 0;
    shared_flag snmp_srv_up = 0;      // has-run-here: allows the AgentX registration
    int snmp_srv_configured = 0;
    std::string system_type;  // 256: operating-system description, entity subtype of system traps
    int snmpdelay = 0;
    int snmptrapcheck = 0;
    int worklink_hb_trap = 1;
    int srv_disabled_show = 0;
    int mirror_fence = 1;
    int mirror_link_fast_switch = 0;
    int mirror_remote_mount = 0;
    int maximization = 0;
    ha_tree srvdep_tree;
    srvdep_name_table srvdep_names;
    shared_flag trap_thread_stop = 0;
    shared_flag trap_srv_running = 0;  // runs-here: CvhaService runs on this node
    shared_flag trap_registered = 0;   // the AgentX sub-agent registration exists
    unsigned deadtime = 120;
    int op_level_one = 0;
    unsigned product_type = 0;
};

extern orc_cluster g_cl;

// ---- Allocators: a new record with its initial values, or null after logging.

[[nodiscard]] std::unique_ptr<srv_struct> malloc_srv_struct();
[[nodiscard]] std::unique_ptr<srv_instance> malloc_srv_instance();
[[nodiscard]] std::unique_ptr<rsc_struct> malloc_rsc_struct();
[[nodiscard]] std::unique_ptr<blockdisk_struct> malloc_blockdisk_struct();
[[nodiscard]] std::unique_ptr<nodest> malloc_nodest_struct(const char* nodename, srv_struct* srv);
[[nodiscard]] std::unique_ptr<node_struct> malloc_node_struct(const char* name);
[[nodiscard]] std::unique_ptr<link_struct> malloc_link_struct(const char* device, node_struct* node);

// ---- Lookups: references into the model, or null (0 for tests); none frees.

[[nodiscard]] srv_struct* find_srv_by_name(const char* name);               // case-insensitive; error when absent
[[nodiscard]] node_struct* find_node_by_name(const char* name);             // exact; warning for a null name
[[nodiscard]] node_struct* find_node_by_name_nocase(const char* name);
// The node is known and active.
[[nodiscard]] bool node_is_active(const std::string& name);
[[nodiscard]] const char* get_other_node_name(const char* name);             // first node of another name
[[nodiscard]] hblink* find_node_hblink(const char* node, const char* link);  // link name case-insensitive
[[nodiscard]] int count_node_hblinks_up(const char* node);
[[nodiscard]] int node_hblink_is_up(const char* node, const char* link);     // link null: any link
// First work link of the node with that resource name or that device (either may be null).
[[nodiscard]] link_struct* node_linklist_lookup(node_struct* node, const char* name, const char* device);
[[nodiscard]] int link_has_service(const link_struct* link, const char* srv);
[[nodiscard]] nodest* find_srv_nodest(srv_struct* srv, const char* node);     // case-insensitive
[[nodiscard]] nodest* find_nodest_by_name(const char* srv, const char* node);  // exact
[[nodiscard]] srv_instance* find_srv_instance_by_id(srv_struct* srv, int id);
[[nodiscard]] srv_instance* find_srv_instance_on_node(srv_struct* srv, const char* node);
[[nodiscard]] srv_instance* find_instance_by_domain_node(srv_struct* srv, const char* node);
[[nodiscard]] instdomain_node* find_instdomain_node(srv_instance* inst, const nodest* nst);
[[nodiscard]] int check_nodeid_in_instdomain(srv_instance* inst, const nodest* nst);
// Instance n (any when n < 0) runs, on that node when one is given.
[[nodiscard]] int instance_is_running(srv_struct* srv, int n, const char* node);
[[nodiscard]] int instance_running_elsewhere(srv_struct* srv, const char* node);
[[nodiscard]] std::vector<std::unique_ptr<rsc_struct>>* get_srv_rsc_list(const char* srv);
[[nodiscard]] rsc_struct* find_srv_rsc_by_name(srv_struct* srv, const char* rsc);
[[nodiscard]] srv_nodeop* find_nodeop_by_seqno(uint32_t seqno);
[[nodiscard]] const std::string* find_str_in_list(const std::vector<std::string>& list, const char* text);
[[nodiscard]] mirror_struct* find_srv_mirror(srv_struct* srv, const char* res);
[[nodiscard]] mirror_struct* find_mirror_by_name(const char* res);
[[nodiscard]] mirror_struct* find_mirror_by_device(const char* device);
[[nodiscard]] drbd_linkaddr* find_mirror_ip(mirror_struct* mirror, const char* addr);
// local 1: the local node's state; 0: the first other node's state whose `on`
// block is live in the mirror's resource file.
[[nodiscard]] drbdnodest* get_drbdnodest(mirror_struct* mirror, int local);
[[nodiscard]] drbdnodest* find_srv_syncsource_mirror(srv_struct* srv, mirror_struct** mirror);
[[nodiscard]] const std::vector<std::string>* find_domain_of_node(const char* node);
[[nodiscard]] int is_node_in_same_domain(const char* node, const char* other);
[[nodiscard]] int is_local_drbd_primary(mirror_struct* mirror);  // 1, 0, or -1 without a local state
[[nodiscard]] int check_service_fail_rsc(srv_struct* srv, int mask);
