// Operating records: what is built from the service list, the look-ups and
// result slots, and the service state derived from the resource states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "orc/load.h"
#include "orc/lsx_record.h"
#include "orc/lsx_srvlist.h"
#include "orc/orc.h"
#include "orc/tests/orc_fixture.h"

namespace {

using orc_test::OrcTest;

// The two node names here must match the nodelist values in the service XML and the host name
// given in SetUp, since n1 is the local node in these tests.
constexpr const char* kHacf = "keepalive 1\nucast eth0 192.0.2.2\nnode n1 192.0.2.1\nnode n2 192.0.2.2\n";

// The arguments are pasted into the XML unescaped, so they must be plain attribute text. The
// critical flag is what the state tests vary: it decides whether a stopped resource can bring down
// the state of its service.
std::string app(const char* name, const char* critical, const char* enable = "yes") {
    return std::string("<Application name=\"") + name + "\" enable=\"" + enable + "\" critical=\"" + critical +
           "\" script=\"/s\" faultonchecktimeouts=\"1\"/>\n";
}
// The numeric attributes differ from one another (60, 30, 10, 7, 2, 4), so a value copied into the
// wrong record field shows up in the build test. The body is inserted verbatim and must already be
// well-formed elements.
std::string service(const std::string& name, const std::string& body, const char* multi = "no") {
    return "<service name=\"" + name + "\" enabled=\"yes\" multinstance=\"" + multi +
           "\" starttimeout=\"60\" stoptimeout=\"30\" checkinterval=\"10\" checktimeout=\"7\" maxerrcount=\"2\" "
           "maxlockcount=\"4\" restartaftercheckfail=\"yes\" startanyway=\"no\" nodelist=\"n1 n2\" "
           "autostartlist=\"n1 n2\">\n" +
           body + "</service>\n";
}

// "dep": n below the critical c that depends on it; "flat": the same without
// the dependency; "inst": instance 1 holds a only; "disk": local and network
// DiskMounts beside a PubNIC.
const std::string kNic = R"(<PubNIC name="nic" enable="yes" critical="yes" networkhostip="" type="single">
  <member nodename="n1" device="eth0"/><member nodename="n2" device="eth0"/>
</PubNIC>
)";
// "dep" and "disk" both contain a PubNIC called nic, so two PubNIC records share a name and can be
// told apart only by their service. The order of the services matters too, because the build test
// indexes the PubNIC records by position.
const std::string kServices =
    "<?xml version=\"1.0\"?>\n<haservices>\n" +
    service("dep", kNic + app("c", "yes") + app("n", "no") +
                       "<resdep><member parent=\"c\" child=\"n\"/></resdep>\n") +
    service("flat", app("c", "yes") + app("n", "no")) +
    service("inst", app("a", "yes") + app("b", "yes") + "<Instance id=\"1\" name=\"i1\" nodelist=\"n1\"><member name=\"a\"/></Instance>\n",
            "yes") +
    service("disk",
            kNic +
                R"(<DiskMount name="fs1" enable="yes" critical="yes" type="normal" device="/dev/sdb1" mountpoint="/m1" fstype="ext4" user="root" group="root" mode="0755" options="rw" limitation="90" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
<DiskMount name="fs2" enable="yes" critical="yes" type="nfs" device="h:/x" mountpoint="/m2" fstype="nfs" user="root" group="root" mode="0755" options="rw" limitation="90" stopWhenRO="no" FsckOpt="no" NetStorage="yes" notcheck="no"/>
)") +
    "</haservices>\n";

class Records : public OrcTest {
protected:
    // The order is fixed: the host name and the configuration come first, then the service list is
    // read, then the operating records are built from it. The PubNIC list comes last because its
    // entries point at those operating records.
    void SetUp() override {
        OrcTest::SetUp();
        // This needs the privilege to set the host name, and the change lasts beyond the test. The
        // length 2 leaves out the terminating null. Instance 1 of "inst" is restricted to n1, so
        // the name influences the records built below.
        ASSERT_EQ(sethostname("n1", 2), 0);
        configure(kHacf, kServices);
        ASSERT_EQ(get_service_from_xml(), 1) << log();
        ASSERT_EQ(config_srvlist(), 1) << log();
        ASSERT_EQ(generate_pubnic_op_list(), 1);
    }
    // The lists are globals and would leak into the next test. PubNIC records hold plain pointers
    // to operating services, so they are dropped before the services they refer to.
    void TearDown() override {
        pubnic_op_list.clear();
        op_srv_list.clear();
        chk_srv_list.clear();
        lsx_srvlist.clear();
        OrcTest::TearDown();
    }
    // The pointer still belongs to the list and is null for an unknown name; it must not be used
    // after the list is cleared.
    static lsxd_op_srv* op(const char* name) { return find_lsxd_op_srv_by_name(&op_srv_list, name); }
    // Sets the resource states of the record by name.
    static void states(lsxd_op_srv* o, const std::map<std::string, int>& st) {
        for (const auto& [name, s] : st) {
            lsxd_op_rsc* r = find_lsxd_op_rsc_by_id(o, name.c_str());
            // A fatal assertion leaves only this helper, so the calling test goes on. Resources
            // missing from the map keep their earlier state, which is why each case below names
            // every resource of its service.
            ASSERT_NE(r, nullptr) << name;
            r->state = s;
        }
    }
    // The service must exist, as the result is used without a check. An empty run_node means that
    // the service is not running on this node.
    static void runs_here(const char* srv, bool yes) { find_srv_by_name(srv)->run_node = yes ? "n1" : ""; }
};

TEST_F(Records, BuiltFromTheServiceList) {
    ASSERT_EQ(op_srv_list.size(), 4u);
    ASSERT_EQ(chk_srv_list.size(), 4u);
    lsxd_op_srv* d = op("dep");
    ASSERT_NE(d, nullptr);
    // 5 is the unknown state: nothing has been checked yet when the record is built.
    EXPECT_EQ(d->state, 5);
    EXPECT_EQ(d->op_type, 0);
    EXPECT_EQ(d->op_seq, LSX_NO_SEQ);
    EXPECT_EQ(d->op_ret, 0);
    EXPECT_EQ(d->progress, 7);
    EXPECT_TRUE(d->sender.empty());
    EXPECT_EQ(d->slots[1].seq, LSX_NO_SEQ);
    // An unused slot starts with op_ret 1, while the record's own op_ret starts with 0.
    EXPECT_EQ(d->slots[6].op_ret, 1);
    EXPECT_EQ(d->op_timer, LSX_NO_TIMER);
    EXPECT_EQ(d->start_timeout, 60);
    // The XML has no separate forced-stop value; the expected 30 is the same figure as its
    // stoptimeout.
    EXPECT_EQ(d->forcestop_timeout, 30);
    EXPECT_EQ(d->check_timeout, 7);
    EXPECT_EQ(d->maxerrcount, 2);
    // -1 marks a service without instances. "inst" gets 1 further down, because the local node n1
    // is in the nodelist of its instance 1.
    EXPECT_EQ(d->instance_id, -1);
    ASSERT_EQ(d->rsc_list.size(), 3u);
    for (const auto& r : d->rsc_list) {
        EXPECT_EQ(r->srv, d);
        EXPECT_EQ(r->progress, 6);
        EXPECT_EQ(r->result, 154);
        EXPECT_EQ(r->pid, -1);
        EXPECT_EQ(r->last_check_state, 1);
    }
    // Copies: the checking record is another record with equal vectors.
    lsxd_op_srv* c = find_lsxd_op_srv_by_name(&chk_srv_list, "dep");
    ASSERT_NE(c, d);
    EXPECT_EQ(c->rsc_list[1]->start, d->rsc_list[1]->start);
    EXPECT_EQ(find_lsxd_rsc_by_id(find_lsx_srv_by_name("dep"), "n")->start, find_lsxd_op_rsc_by_id(d, "n")->start);
    EXPECT_TRUE(logged("generate the service dep op_list"));
    EXPECT_TRUE(logged("insert n to the op_rsc_list"));

    // The disk list holds the local DiskMounts only, both states unknown.
    const lsxd_op_srv* k = op("disk");
    // fs2 is marked NetStorage="yes" and must stay out, leaving fs1 alone.
    ASSERT_EQ(k->disks.size(), 1u);
    EXPECT_EQ(k->disks[0].rsc, "fs1");
    EXPECT_EQ(k->disks[0].prev, 2);
    EXPECT_EQ(k->disks[0].cur, 2);

    // The PubNIC records refer to their service's operating record.
    ASSERT_EQ(pubnic_op_list.size(), 2u);
    EXPECT_EQ(pubnic_op_list[0]->name, "nic");
    EXPECT_EQ(pubnic_op_list[0]->srv, d);
    EXPECT_EQ(pubnic_op_list[1]->srv, op("disk"));
    EXPECT_EQ(op("inst")->instance_id, 1);
}

TEST_F(Records, LookupsAndResultSlots) {
    EXPECT_EQ(find_lsx_srv_by_name(nullptr), nullptr);
    EXPECT_TRUE(logged("ERROR, find_lsx_srv_by_name: bad parameter--srv_name"));
    EXPECT_EQ(find_lsxd_op_srv_by_name(nullptr, "dep"), nullptr);
    EXPECT_TRUE(logged("find_lsxd_op_srv_by_name: ERROR, op_srv_list is NULL"));
    EXPECT_EQ(find_lsxd_op_srv_by_name(&op_srv_list, nullptr), nullptr);
    EXPECT_TRUE(logged("find_lsxd_op_srv_by_name: ERROR, srv_name is NULL"));
    EXPECT_EQ(find_lsxd_op_srv_by_name(&op_srv_list, "none"), nullptr);
    EXPECT_EQ(find_lsxd_op_rsc_by_id(op("dep"), "none"), nullptr);

    // Instance -1 lifts the restriction, so b is found although instance 1 lists a only. With 1
    // the same question about b gives 0, and an unknown instance such as 7 also gives 0.
    EXPECT_EQ(find_rsc_in_instance("inst", "a", -1), 1);
    EXPECT_EQ(find_rsc_in_instance("inst", "b", -1), 1);
    EXPECT_EQ(find_rsc_in_instance("inst", "a", 1), 1);
    EXPECT_EQ(find_rsc_in_instance("inst", "b", 1), 0);
    EXPECT_EQ(find_rsc_in_instance("inst", "a", 7), 0);
    EXPECT_EQ(find_rsc_in_instance("nosuch", "a", 1), 0);
    EXPECT_TRUE(logged("nosuch is NULL in g_cl.srv_list"));

    lsxd_op_srv* d = op("dep");
    d->op_ret = 4;
    d->fail_rsc = 0x2;
    // The outcome is copied from the record into the slot of the given type, so op_ret and
    // fail_rsc have to be set before the call.
    make_op_srv_result(d, LSX_OP_STOP);
    EXPECT_EQ(d->slots[LSX_OP_STOP].op_ret, 4);
    EXPECT_EQ(d->slots[LSX_OP_STOP].fail_rsc, 0x2u);
    make_op_srv_result(d, 9);
    EXPECT_TRUE(logged("service dep op type 9"));
    // Any value other than 7 would do here; it makes visible that cleaning a slot also puts the
    // record's progress back to 7.
    d->progress = 3;
    clean_op_srv_result(d, LSX_OP_STOP);
    EXPECT_EQ(d->slots[LSX_OP_STOP].op_ret, 1);
    EXPECT_EQ(d->slots[LSX_OP_STOP].fail_rsc, 0u);
    EXPECT_EQ(d->progress, 7);
    clean_op_srv_result(d, 0);
    EXPECT_TRUE(logged("clean_op_srv_result: type is 0"));

    d->rsc_list[0]->pid = 1234;
    d->rsc_list[0]->progress = 2;
    d->rsc_list[0]->stop_kind = 2;
    d->rsc_list[0]->result = 2;
    // This prepares the record for a new operation and does not restore it as built: progress and
    // result become 0, where a fresh resource has 6 and 154.
    clean_operat_result(d);
    EXPECT_EQ(d->op_ret, 0);
    EXPECT_EQ(d->fail_rsc, 0u);
    EXPECT_EQ(d->rsc_list[0]->pid, -1);
    EXPECT_EQ(d->rsc_list[0]->progress, 0);
    EXPECT_EQ(d->rsc_list[0]->stop_kind, 0);
    EXPECT_EQ(d->rsc_list[0]->result, 0);

    lsxd_op_rsc* r = d->rsc_list[1].get();
    // single_op selects the pair to fill: 1 writes the start pair, 2 the other pair. Both results
    // are checked after the second call, so 77 and 2 must survive the storing of 78 and 0.
    r->single_op_seq = 77;
    r->result = 2;
    r->single_op = 1;
    make_op_rsc_result(r);
    r->single_op = 2;
    r->single_op_seq = 78;
    r->result = 0;
    make_op_rsc_result(r);
    EXPECT_EQ(r->single_start_seq, 77u);
    EXPECT_EQ(r->single_start_result, 2);
    EXPECT_EQ(r->single_other_seq, 78u);
    EXPECT_EQ(r->single_other_result, 0);

    // A check is done once no resource is being checked.
    d->progress = 1;
    // One resource with progress 1 holds the whole service back. At 5 it no longer counts as being
    // checked, and the call itself then moves the service's progress from 1 to 7.
    d->rsc_list[2]->progress = 1;
    EXPECT_EQ(is_service_check_done(d), 0);
    EXPECT_EQ(d->progress, 1);
    d->rsc_list[2]->progress = 5;
    EXPECT_EQ(is_service_check_done(d), 1);
    EXPECT_EQ(d->progress, 7);
}

TEST_F(Records, UpdateOfTheServiceState) {
    struct Step {
        int state;
        int changed;
        // The last settled state. Only 0, 1 and 5 replace it; the passing states 2, 3 and 4 leave
        // it alone, so it stays 1 through the steps 3 and 4 and becomes 0 at the next step.
        int stable;
    };
    // From unknown (5): a start, running, a stop, unstable, stopped.
    const std::vector<Step> steps = {{2, 1, 5}, {1, 1, 1}, {3, 1, 1}, {4, 1, 1}, {0, 1, 0}, {0, 0, 0}, {5, 1, 5}};
    lsxd_op_srv* d = op("dep");
    lsx_srv* s = find_lsx_srv_by_name("dep");
    // The steps build on each other, as the same service record is kept throughout. The second 0
    // in a row is the one that must report changed as 0.
    for (const auto& st : steps) {
        SCOPED_TRACE(st.state);
        d->state = st.state;
        update_lsx_srv(d);
        EXPECT_EQ(s->state, st.state);
        EXPECT_EQ(s->changed, st.changed);
        EXPECT_EQ(s->stable_state, st.stable);
    }
    // A record that is in no list: the update must log the missing service and not fail.
    lsxd_op_srv ghost;
    ghost.name = "ghost";
    update_lsx_srv(&ghost);
    EXPECT_TRUE(logged("ERROR update_lsx_srvlist: Can't find service ghost in lsx_srvlist"));
}

TEST_F(Records, ServiceStateFromResourceStates) {
    struct Case {
        const char* what;
        const char* srv;
        std::map<std::string, int> states;
        bool here;
        // Active and inactive are separate questions and may both be 0, as in a mixture. The
        // resulting state n follows from them: active gives 1, inactive gives 0, neither gives 4.
        int active;
        int inactive;
        int s;  // state when the round began
        int n;
        // The result depends on s as well as n. Reaching the expected state gives 1; a start that
        // ends stopped gives 2, an unexpected change 3, a stop that leaves the service running 4,
        // and a forced stop that does so 5. For example, s 3 with n 1 gives 4, while s 6 with n 1
        // gives 5.
        int op_ret;
    };
    // Rows come in pairs that differ in one respect. With c running and n stopped, "dep" becomes 4
    // because the critical c depends on n, but "flat" stays 1 because nothing critical does.
    const std::vector<Case> cases = {
        {"all running", "dep", {{"nic", 1}, {"c", 1}, {"n", 1}}, true, 1, 0, 1, 1, 1},
        {"stopped n below a critical c, running here", "dep", {{"nic", 1}, {"c", 1}, {"n", 2}}, true, 0, 0, 1, 4, 3},
        {"the same while running elsewhere", "dep", {{"nic", 1}, {"c", 1}, {"n", 2}}, false, 1, 0, 1, 1, 1},
        {"stopped n without a critical ancestor", "flat", {{"c", 1}, {"n", 2}}, true, 1, 0, 1, 1, 1},
        {"unknown, everything running", "dep", {{"nic", 1}, {"c", 1}, {"n", 1}}, true, 1, 0, 5, 1, 1},
        {"unknown, a mixture", "dep", {{"nic", 1}, {"c", 1}, {"n", 2}}, true, 0, 0, 5, 4, 3},
        {"a running PubNIC does not decide", "dep", {{"nic", 1}, {"c", 2}, {"n", 2}}, true, 0, 1, 0, 0, 1},
        {"critical c failed (0)", "dep", {{"nic", 1}, {"c", 0}, {"n", 1}}, true, 0, 0, 1, 4, 3},
        {"a start that ended running", "flat", {{"c", 1}, {"n", 1}}, true, 1, 0, 2, 1, 1},
        {"a start that ended stopped", "flat", {{"c", 2}, {"n", 2}}, true, 0, 1, 2, 0, 2},
        {"running found stopped", "flat", {{"c", 2}, {"n", 1}}, true, 0, 1, 1, 0, 3},
        {"stopped found running", "flat", {{"c", 1}, {"n", 2}}, true, 1, 0, 0, 1, 3},
        {"a stop that ended stopped", "flat", {{"c", 2}, {"n", 2}}, true, 0, 1, 3, 0, 1},
        {"a stop that left c running", "flat", {{"c", 1}, {"n", 2}}, true, 1, 0, 3, 1, 4},
        {"a forced stop that left c running", "flat", {{"c", 1}, {"n", 2}}, true, 1, 0, 6, 1, 5},
        {"a forced stop that ended stopped", "flat", {{"c", 2}, {"n", 2}}, true, 0, 1, 6, 0, 1},
        {"unstable, all running", "flat", {{"c", 1}, {"n", 1}}, true, 1, 0, 4, 1, 1},
        {"instance: b outside it runs", "inst", {{"a", 1}, {"b", 1}}, true, 0, 0, 1, 4, 3},
        {"instance: b outside it stopped", "inst", {{"a", 1}, {"b", 2}}, true, 1, 0, 1, 1, 1},
        {"instance: b outside it starting", "inst", {{"a", 1}, {"b", 4}}, true, 0, 0, 1, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows for the same service reuse one record, so the resource states, run node, state and
        // check mode are all set again before the calls.
        lsxd_op_srv* o = op(c.srv);
        ASSERT_NE(o, nullptr);
        states(o, c.states);
        runs_here(c.srv, c.here);
        o->state = c.s;
        // Mode 1 is the periodic check, whose result can be ignored while the service is
        // processing; 2 keeps these rows off that path.
        o->check_mode = 2;
        EXPECT_EQ(is_service_active(o), c.active);
        EXPECT_EQ(is_service_disactive(o), c.inactive);
        const lsx_check_status st = get_checksrv_result_status(o);
        EXPECT_EQ(st.state, c.n);
        EXPECT_EQ(st.op_ret, c.op_ret);
    }
    // The log gathers lines from all the rows, so these two confirm that both outcomes of the
    // ancestor search were reached.
    EXPECT_TRUE(logged("failed resource n has critical ancestor c"));
    EXPECT_TRUE(logged("failed resource n has no critical ancestor"));

    // With instance -1 every resource belongs to it: b running is fine.
    lsxd_op_srv* i = op("inst");
    // The same resource states gave inactive and active both 0 in the row where b ran outside
    // instance 1.
    i->instance_id = -1;
    states(i, {{"a", 1}, {"b", 1}});
    EXPECT_EQ(is_service_active(i), 1);

    // A periodic check while the service is processing keeps the state.
    lsxd_op_srv* f = op("flat");
    states(f, {{"c", 2}, {"n", 2}});
    f->state = 1;
    f->check_mode = 1;
    // The flag sits on the service list entry, not on the operating record. Without it, a running
    // service whose critical c is stopped would give state 0 and op_ret 3, as in the row "running
    // found stopped".
    find_lsx_srv_by_name("flat")->processing = 1;
    const lsx_check_status st = get_checksrv_result_status(f);
    EXPECT_EQ(st.state, 1);
    EXPECT_EQ(st.op_ret, 1);
    EXPECT_TRUE(logged("flat: op_in_process, ignore period check result"));
}

}  // namespace
