// The executor's operating records: one per service with one per resource,
// holding progress, child, timers and results of whatever is being done to
// the service; one set for the master's operations, one for periodic checks.
// Also the look-ups, the result slots and the rules that turn the resource
// states of a round into a service state and an operation result.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct lsx_srv;
struct lsx_rsc;

// A main-loop source id, or -1 when the slot holds none.
using lsx_timer_slot = long;
inline constexpr lsx_timer_slot LSX_NO_TIMER = -1;

// Service op types.
enum lsx_op_type : int {
    LSX_OP_NONE = 0,
    LSX_OP_START = 1,
    LSX_OP_STOP = 2,
    LSX_OP_CHECK = 3,
    LSX_OP_STABLE = 4,
    LSX_OP_MGMT = 5,
    LSX_OP_PROBE = 6,
};

// Service progress.
inline constexpr int SRV_PROGRESS_CHECKING = 1;
inline constexpr int SRV_PROGRESS_STARTING = 2;
inline constexpr int SRV_PROGRESS_STOPPING = 3;
inline constexpr int SRV_PROGRESS_FORCESTOPPING = 4;
inline constexpr int SRV_PROGRESS_IDLE = 7;

// Resource progress.
inline constexpr int RSC_PROGRESS_CLEARED = 0;
inline constexpr int RSC_PROGRESS_CHECKING = 1;
inline constexpr int RSC_PROGRESS_STARTING = 2;
inline constexpr int RSC_PROGRESS_STOPPING = 3;
inline constexpr int RSC_PROGRESS_DONE = 5;
inline constexpr int RSC_PROGRESS_NEW = 6;

// Resource result before its first run.
inline constexpr int RSC_RESULT_NEW = 154;

// `op seq` of a record that holds no master operation.
inline constexpr std::uint32_t LSX_NO_SEQ = 0xffffffffu;

struct lsxd_op_srv;

// Operating-resource record.
struct lsxd_op_rsc {
    std::string name;
    int state = 2;
    int last_check_state = 1;
    int single_op_state = 0;  // rscst asked by a single-resource operation
    int single_op = 0;        // 1 start, 2 stop, 3 forced stop
    int result = RSC_RESULT_NEW;
    int progress = RSC_PROGRESS_NEW;
    pid_t pid = -1;
    int stop_kind = 0;  // 1 stopped, 2 stopped by force
    int kind = 0;
    std::string dir;
    std::vector<std::string> start;
    std::vector<std::string> stop;
    std::vector<std::string> forcedstop;
    std::vector<std::string> status;
    lsxd_op_srv* srv = nullptr;
    int managed = 1;
    int critical = 1;
    int stop_when_ro = 0;
    int limitation = 0;
    std::uint32_t single_op_seq = LSX_NO_SEQ;
    lsx_timer_slot post_check_timer = LSX_NO_TIMER;
    int single_start_result = 0;
    std::uint32_t single_start_seq = LSX_NO_SEQ;
    int single_other_result = 0;
    std::uint32_t single_other_seq = LSX_NO_SEQ;
    int check_timeout_count = 0;
    int faultonchecktimeouts = 0;
    int netstorage = 1;
    // Mirror state names last recorded at a check of a DiskMount on a mirror
    // device (at most 63 characters each).
    std::string drbd_cstate;
    std::string drbd_role;
    std::string drbd_dstate;
};

// Last result of one op type.
struct lsx_result_slot {
    std::uint32_t seq = LSX_NO_SEQ;
    int op_ret = 1;
    unsigned fail_rsc = 0;
};

// Up/down record of a local (not network) DiskMount: 2 unknown, 1 up, 0 down.
struct lsx_disk {
    std::string rsc;
    int prev = 2;
    int cur = 2;
};

// Operating-service record.
struct lsxd_op_srv {
    std::string name;
    int state = 5;
    int op_type = LSX_OP_NONE;
    int check_mode = 0;  // 1 periodic check or probe, 2 check after an operation
    std::uint32_t op_seq = LSX_NO_SEQ;
    std::string sender;  // at most 256 characters
    int op_ret = 0;
    unsigned fail_rsc = 0;
    int progress = SRV_PROGRESS_IDLE;
    std::array<lsx_result_slot, 7> slots{};  // by op type 1 to 6
    lsx_timer_slot op_timer = LSX_NO_TIMER;
    lsx_timer_slot post_check_timer = LSX_NO_TIMER;
    lsx_timer_slot spare_timer = LSX_NO_TIMER;
    // Monotonic stamps (microseconds) of the last start, stop and forced stop.
    std::int64_t start_stamp = 0;
    std::int64_t stop_stamp = 0;
    std::int64_t forcestop_stamp = 0;
    int start_timeout = 0;  // seconds
    int stop_timeout = 0;
    int forcestop_timeout = 0;
    int check_timeout = 0;
    int maxerrcount = 0;
    int err_count = 0;
    int restartaftercheckfail = 0;
    int restart_pending = 0;
    std::vector<lsx_disk> disks;
    std::vector<std::unique_ptr<lsxd_op_rsc>> rsc_list;  // start order
    int instance_id = -1;
    int mgmt_status = 0;
};

using lsxd_op_list = std::vector<std::unique_ptr<lsxd_op_srv>>;

// The operating list (master's operations) and the checking list (periodic
// checks), both in lsx_srvlist order; the PubNIC operating records refer to
// services of the operating list.
extern lsxd_op_list op_srv_list;
extern lsxd_op_list chk_srv_list;
extern std::vector<std::unique_ptr<lsxd_op_rsc>> pubnic_op_list;

// ---- Building

[[nodiscard]] std::unique_ptr<lsxd_op_srv> lsxd_op_srv_new(const lsx_srv& srv);
[[nodiscard]] std::unique_ptr<lsxd_op_rsc> lsxd_op_rsc_new(const lsx_rsc& rsc, lsxd_op_srv* srv);
// One record per service of lsx_srvlist into list (emptied first): 1, or 0
// (a service without resources, a vector that does not fit).
[[nodiscard]] int generate_op_srv_list(lsxd_op_list& list);
// generate_pubnic_op_list is declared in orc/orc.h.

// ---- Look-ups; null when absent.

[[nodiscard]] lsx_srv* find_lsx_srv_by_name(const char* srv_name);
[[nodiscard]] lsxd_op_srv* find_lsxd_op_srv_by_name(const lsxd_op_list* list, const char* srv_name);
[[nodiscard]] lsx_rsc* find_lsxd_rsc_by_id(lsx_srv* srv, const char* rsc_name);
[[nodiscard]] lsxd_op_rsc* find_lsxd_op_rsc_by_id(lsxd_op_srv* op, const char* rsc_name);
// 1 when inst_id is negative or the service's instance inst_id lists the
// resource; else 0.
[[nodiscard]] int find_rsc_in_instance(const char* srv_name, const char* rsc_name, int inst_id);

// ---- Results

void make_op_srv_result(lsxd_op_srv* op, int type);
void clean_op_srv_result(lsxd_op_srv* op, int type);
void clean_operat_result(lsxd_op_srv* op);
void make_op_rsc_result(lsxd_op_rsc* rsc);
// Copies the record's state into the service of lsx_srvlist.
void update_lsx_srv(const lsxd_op_srv* op);
// 1 (and progress idle) when no resource is being checked, else 0.
[[nodiscard]] int is_service_check_done(lsxd_op_srv* op);
// Deactivates the logical volume of every DiskMount of type lvm*.
void inactive_lvm_resource(const lsxd_op_srv* op);

// ---- Service state from resource states

[[nodiscard]] int is_service_disactive(const lsxd_op_srv* op);
// The first managed critical resource (not the PubNIC) whose last check did
// not find it stopped; null when there is none.
[[nodiscard]] const lsxd_op_rsc* first_rsc_not_stopped(const lsxd_op_srv* op);
[[nodiscard]] int is_service_active(const lsxd_op_srv* op);
// 1 when a node of the resource in the service's tree has a critical
// resource of the record among its ancestors.
[[nodiscard]] int ancestor_is_critical_rsc2(const lsxd_op_srv* op, const lsxd_op_rsc* rsc);

struct lsx_check_status {
    int state;
    int op_ret;
};
// The new state and the op_ret of the round the record has finished.
[[nodiscard]] lsx_check_status get_checksrv_result_status(const lsxd_op_srv* op);
