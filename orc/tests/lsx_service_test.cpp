// Service start, stop and forced stop with the executor in a box: one service
// whose resources all run one stub agent (it logs each call and exits, fails
// or hangs as a control file says), real child tracking, a recording clock
// that fires an operation time-out by hand, and a sink for corvaneha's send.
// Each case is taken at the hand-over to the post-operation check (or at the
// end of a sequence that finishes without one).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/log.h"
#include "common/res_type.h"
#include "orc/lsx_check.h"
#include "orc/lsx_record.h"
#include "orc/lsx_run.h"
#include "orc/lsx_service.h"
#include "orc/lsx_srvlist.h"
#include "orc/lsx_timer.h"
#include "orc/messages.h"
#include "orc/tests/ops_fixture.h"
#include "orc/tests/orc_fixture.h"

namespace {

using orc_test::OrcTest;

// ---- recording clock: nothing it is given runs by itself

struct fake_timer {
    // A timer is only remembered. The tests compare ms with the expected interval, while fn and
    // data are what it takes to fire the timer by hand.
    guint ms;
    GSourceFunc fn;
    gpointer data;
};
std::map<guint, fake_timer> g_fake_timers;
// The counter is raised before use, so the first id handed out is 1000001. It is not wound back
// when the map is cleared, so an id left over from an earlier case cannot name a later timer.
guint g_next_timer = 1000000;
// Called when the post-operation check timer is armed.
void (*g_on_post_check)() = nullptr;

// The entry goes into the map before the hook runs, and the hook runs before the id is returned. A
// snapshot taken in the hook therefore sees a caller that has not yet received its timer id, which
// is why run() looks up the check interval only after its loop.
guint fake_timeout_add(guint ms, GSourceFunc fn, gpointer data) {
    g_fake_timers[++g_next_timer] = {ms, fn, data};
    if (fn == check_srv_hook && g_on_post_check != nullptr) g_on_post_check();
    return g_next_timer;
}
// Erasing an id that is not in the map does nothing. This covers a time-out fired by hand: its
// entry is already gone if the service code then removes the same timer.
void fake_source_remove(guint id) { g_fake_timers.erase(id); }
pid_t real_fork() { return ::fork(); }
int real_kill(pid_t pid, int sig) { return ::kill(pid, sig); }
// Fork and kill are the real calls, so agents are true child processes with real exit codes; only
// time is replaced. The table has static lifetime because lsx_set_sys_ops() is given its address.
constexpr lsx_sys_ops kBoxOps{real_fork, real_kill, fake_timeout_add, fake_source_remove};

// ---- the service

struct rsc_def {
    const char* name;
    unsigned kind;
    int managed = 1;
    int critical = 1;
};

// What a case ends with.
struct outcome {
    std::vector<std::string> calls;  // "<resource> <action>", status runs left out
    std::vector<int> states;         // per resource, start order
    int srv_state = -1;
    int op_ret = -1;
    unsigned fail_rsc = 0;
    // Filled from the operation's slot first and then overwritten by read_sink() when a reply was
    // sent, so the reply wins.
    int slot_ret = -1;  // result slot of the op type
    unsigned slot_fail = 0;
    bool post_check = false;
    guint post_check_ms = 0;
    std::map<std::string, int> reported;  // last state sent to the master per resource
};

std::string field(const ops_test::sent_msg& m, orc_field f) { return m.get(orc_field_name(f)); }

// The resource states sent to the master; an operation's reply, when one was
// sent, gives the result the master sees.
void read_sink(outcome& o) {
    // Messages are read in the order they were sent, so a later state of the same resource
    // replaces an earlier one and the map ends with the last report.
    for (const auto& m : ops_test::g_sent) {
        const std::string type = field(m, orc_field::TYPE);
        if (type == T_LSX_RSC_UPDATE_ST) {
            EXPECT_EQ(m.node, "n1") << "reports go to the master";
            const std::string info = field(m, orc_field::RSCINFO);
            const auto at = info.find("status=\"");
            // The 8 skips the text status=" itself, and atoi stops at the closing quote:
            // status="2" gives 2. An update without that attribute leaves the map as it was.
            if (at != std::string::npos) o.reported[field(m, orc_field::RSCID)] = std::atoi(info.c_str() + at + 8);
        } else if (type == T_LSX_SRV_RET) {
            o.slot_ret = std::atoi(field(m, orc_field::RETURN).c_str());
            // The failed resource is unsigned in the record, so it is parsed at a wider width and
            // then narrowed; atoi could not hold values above INT_MAX.
            o.slot_fail = static_cast<unsigned>(std::atoll(field(m, orc_field::FAILRSC).c_str()));
        }
    }
}

// Each test builds its service with service(), sets agent results with control(), then hands the
// record and an entry function to run(). The lists, the clock, the message sink and the trap sink
// are globals, so SetUp() empties them and TearDown() detaches what it installed.
class ServiceBox : public OrcTest {
protected:
    static void SetUpTestSuite() { orc_test::track_children(); }
    void SetUp() override {
        OrcTest::SetUp();
        install_lsx_service_hooks();
        lsx_set_sys_ops(&kBoxOps);
        g_fake_timers.clear();
        g_on_post_check = nullptr;
        ops_test::g_sent.clear();
        ops_test::g_trap_kinds.clear();
        // This node is also the master, so state reports are addressed to "n1", which read_sink()
        // checks on each update.
        g_cl.local_node = "n1";
        g_cl.master = "n1";
        g_cl.hb = &handle_;
        g_cl.snmp_srv_configured = 1;
        trap_ring_enqueue = ops_test::capture_trap;
        // A new directory means an empty call log and no control files. The table test relies on
        // this when it calls SetUp() again for each case.
        dir = cvha_test::make_temp_dir();
        // The script logs its call before it reads its control file, so a hanging agent is already
        // in the log. With no control file c is empty and it exits 0; "153" makes it exit 153. For
        // "hang" the shell is replaced by sleep through exec, so a signal to the tracked pid
        // reaches the sleeping process itself and leaves no stray child of a shell.
        agent = dir + "/agent";
        // $1 device, $2 mount point, $3 resource, $4 action.
        write(agent,
              "#!/bin/sh\n"
              "r=$3; a=$4; d=" + dir + "\n"
              "echo \"$r $a\" >>$d/calls\n"
              "c=$(cat $d/ctl.$r.$a 2>/dev/null)\n"
              "case \"$c\" in hang) exec sleep 1000;; '') exit 0;; *) exit $c;; esac\n");
        EXPECT_EQ(chmod(agent.c_str(), 0755), 0);
    }
    void TearDown() override {
        // Children are ended first, while the records they belong to and the replaced system calls
        // are still in place. Clearing the lists earlier would leave exit handlers with pointers
        // to freed records.
        drain();
        op_srv_list.clear();
        chk_srv_list.clear();
        lsx_srvlist.clear();
        lsx_set_sys_ops(nullptr);
        trap_ring_enqueue = nullptr;
        g_on_post_check = nullptr;
        OrcTest::TearDown();
    }

    // The service "web" with the resources in start order, every resource in
    // the given state, in both the executor's list and the operating list.
    lsxd_op_srv* service(const std::vector<rsc_def>& defs, int state, int startanyway = 0) {
        auto srv = std::make_unique<lsx_srv>();
        srv->name = "web";
        srv->state = srv->stable_state = state;
        // These limits don't expire by themselves here, because the clock only records them. A
        // case that needs a time-out gets it from fire_time_out_of_hang().
        srv->start_timeout = srv->stop_timeout = srv->forcestop_timeout = 60;
        srv->startanyway = startanyway;
        for (const rsc_def& d : defs) {
            auto r = std::make_unique<lsx_rsc>();
            r->name = d.name;
            r->kind = static_cast<int>(d.kind);
            r->managed = d.managed;
            r->critical = d.critical;
            r->netstorage = 0;
            // Only a DiskMount has a device and a mount point. The others pass "-" for both, so
            // the resource name stays the agent's $3 and the action its $4.
            const std::string dev = d.kind == RSC_KIND_DISKMOUNT ? dev_of(d.name) : "-";
            const std::string mp = d.kind == RSC_KIND_DISKMOUNT ? mountpoint_of(d.name) : "-";
            r->start = {agent, dev, mp, d.name, "start"};
            r->stop = {agent, dev, mp, d.name, "stop"};
            // The two forced-stop words differ by kind, forcestop for a DiskMount and forcedstop
            // for the rest, and the expected call lists depend on that.
            r->forcedstop = {agent, dev, mp, d.name, d.kind == RSC_KIND_DISKMOUNT ? "forcestop" : "forcedstop"};
            r->status = {agent, dev, mp, d.name, "status"};
            srv->rsc_list.push_back(std::move(r));
        }
        auto op = lsxd_op_srv_new(*srv);
        for (const auto& r : srv->rsc_list) {
            // Each resource record is given a pointer to its service record. The later move into
            // op_srv_list moves only the unique_ptr, not the object it owns, so these pointers
            // stay valid.
            op->rsc_list.push_back(lsxd_op_rsc_new(*r, op.get()));
            // A running Application starts out as RSC_RUNNING_PENDING and other kinds as
            // RSC_RUNNING. Any service state other than SRV_RUNNING puts all the resources at
            // RSC_STOPPED.
            op->rsc_list.back()->state =
                state != SRV_RUNNING ? RSC_STOPPED
                : r->kind == static_cast<int>(RSC_KIND_APPLICATION) ? RSC_RUNNING_PENDING
                                                                    : RSC_RUNNING;
        }
        lsx_srvlist.push_back(std::move(srv));
        op_srv_list.push_back(std::move(op));
        // The list keeps ownership; the returned pointer is good until op_srv_list is cleared.
        return op_srv_list.back().get();
    }
    std::string dev_of(const std::string& name) const { return "cvhatest-" + name; }
    std::string mountpoint_of(const std::string& name) const { return dir + "/mnt-" + name; }

    // control("app", "start", "1") writes ctl.app.start, which makes that one action exit 1 each
    // time it runs. Actions without such a file succeed.
    void control(const std::string& rsc, const std::string& action, const std::string& what) {
        write(dir + "/ctl." + rsc + "." + action, what);
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(dir + "/calls");
        for (std::string line; std::getline(in, line);) {
            // " status" is 7 characters with its leading space, so "app status" is dropped while
            // "app start" and the 7-character "fs stop" stay. If no agent ran, the log can't be
            // opened and the result is empty.
            if (line.size() < 7 || line.compare(line.size() - 7, 7, " status") != 0) out.push_back(line);
        }
        return out;
    }

    // A pid of -1 means that no child belongs to the resource; any other value counts as running,
    // so run() and drain() go on until the exit has been handled.
    static bool in_flight(const lsxd_op_srv* op) {
        for (const auto& r : op->rsc_list)
            if (r->pid != -1) return true;
        return false;
    }

    outcome snapshot(const lsxd_op_srv* op) const {
        outcome o;
        o.calls = calls();
        for (const auto& r : op->rsc_list) o.states.push_back(r->state);
        o.srv_state = op->state;
        o.op_ret = op->op_ret;
        o.fail_rsc = op->fail_rsc;
        // An op type from 1 to 6 selects its own slot and anything else falls back to slot 0,
        // which keeps the index inside that range.
        const int type = op->op_type >= 1 && op->op_type <= 6 ? op->op_type : 0;
        o.slot_ret = op->slots[type].op_ret;
        o.slot_fail = op->slots[type].fail_rsc;
        // This comes last because a reply in the sink must replace the slot values copied just
        // above.
        read_sink(o);
        return o;
    }

    // Runs the main loop until the sequence hands over to the post-operation
    // check or no agent is left, firing the operation time-out whenever a
    // hanging agent is running. Bounded generously.
    outcome run(lsxd_op_srv* op, int (*entry)(lsxd_op_srv*)) {
        // g_on_post_check is a plain function pointer, so the lambda can't capture anything and
        // its data has to be static. done is reset on each run, and taken is overwritten either by
        // the hook or after the loop, so nothing carries over from an earlier case.
        static outcome taken;
        static bool done;
        static const ServiceBox* self;
        static lsxd_op_srv* watched;
        done = false;
        self = this;
        watched = op;
        g_on_post_check = [] {
            // Only the first hand-over counts. A check that is armed again later must not
            // overwrite the snapshot.
            if (done) return;
            taken = self->snapshot(watched);
            taken.post_check = true;
            done = true;
        };
        EXPECT_EQ(entry(op), 1);
        // This limit uses real time, since the recorded clock would not end a sequence that is
        // stuck.
        const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        // An entry function may finish without starting an agent; then nothing is in flight and
        // the loop is skipped. The iteration doesn't block, because a hanging agent gives the main
        // loop no event to wake on and its time-out has to be fired from here.
        while (!done && in_flight(op) && g_get_monotonic_time() < end) {
            fire_time_out_of_hang(op);
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(2000);
        }
        if (!done) taken = snapshot(op);
        if (taken.post_check) {
            // By now the arming call has returned and the record holds the timer id. If the timer
            // was removed in the meantime, the interval stays 0.
            auto it = g_fake_timers.find(static_cast<guint>(op->post_check_timer));
            if (it != g_fake_timers.end()) taken.post_check_ms = it->second.ms;
        }
        // Without this, a timer armed after the run, for instance while drain() turns the main
        // loop, would call the lambda again.
        g_on_post_check = nullptr;
        return taken;
    }

    // Looks at the last logged call and acts only if its control file says "hang". After "app
    // start" it reads ctl.app.start. Since the agent logs before it sleeps, the time-out can't
    // fire before the agent has really begun.
    void fire_time_out_of_hang(lsxd_op_srv* op) {
        const std::vector<std::string> seen = calls();
        if (seen.empty()) return;
        const std::string& last = seen.back();
        const std::string r = last.substr(0, last.find(' '));
        const std::string action = last.substr(last.find(' ') + 1);
        if (cvha_test::read_file(dir + "/ctl." + r + "." + action) != "hang") return;
        lsxd_op_rsc* rsc = find_lsxd_op_rsc_by_id(op, r.c_str());
        // The last log line may belong to an agent that has already been ended, so there must
        // still be a child and an armed operation timer.
        if (rsc == nullptr || rsc->pid <= 1 || op->op_timer == LSX_NO_TIMER) return;
        const auto it = g_fake_timers.find(static_cast<guint>(op->op_timer));
        if (it == g_fake_timers.end()) return;
        // The timer is copied and erased before it is called, because its function may add or
        // remove timers and so change the map. Its return value is ignored: a timer fires once
        // here.
        const fake_timer t = it->second;
        g_fake_timers.erase(it);
        (void)t.fn(t.data);
    }

    // Whatever a post-operation check started ends before the records go.
    void drain() {
        const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        for (const auto& op : op_srv_list) {
            for (const auto& r : op->rsc_list)
                if (r->pid > 1) (void)kill(r->pid, SIGKILL);
            while (in_flight(op.get()) && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
        }
    }

    std::string dir;
    std::string agent;
    // g_cl.hb points at this member, so messages go to the fake operations for as long as the
    // fixture lives.
    hb_handle handle_{nullptr, &ops_test::kFakeOps};
};

using S = std::vector<std::string>;
using I = std::vector<int>;

struct sequence_case {
    const char* what;
    int op_type;
    int srv_state;  // before
    std::vector<rsc_def> rscs;
    // Each key is split at its dot, so resource names in the table must not contain one.
    std::vector<std::pair<const char*, const char*>> hangs_and_exits;  // "rsc.action" -> code or "hang"
    S calls;
    I states;
    int srv_state_after;
    int op_ret;
    unsigned fail_rsc;
    // The operation's own result and the slot's can differ. A start that failed and was then
    // stopped has op_ret 1 for the stop but slot_ret 2 for the start.
    int slot_ret;
    unsigned slot_fail;
    bool post_check;
};

}  // namespace

TEST_F(ServiceBox, SequencesByAgentOutcome) {
    const rsc_def ip{"ip", RSC_KIND_IP};
    const rsc_def app{"app", RSC_KIND_APPLICATION};
    const rsc_def raw{"raw", RSC_KIND_RAWDISK};
    const rsc_def fs{"fs", RSC_KIND_DISKMOUNT};
    // This has the same name as app and differs only in being non-critical, so the control key
    // "app.start" fits both. The last two values are managed and critical.
    const rsc_def app_nc{"app", RSC_KIND_APPLICATION, 1, 0};
    const rsc_def app2_nc{"app2", RSC_KIND_APPLICATION, 1, 0};
    const rsc_def nic{"nic", RSC_KIND_PUBNIC};
    const rsc_def unmanaged{"app", RSC_KIND_APPLICATION, 0, 1};
    // Take {fs, ip, app} with "ip.start" set to "1": fs starts, ip fails, and the stop then walks
    // the whole list backwards, including app, which never started. With "fs.stop" set to "1", app
    // and ip stop and fs fails. The forced pass starts again at app, which is only
    // RSC_STOPPED_PENDING, skips ip, which is RSC_STOPPED, and ends with "fs forcestop".
    const std::vector<sequence_case> cases = {
        {"an Application start that exits 1 counts as started", LSX_OP_START, SRV_STOPPED, {ip, app},
         {{"app.start", "1"}}, S{"ip start", "app start"}, I{RSC_RUNNING, RSC_RUNNING_PENDING}, SRV_STARTING, 1, 0,
         1, 0, true},
        {"a RawDisk start that exits 2 counts as started", LSX_OP_START, SRV_STOPPED, {raw}, {{"raw.start", "2"}},
         S{"raw start"}, I{RSC_RUNNING}, SRV_STARTING, 1, 0, 1, 0, true},
        {"an IP start that exits 1 fails the start and stops the service", LSX_OP_START, SRV_STOPPED, {fs, ip, app},
         {{"ip.start", "1"}}, S{"fs start", "ip start", "app stop", "ip stop", "fs stop"},
         I{RSC_STOPPED, RSC_STOPPED, RSC_STOPPED_PENDING}, SRV_STOPPING, 1, 0, 2, RSC_KIND_IP, true},
        {"a non-critical time-out with nothing critical after it is ignored", LSX_OP_START, SRV_STOPPED,
         {ip, app_nc, app2_nc}, {{"app.start", "hang"}}, S{"ip start", "app start"},
         I{RSC_RUNNING, RSC_RUNNING_PENDING, RSC_UNKNOWN}, SRV_STARTING, 1, 0, 1, 0, true},
        {"a non-critical time-out with a critical resource after it stops the service", LSX_OP_START, SRV_STOPPED,
         {ip, app_nc, fs}, {{"app.start", "hang"}}, S{"ip start", "app start", "fs stop", "app stop", "ip stop"},
         I{RSC_STOPPED, RSC_STOPPED_PENDING, RSC_STOPPED}, SRV_STOPPING, 1, 0, 2, RSC_KIND_APPLICATION, true},
        {"a DiskMount stop that exits 1 forces the service down from the last resource, passing over stopped ones",
         LSX_OP_STOP, SRV_RUNNING, {fs, ip, app}, {{"fs.stop", "1"}},
         S{"app stop", "ip stop", "fs stop", "app forcedstop", "fs forcestop"},
         I{RSC_STOPPED, RSC_STOPPED, RSC_STOPPED_PENDING}, SRV_FSTOPPING, 1, 0, 1, 0, true},
        {"a forced stop begins at the first resource not yet stopped", LSX_OP_STOP, SRV_RUNNING, {fs, app, ip},
         {{"app.stop", "153"}}, S{"ip stop", "app stop", "app forcedstop", "fs forcestop"},
         I{RSC_STOPPED, RSC_STOPPED_PENDING, RSC_STOPPED}, SRV_FSTOPPING, 1, 0, 1, 0, true},
        {"a non-critical stop time-out with nothing critical before it is ignored", LSX_OP_STOP, SRV_RUNNING,
         {app_nc, app2_nc}, {{"app2.stop", "hang"}}, S{"app2 stop"}, I{RSC_NOT_CHECKED, RSC_STOPPED_PENDING},
         SRV_STOPPING, 1, 0, 1, 0, true},
        {"a failed forced stop with kernel panic off leaves the service unstable", LSX_OP_STOP, SRV_RUNNING, {ip, app},
         {{"app.stop", "153"}, {"app.forcedstop", "153"}}, S{"app stop", "app forcedstop"},
         I{RSC_RUNNING, RSC_STOPPING_ADMIN}, SRV_UNSTABLE, 4, RSC_KIND_APPLICATION, 4, RSC_KIND_APPLICATION, false},
        {"a stop of PubNIC and unmanaged resources only ends at once", LSX_OP_STOP, SRV_RUNNING, {nic, unmanaged},
         {}, S{}, I{RSC_NOT_CHECKED, RSC_NOT_CHECKED}, SRV_STOPPED, 0, 0, 1, 0, false},
        {"a start of unmanaged resources only ends at once", LSX_OP_START, SRV_STOPPED, {unmanaged}, {}, S{},
         I{RSC_UNKNOWN}, SRV_RUNNING, 0, 0, 1, 0, false},
    };
    for (const sequence_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters: the previous case's children end, then its records go, then the
        // sandbox is emptied, and only then does SetUp() create a new directory and agent in it.
        drain();
        op_srv_list.clear();
        lsx_srvlist.clear();
        g_fake_timers.clear();
        cvha_test::reset_sandbox();
        SetUp();
        lsxd_op_srv* op = service(c.rscs, c.srv_state);
        // The type must be set before the run, because snapshot() uses it to choose the result
        // slot.
        op->op_type = c.op_type;
        for (const auto& [key, what] : c.hangs_and_exits) {
            const std::string k = key;
            control(k.substr(0, k.find('.')), k.substr(k.find('.') + 1), what);
        }
        const outcome o = run(op, c.op_type == LSX_OP_START ? start_server : stop_server);
        EXPECT_EQ(o.calls, c.calls) << log();
        EXPECT_EQ(o.states, c.states);
        EXPECT_EQ(o.srv_state, c.srv_state_after);
        EXPECT_EQ(o.op_ret, c.op_ret);
        EXPECT_EQ(o.fail_rsc, c.fail_rsc);
        EXPECT_EQ(o.slot_ret, c.slot_ret);
        EXPECT_EQ(o.slot_fail, c.slot_fail);
        EXPECT_EQ(o.post_check, c.post_check);
        if (c.post_check) {
            EXPECT_EQ(o.post_check_ms, LSX_POST_CHECK_MS);
        }
        // Every state the sequence reported is the one it left.
        EXPECT_EQ(o.reported.empty(), o.calls.empty());
        // Not every resource is reported; one the sequence never reached has no entry and is
        // passed over.
        for (std::size_t i = 0; i < c.rscs.size(); ++i) {
            const auto it = o.reported.find(c.rscs[i].name);
            if (it != o.reported.end()) {
                EXPECT_EQ(it->second, o.states[i]) << c.rscs[i].name;
            }
        }
    }
}

TEST_F(ServiceBox, PostCheckRepeatsFasterWithStartAnyway) {
    // The last argument sets startanyway to 5. Any case in the table leaves it at 0 and expects
    // LSX_POST_CHECK_MS instead.
    lsxd_op_srv* op = service({{"ip", RSC_KIND_IP}}, SRV_STOPPED, 5);
    op->op_type = LSX_OP_START;
    const outcome o = run(op, start_server);
    EXPECT_TRUE(o.post_check);
    EXPECT_EQ(o.post_check_ms, LSX_POST_CHECK_FAST_MS);
    EXPECT_TRUE(logged("service web's resource post-start check will be started."));
}

// A failed forced stop unmounts every DiskMount of the service in a tracked
// child; the child's success is reported by the parent as a stopped resource.
TEST_F(ServiceBox, FailedForcedStopUnmountsDiskMountsInTrackedChildren) {
    lsxd_op_srv* op = service({{"fs", RSC_KIND_DISKMOUNT}, {"ip", RSC_KIND_IP}}, SRV_RUNNING);
    op->op_type = LSX_OP_STOP;
    const std::string mp = mountpoint_of("fs");
    ASSERT_EQ(mkdir(mp.c_str(), 0755), 0);
    // A real tmpfs is mounted, with the device name the record carries as its source, so the
    // unmount can be proved from the kernel's own table at the end.
    ASSERT_EQ(mount(dev_of("fs").c_str(), mp.c_str(), "tmpfs", 0, nullptr), 0);
    control("ip", "stop", "1");  // IP's forced stop runs its stop vector too

    const outcome o = run(op, stop_server);
    // Both the normal and the forced stop of ip run and exit 1. The agent is not called for fs,
    // since its unmount happens in a child that does not use the agent.
    EXPECT_EQ(o.calls, (S{"ip stop", "ip stop"}));
    EXPECT_EQ(o.srv_state, SRV_UNSTABLE);
    EXPECT_EQ(o.op_ret, 4);
    EXPECT_EQ(o.fail_rsc, RSC_KIND_IP);
    ASSERT_FALSE(ops_test::g_trap_kinds.empty());
    EXPECT_EQ(ops_test::g_trap_kinds.front(), 1) << "resource not going offline";
    EXPECT_TRUE(logged("resource ip of service web cannot be stopped forcibly on node n1 until service stops "
                       "timeout, and service is about to be unstable"));

    lsxd_op_rsc* fs = op->rsc_list[0].get();
    // run() ended when the service became unstable, so the main loop has to be turned again here
    // to let the parent handle the unmounting child's exit.
    const gint64 end = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    while (fs->state != RSC_STOPPED && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(fs->state, RSC_STOPPED) << log();
    outcome sent;
    read_sink(sent);
    EXPECT_EQ(sent.reported["fs"], RSC_STOPPED) << "the parent reports the unmounted resource";
    EXPECT_EQ(op->rsc_list[1]->state, RSC_STOPPING_ADMIN);
    // The spaces on both sides make the path match as a whole field, so a longer path that begins
    // the same way would not count.
    EXPECT_EQ(cvha_test::read_file("/proc/self/mountinfo").find(" " + mp + " "), std::string::npos)
        << "the tmpfs is still mounted";
}

// With kernel panic on, a failed forced stop reboots the node: run in a child
// whose mount namespace covers the SysRq files with plain files (or where the
// kernel has none), so the trigger reaches nothing.
TEST_F(ServiceBox, FailedForcedStopWithKernelPanicRebootsTheNode) {
    lsxd_op_srv* op = service({{"ip", RSC_KIND_IP}}, SRV_RUNNING);
    op->op_type = LSX_OP_STOP;
    lsxd_op_rsc* ip = op->rsc_list[0].get();
    const std::string plain = dir + "/sysrq";
    cvha_test::write_file(cvha::HA_LOG, "");

    // The handler ends the process it runs in, so it gets a process of its own and the parent
    // judges it by exit code and log.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only this child's mounts change; it exits rather than return into the test.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(3);
        for (const char* path : {cvha::PROC_SYSRQ, cvha::PROC_SYSRQ_TRIGGER}) {
            struct stat st {};
            if (stat(path, &st) != 0) continue;  // absent: the echo fails
            // This compares pointers, which works because path was copied from that very constant.
            // The covers are named sysrq and sysrq-trigger.
            const std::string file = plain + (path == cvha::PROC_SYSRQ ? "" : "-trigger");
            std::ofstream(file).flush();
            struct stat covered {}, own {};
            // A successful mount call is not taken as proof. The path must now lead to the same
            // inode on the same device as the plain file; otherwise the child exits with 4 before
            // the handler can write to the real trigger.
            if (mount(file.c_str(), path, nullptr, MS_BIND, nullptr) != 0 || stat(path, &covered) != 0 ||
                stat(file.c_str(), &own) != 0 || covered.st_ino != own.st_ino || covered.st_dev != own.st_dev) {
                _exit(4);
            }
        }
        cl_log_set_logfile(cvha::HA_LOG);
        cl_log_set_debugfile(cvha::HA_LOG);
        g_cl.kernel_panic = 1;
        ip->pid = 2;  // the record waits for its forced-stop child
        ProcTrack p{};
        p.privatedata = ip;
        on_forcestop_rsc_finished(&p, 0, 0, 1);
        _exit(5);  // not reached: the handler ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 4) << "SysRq files exist and could not be covered";
    // 255 is none of the child's own codes 3, 4 and 5, so it can only come from the handler ending
    // the process.
    EXPECT_EQ(WEXITSTATUS(status), 255);

    const std::string text =
        "resource ip of service web cannot be stopped forcibly on node n1 until service stops timeout, and reboot "
        "machine now";
    const std::string ha_log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(ha_log.find("Event_Snmp: " + text), std::string::npos) << ha_log;
    // The panic record: 511 characters and a line feed, the text centred.
    bool record = false;
    for (std::size_t at = 0, nl; (nl = ha_log.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = ha_log.substr(at, nl - at);
        // The line feed is not part of line, so a whole record measures 511 here. Length and text
        // must match on the same line.
        record = record || (line.size() == 511 && line.find("Event_KP: " + text) != std::string::npos);
    }
    EXPECT_TRUE(record) << ha_log;
    // The fork gave the child its own copy of the records, so whatever the handler changed there
    // ended with the child.
    EXPECT_EQ(ip->state, RSC_RUNNING) << "the parent's records are untouched";
}
