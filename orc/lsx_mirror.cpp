// The executor's side of the mirrors: the per-second state round and the
// congestion and relief children. The children change nothing in orc's
// memory; their only effects are the commands they run.
#include "orc/lsx_mirror.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "common/cf_keys.h"
#include "common/cfreader.h"
#include "common/drbd_state.h"
#include "common/glue.h"
#include "common/paths.h"
#include "orc/lsx_report.h"
#include "orc/mirror_sup.h"
#include "orc/orc.h"

namespace {

constexpr int REPORT_ROUNDS = 30;  // an unchanged mirror is reported this often
constexpr int LOG_EVERY = 15;      // repeated warnings of a round
constexpr unsigned CHILD_PAUSE_MS = 10;

unsigned g_alarm_s = MIRROR_CHILD_ALARM_S;
std::string g_alarm_log = cvha::HA_LOG;

// ---------------------------------------------------------------- children

// The time-out line of a child, prepared before its alarm: the handler runs
// in a child forked from a process with a second thread, so it may only
// write() and _exit().
char g_alarm_head[96];
std::size_t g_alarm_head_len = 0;
char g_alarm_tail[128];
std::size_t g_alarm_tail_len = 0;
long g_alarm_gmtoff = 0;
int g_alarm_fd = -1;
volatile sig_atomic_t g_own_group = 0;  // never signal orc's own group

// Writes n as at least width decimal digits into p; the end.
char* put_num(char* p, long n, int width) {
    char digits[24];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && len < 20);
    while (len < width) digits[len++] = '0';
    while (len > 0) *p++ = digits[--len];
    return p;
}

// The local time stamp of the log ("YYYY/MM/DD_hh:mm:ss") from the clock
// alone: days to a civil date by arithmetic, nothing that may lock.
char* put_stamp(char* p) {
    const long t = static_cast<long>(time(nullptr)) + g_alarm_gmtoff;
    long days = t / 86400;
    long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    p = put_num(p, year, 4);
    *p++ = '/';
    p = put_num(p, month, 2);
    *p++ = '/';
    p = put_num(p, day, 2);
    *p++ = '_';
    p = put_num(p, secs / 3600, 2);
    *p++ = ':';
    p = put_num(p, secs % 3600 / 60, 2);
    *p++ = ':';
    return put_num(p, secs % 60, 2);
}

extern "C" void on_child_alarm(int) {
    if (g_alarm_fd >= 0) {
        char line[sizeof g_alarm_head + sizeof g_alarm_tail + 32];
        char* p = line;
        std::memcpy(p, g_alarm_head, g_alarm_head_len);
        p = put_stamp(p + g_alarm_head_len);
        std::memcpy(p, g_alarm_tail, g_alarm_tail_len);
        p += g_alarm_tail_len;
        const ssize_t written = write(g_alarm_fd, line, static_cast<std::size_t>(p - line));
        (void)written;  // nothing is left to report it to
    }
    // The script still runs in our process group: end it with us, or every
    // given-up check would leave one more hanging script behind.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (g_own_group != 0 && sigaction(SIGTERM, &ignore, nullptr) == 0) kill(0, SIGTERM);
    _exit(0);
}

void arm_child_alarm(pid_t self) {
    struct tm now {};
    const time_t t = time(nullptr);
    if (localtime_r(&t, &now) != nullptr) g_alarm_gmtoff = now.tm_gmtoff;
    const int head = std::snprintf(g_alarm_head, sizeof g_alarm_head, "orc[%d]: ", static_cast<int>(self));
    const int tail = std::snprintf(g_alarm_tail, sizeof g_alarm_tail,
                                   " WARN: child process %d deal with mirror congestion timeout, exit\n",
                                   static_cast<int>(self));
    g_alarm_head_len = head > 0 ? static_cast<std::size_t>(head) : 0;
    g_alarm_tail_len = tail > 0 ? static_cast<std::size_t>(tail) : 0;
    g_alarm_fd = open(g_alarm_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    struct sigaction sa {};
    sa.sa_handler = on_child_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(g_alarm_s);
}

const char* done_text(int rc) { return rc == 0 ? "complete" : "failed"; }

void congestion_result(mirror_struct* m, int code) {
    if (code != CONGEST_YES) return;
    const char* name = m->name.c_str();
    if (is_local_drbd_primary(m) != 1) {
        cl_log(LOG_INFO, "%s is not primary, cannot disconnect mirror %s", g_cl.local_node.c_str(), name);
        return;
    }
    const mirror_sup_ops& ops = mirror_sup();
    cl_log(LOG_INFO, "mirror disconnect proxy %s", name);
    const int rc = ops.run({"cvhamirror", "-proxy-stop", m->name, "-node", "all", "-nonlog"}, 1,
                           argv_output::discard);
    ops.sleep_ms(CHILD_PAUSE_MS);
    if (rc == 0) {
        // Its result is not checked: the relief reads the key back.
        (void)ops.run({"cvhahide", "-add", cvha::MIRROR_CONN_KEY, "0", "-nonlog"}, 1, argv_output::discard);
    }
    cl_log(LOG_INFO, "disconnect proxy %s %s", name, done_text(rc));
    ops.sleep_ms(CHILD_PAUSE_MS);
}

void relief_result(mirror_struct* m, int code) {
    if (code != CONGEST_NO) return;
    const char* name = m->name.c_str();
    if (is_local_drbd_primary(m) != 1) {
        cl_log(LOG_INFO, "%s is not primary, cannot connect mirror %s", g_cl.local_node.c_str(), name);
        return;
    }
    const auto values = ha_get_value_from_cffile(cvha::MIRROR_CONN, std::string(cvha::MIRROR_CONN_KEY));
    if (values.empty() || values.front() != "0") {
        cl_log(LOG_INFO, "mirror %s connect proxy cancel", name);
        return;
    }
    const mirror_sup_ops& ops = mirror_sup();
    cl_log(LOG_INFO, "mirror connect proxy %s", name);
    const int rc = ops.run({"cvhamirror", "-proxy-start", m->name, "-node", "all", "-nonlog"}, 1,
                           argv_output::discard);
    ops.sleep_ms(CHILD_PAUSE_MS);
    if (rc == 0) (void)ops.run({"cvhahide", "-delete", cvha::MIRROR_CONN_KEY, "-nonlog"}, 1, argv_output::discard);
    cl_log(LOG_INFO, "connect proxy %s %s", name, done_text(rc));
}

[[noreturn]] void check_child(mirror_struct* m, bool congestion) {
    signal(SIGCHLD, SIG_DFL);  // the parent's tracker must not reap our commands
    g_own_group = setpgid(0, 0) == 0 ? 1 : 0;  // a group of our own, which the time-out ends as a whole
    const pid_t self = getpid();
    arm_child_alarm(self);
    const int r = m->round % 10;
    const bool logging = r == 1 || r == 2;
    const char* name = m->name.c_str();
    if (logging)
        cl_log(LOG_INFO, "lsx child process(%d) deal with %s of %s", static_cast<int>(self),
               congestion ? "congestion" : "not_congestion", name);
    if (access(MIRROR_CONGEST_SCRIPT, F_OK) == 0) {
        const int code =
            mirror_sup().run({"bash", MIRROR_CONGEST_SCRIPT, m->name}, 1, argv_output::inherit);
        if (congestion) {
            if (code != CONGEST_NOTHING && (logging || code != CONGEST_NO))
                cl_log(LOG_INFO, "congestion script return %d", code);
            congestion_result(m, code);
        } else if (code != CONGEST_NOTHING && code != CONGEST_NO) {
            cl_log(LOG_INFO, "congestion script return %d", code);
        } else {
            relief_result(m, code);
        }
    }
    _exit(0);
}

// The tracker's end of a check child: the mirror forgets the pid, so a
// reused pid never holds the mirror's checks back.
struct child_ref {
    std::string mirror;
    bool congestion;
};

void check_child_died(ProcTrack* p, int, int, int, int) {
    auto* ref = static_cast<child_ref*>(proctrack_data(p));
    reset_proctrack_data(p);
    if (ref == nullptr) return;
    if (mirror_struct* m = find_mirror_by_name(ref->mirror.c_str())) {
        pid_t& pid = ref->congestion ? m->congest_pid : m->not_congest_pid;
        if (pid == proctrack_pid(p)) pid = -1;
    }
    delete ref;
}
const char* check_child_type(ProcTrack* p) {
    const auto* ref = static_cast<const child_ref*>(proctrack_data(p));
    return ref != nullptr && ref->congestion ? "mirror congestion check" : "mirror relief check";
}
ProcTrack_ops g_child_ops{check_child_died, nullptr, check_child_type};

int start_check_child(mirror_struct* m, bool congestion, const char* fn) {
    if (m == nullptr) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        cl_log(LOG_ERR, "%s: fork failed (%s)\n", fn, std::strerror(errno));
        return -1;
    }
    if (pid == 0) check_child(m, congestion);
    setpgid(pid, pid);  // also here: the tracker may signal the group before the child ran
    (congestion ? m->congest_pid : m->not_congest_pid) = pid;
    NewTrackedProc(pid, 1, PT_LOGNORMAL, new child_ref{m->name, congestion}, &g_child_ops);
    return 0;
}

// ---------------------------------------------------------------- state round

int index_of_name(const std::string& text, const char* (*name_of)(int), int count, int init) {
    for (int i = 0; i < count; ++i) {
        if (text == name_of(i)) return i;
    }
    return init;
}

bool at_init(const drbdnodest* st) {
    return st->cstate == CS_INIT && st->dstate == DS_INIT && st->role == ROLE_INIT;
}

// Peers that are unknown or dead read init, and the cluster learns it.
void reset_dead_peers(mirror_struct* m) {
    for (const auto& st : m->nodes) {
        if (st->nodename == g_cl.local_node || at_init(st.get())) continue;
        const node_struct* node = find_node_by_name(st->nodename.c_str());
        if (node == nullptr || (node->status != NODE_UNKNOWN && node->status != NODE_DEAD)) continue;
        reset_drbdnodest(st.get());
        cl_log(LOG_INFO, "Event_mirror: set mirror %s cs/ds/ro status to init due to the node %s is %s.",
               m->name.c_str(), st->nodename.c_str(), node->status == NODE_DEAD ? "dead" : "unknown");
        orc_send_sync();
    }
}

void read_local_state(const mirror_struct* m, drbdnodest* local) {
    if (m->device.empty() || check_drbd_res_running(m->device) != 0) {
        reset_drbdnodest(local);
        return;
    }
    std::string cs;
    std::string ds;
    std::string ro;
    const bool cs_read = _get_drbd_state(std::nullopt, m->device, DRBD_STATE_CS, cs) == 0;
    const bool unconfigured = !cs_read || cs == "Unconfigured";
    const bool ds_read = !unconfigured && _get_drbd_state(std::nullopt, m->device, DRBD_STATE_DS, ds) == 0;
    const bool ro_read = !unconfigured && _get_drbd_state(std::nullopt, m->device, DRBD_STATE_RO, ro) == 0;
    local->prev_cstate = local->cstate;
    local->cstate = unconfigured ? CS_INIT : drbd_cstate_from_report(cs);
    local->prev_dstate = local->dstate;
    local->dstate = ds_read ? drbd_dstate_from_report(ds) : DS_INIT;
    local->prev_role = local->role;
    local->role = ro_read ? drbd_role_from_report(ro) : ROLE_INIT;
}

// Logs the changes of the round: true when there was one.
bool log_changes(mirror_struct* m, const drbdnodest* l) {
    const char* name = m->name.c_str();
    m->redistribute = 0;
    bool changed = false;
    if (l->role != l->prev_role) {
        cl_log(LOG_INFO, "mirror %s role changed from %s to %s", name, drbd_role_to_str(l->prev_role),
               drbd_role_to_str(l->role));
        changed = true;
    }
    if (l->cstate != l->prev_cstate) {
        cl_log(LOG_INFO, "mirror %s cstate changed from %s to %s", name, drbd_cstate_to_str(l->prev_cstate),
               drbd_cstate_to_str(l->cstate));
        if (l->prev_cstate == CS_SYNCSOURCE && l->cstate == CS_CONNECTED) m->redistribute = 1;
        changed = true;
    }
    if (l->dstate != l->prev_dstate) {
        cl_log(LOG_INFO, "mirror %s dstate changed from %s to %s", name, drbd_dstate_to_str(l->prev_dstate),
               drbd_dstate_to_str(l->dstate));
        changed = true;
    }
    return changed;
}

void link_watch(mirror_struct* m, const drbdnodest* l) {
    const bool every15 = m->cstate_check_count % LOG_EVERY == 0;
    std::string remote_ip;
    if (mirror_addr(m, remote_ip, 0) != 0) {
        if (every15) cl_log(LOG_WARNING, "read mirror %s remote IP failed, cannot switch link", m->name.c_str());
    } else if ((l->cstate == CS_STANDALONE || l->cstate == CS_WFCONNECTION) && g_cl.mirror_link_fast_switch == 1) {
        if (m->srv->mgmt == 0) {
            if (every15)
                cl_log(LOG_INFO, "service %s is disabled, skip mirror %s auto switching", m->srv->name.c_str(),
                       m->name.c_str());
        } else if (mirror_sup().ping(remote_ip) != 0) {
            (void)drbd_auto_switch_link(m, 0);  // logs its failures; the next round tries again
        }
    }
    if (l->cstate == CS_CONNECTED || l->cstate == CS_SYNCSOURCE || l->cstate == CS_SYNCTARGET) {
        m->link_switched = 0;
        clear_mirror_ip_switched(m);
    }
}

}  // namespace

void mirror_set_child_alarm(unsigned seconds, const std::string& log_path) {
    g_alarm_s = seconds;
    g_alarm_log = log_path;
}

int drbd_deal_with_congestion(mirror_struct* mirror) {
    return start_check_child(mirror, true, "drbd_deal_with_congestion");
}

int drbd_deal_with_not_congestion(mirror_struct* mirror) {
    return start_check_child(mirror, false, "drbd_deal_with_not_congestion");
}

int drbd_cstate_from_report(const std::string& text) {
    return index_of_name(text, drbd_cstate_to_str, CS_INIT, CS_INIT);
}

int drbd_dstate_from_report(const std::string& text) {
    return index_of_name(text.substr(0, text.find('/')), drbd_dstate_to_str, DS_INIT, DS_INIT);
}

int drbd_role_from_report(const std::string& text) {
    return index_of_name(text, drbd_role_to_str, ROLE_INIT, ROLE_INIT);
}

void drbd_check_mirror_state(mirror_struct* mirror) {
    if (mirror == nullptr) return;
    drbdnodest* local = get_drbdnodest(mirror, 1);
    if (local == nullptr) {
        cl_log(LOG_WARNING, "get mirror %s nodest from nodest_list failed", mirror->name.c_str());
        return;
    }
    if (++mirror->cstate_check_count > REPORT_ROUNDS) mirror->cstate_check_count = 1;
    if (mirror->srv == nullptr) {
        if (mirror->cstate_check_count % LOG_EVERY == 0)
            cl_log(LOG_WARNING, "mirror %s has no orc srv", mirror->name.c_str());
        return;
    }
    reset_dead_peers(mirror);
    read_local_state(mirror, local);
    const bool changed = log_changes(mirror, local);
    if (changed || mirror->cstate_check_count >= REPORT_ROUNDS) {
        (void)report_checkdrbd_result(mirror);  // logged by the sender; the next change or round repeats it
    }
    if (mirror->cstate_check_count >= REPORT_ROUNDS) mirror->cstate_check_count = 0;
    // On the master the round has already changed the record the report
    // would change, so the report finds nothing new to send to the others.
    if (changed && !g_cl.master.empty() && g_cl.master == g_cl.local_node) orc_send_sync();
    link_watch(mirror, local);
}
