// Resource operations on a three-node loopback cluster with a fake orc
// client: what start and stop send for each word, the refusals that send
// nothing (protected resources, stopped or disabled services, resource and
// service dependencies), the flag writes on every node, and the menus,
// which never offer protected resources and end at end of input.
#include "admin/rsc_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/tests/admin_fixture.h"
#include "admin/tests/ops_fixture.h"
#include "common/paths.h"

namespace {

using ops_test::Answer;
using ops_test::FakeOrc;
using ops_test::ScriptedInput;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using Sent = std::vector<std::string>;

// Builds one resource entry of the state file. An mgmt of 1 marks the resource as running and 0 as
// stopped; web's app2 is the stopped one.
std::string rsc(const std::string& name, int type, int mgmt) {
    return "<rsc name=\"" + name + "\" type=\"" + std::to_string(type) + "\" mgmt=\"" + std::to_string(mgmt) + "\"/>";
}

// An empty run means the service runs nowhere: run_node is empty and both srvnode entries get
// status 0. For top, with run "n2", n1 gets 0 and n2 gets 1.
std::string state_srv(const std::string& name, int mgmt, const std::string& run, const std::string& rscs) {
    const bool runs = !run.empty();
    return "<service srvid=\"" + name + "\" mgmt=\"" + std::to_string(mgmt) +
           "\" control=\"1\" multinstance=\"no\" run_node=\"" + run + "\"><srvnode nodeid=\"n1\" status=\"" +
           (runs && run == "n1" ? "1" : "0") + "\"/><srvnode nodeid=\"n2\" status=\"" +
           (runs && run == "n2" ? "1" : "0") + "\"/>" + rscs + "</service>\n";
}

// web runs on n1 (app1 relies on fs; app2 stopped); idle is stopped; off is
// not managed; top (n2) relies on base (n1).
std::string state_file() {
    // Each service stands for one reason to refuse. idle is managed but has no run_node, off has
    // mgmt 0, base is needed by the running top, and CvhaService with its snmp_app is protected.
    // The states must agree with the dependencies in kConfig, or a refusal would come for another
    // reason.
    return "<syncroot>\n" +
           state_srv("web", 1, "n1",
                     rsc("nic", 16, 1) + rsc("app1", 2, 1) + rsc("app2", 2, 0) + rsc("fs", 4, 1)) +
           state_srv("idle", 1, "", rsc("idleapp", 2, 0)) + state_srv("off", 0, "n1", rsc("offapp", 2, 1)) +
           state_srv("base", 1, "n1", rsc("baseapp", 2, 1)) + state_srv("top", 1, "n2", rsc("topapp", 2, 1)) +
           state_srv("CvhaService", 1, "n1", rsc("snmp_app", 2, 1)) +
           "<node name=\"n1\" status=\"1\"/><node name=\"n2\" status=\"1\"/>\n</syncroot>\n";
}

// The extra text replaces both flags at once, so a caller who changes one must spell out the
// other, as the config does for app2.
std::string app(const std::string& name, const std::string& extra = "critical=\"yes\" enable=\"yes\"") {
    return "<Application name=\"" + name + "\" displayname=\"" + name + "\" " + extra +
           " script=\"/bin/true\" faultonchecktimeouts=\"0\"/>\n";
}

// The order of services and resources fixes the menu numbers, so web must stay first for the
// scripted "0" to choose it. The flags also shape the menus: app2 is already non-critical, and fs
// is the only resource of web with enable="no". Changing either alters the menus expected below.
const std::string kConfig =
    "<?xml version=\"1.0\"?>\n<haservices>\n"
    "<service name=\"web\" multinstance=\"no\" enabled=\"yes\" nodelist=\"n1 n2\">\n"
    "<PubNIC name=\"nic\" displayname=\"nic\" critical=\"yes\" enable=\"yes\" type=\"single\" "
    "networkhostip=\"0.0.0.0\"/>\n" +
    app("app1") + app("app2", "critical=\"no\" enable=\"yes\"") +
    "<DiskMount name=\"fs\" displayname=\"fs\" critical=\"yes\" enable=\"no\" type=\"nfs\"/>\n"
    "<resdep><member parent=\"app1\" child=\"fs\"/></resdep>\n</service>\n"
    "<service name=\"idle\" nodelist=\"n1 n2\">\n" + app("idleapp") + "</service>\n"
    "<service name=\"off\" nodelist=\"n1 n2\">\n" + app("offapp") + "</service>\n"
    "<service name=\"base\" nodelist=\"n1 n2\">\n" + app("baseapp") + "</service>\n"
    "<service name=\"top\" nodelist=\"n1 n2\">\n" + app("topapp") + "</service>\n"
    "<service name=\"CvhaService\" nodelist=\"n1 n2\">\n" + app("snmp_app") + "</service>\n"
    "<srvdep><member parent=\"top\" child=\"base\" relationship=\"global\" dependency-type=\"any\"/></srvdep>\n"
    "</haservices>\n";

// The fixture keeps the running state and the configuration in separate files. Start and stop are
// judged against both, while the flag operations change the configuration.
class ResourceOps : public admin_test::ClusterTest {
protected:
    // The base fixture is set up first, since the peers and files build on it. The configuration
    // goes to all nodes because the flag tests compare every copy; the state file and the start
    // copy are written with the plain file helper.
    void SetUp() override {
        admin_test::ClusterTest::SetUp();
        start_peers();
        cvha_test::write_file(cvha::ONLINE_STATUS_XML, state_file());
        cvha_test::write_file(cvha::HASERVICES_START_BAK, kConfig);
        write_everywhere(cvha::HASERVICES_XML, kConfig);
    }
    struct Result {
        int rc;
        std::string err;
        std::string out;
        Sent sent;
    };
    // The list of sent requests is static and would grow from call to call, so it is cleared first
    // and copied into the result. Each result then shows only what its own operation sent.
    template <class F>
    Result run(F f) {
        FakeOrc::sent.clear();
        CaptureStderr();
        CaptureStdout();
        const int rc = f();
        std::string out = GetCapturedStdout();
        return {rc, GetCapturedStderr(), out, FakeOrc::sent};
    }
    // Reads this node's copy only; the copies of the other nodes are compared through
    // expect_everywhere.
    std::string local() { return cvha_test::read_file(cvha::HASERVICES_XML); }
    FakeOrc orc_;
};

// The return code tells the outcomes apart: 0 when the request was sent, 2 for a name that does
// not exist, and -1 for the other refusals in the table.
TEST_F(ResourceOps, StartAndStopSendOneRequestOrNothing) {
    struct Case {
        bool start;
        const char* word;
        int rc;
        const char* err;
        Sent sent;
    };
    // A request names the service, the resource and the action, with 1 for start and 0 for stop.
    // The rows do not affect each other, because the state file stays as written: fs is still
    // blocked by app1 after the first row asked to stop app1. CvhaService is no resource here, yet
    // it gives -1 and not 2, so the check for protected names comes before the search. Two names
    // in one word are a parameter error.
    const Case cases[] = {
        {false, "app1", 0, "Send message to HA system to stop resource app1 in service web.\n", {"c_oprsc web app1 0"}},
        {true, "app2", 0, "Send message to HA system to start resource app2 in service web.\n", {"c_oprsc web app2 1"}},
        // app1 relies on fs, which runs: fs cannot stop
        {false, "fs", -1, "Warning: Running resources depend on resource fs. Take them stopped first.\n", {}},
        {true, "CvhaService", -1, "Warning: Resource of HA inner service 'CvhaService' can't be started.\n", {}},
        {false, "CvhaService", -1, "Warning: Resource of HA inner service 'CvhaService' can't be stoped.\n", {}},
        {true, "nic", -1, "Warning: NIC resource can't be started!\n", {}},
        {false, "nic", -1, "Warning: NIC resource can't be stopped!\n", {}},
        {true, "nope", 2, "Warning: Resource 'nope' does not exist!\n", {}},
        {true, "idleapp", -1, "Warning: The service idle had stopped.\n", {}},
        {false, "offapp", -1, "Warning: Service off is disabled, its resources can not be operated.\n", {}},
        // top, which runs, relies on base
        {false, "baseapp", -1, "Warning: Running services depend on service base. Take them stopped first.\n", {}},
        {true, "app1 app2", -1, "Warning: parameter error!\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start ? "start " : "stop ") + c.word);
        const Result r = run([&] { return c.start ? ops_start_resource(c.word) : ops_stop_resource(c.word); });
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
        // The whole list is compared, so a refused operation that still sent something would fail
        // here.
        EXPECT_EQ(r.sent, c.sent);
    }
}

// A request without a good answer is sent once more and no further. Two failures give -1, while a
// good second answer counts as full success.
TEST_F(ResourceOps, UnansweredRequestsAreRepeatedOnceThenFail) {
    FakeOrc::answer = Answer::ret0;
    Result r = run([] { return ops_stop_resource("app1"); });
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, "Failed to stop resource app1 in service web.\n");
    // Both entries are the same text, so the second try repeats the request unchanged.
    EXPECT_EQ(r.sent, (Sent{"c_oprsc web app1 0", "c_oprsc web app1 0"}));
    FakeOrc::answer = Answer::fail_once;
    r = run([] { return ops_start_resource("app2"); });
    EXPECT_EQ(r.rc, 0);
    // The first try fails and the second succeeds, which makes two requests with a return code of
    // 0.
    EXPECT_EQ(r.sent.size(), 2u);

    // Without the state file the system counts as not running. The operation ends with -2 before
    // it sends anything.
    std::filesystem::remove(cvha::ONLINE_STATUS_XML);
    r = run([] { return ops_start_resource("app2"); });
    EXPECT_EQ(r.rc, -2);
    EXPECT_EQ(r.err, "The HA system is not running now.\n");
    EXPECT_TRUE(r.sent.empty());
}

TEST_F(ResourceOps, StopMenuOffersRunningResourcesOfTheChosenService) {
    // The first line picks the service and the second the resource. The word passed below is
    // empty, which is what opens the menus.
    ScriptedInput in("0\n0\n");  // web, then its first running resource
    const Result r = run([] { return ops_stop_resource(""); });
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.sent, Sent{"c_oprsc web app1 0"});
    // Only running resources are listed, so app2 is left out, and nic is left out as protected.
    // The menu does not look at dependencies: fs is offered although stopping it by name is
    // refused while app1 runs.
    EXPECT_NE(r.out.find("\t0) name: app1   script: /bin/true\n\t1) name: fs\n\tb) Back to previous menu\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("nic"), std::string::npos) << r.out;
}

TEST_F(ResourceOps, EveryMenuEndsAtEndOfInputWithoutActing) {
    for (auto op : {ops_start_resource, ops_stop_resource, ops_enable_resource, ops_disable_resource,
                    ops_set_resource_critical, ops_set_resource_noncritical}) {
        // A new empty input is made for each operation, so each one meets end of input at its
        // first menu.
        ScriptedInput in("");
        const Result r = run([&] { return op(""); });
        EXPECT_EQ(r.rc, -2);
        EXPECT_TRUE(r.sent.empty());
    }
    // Here the input ends one level deeper, at the resource menu. The result must again be -2, and
    // the comparison below shows that no flag was written.
    ScriptedInput in("0\n");  // web, then nothing more
    EXPECT_EQ(run([] { return ops_disable_resource(""); }).rc, -2);
    expect_everywhere(cvha::HASERVICES_XML, kConfig);
}

// Goes from refusals, which must leave all copies as they were, to a successful write, and then to
// a write that fails halfway. The order matters, since the last part checks against the text saved
// by the second.
TEST_F(ResourceOps, FlagsAreWrittenOnEveryNodeOrRefused) {
    struct Case {
        int (*op)(const std::string&);
        const char* word;
        int rc;
        const char* err;
    };
    // Here stderr is compared whole, so an empty text means that nothing is printed: making nic
    // critical or disabling it fails silently, while making it non-critical gives a warning. app1
    // cannot be disabled because of its resdep with fs.
    const Case refused[] = {
        {ops_disable_resource, "app1", -1,
         "Warning: Dependencies exist from/to the resource, cannot disable the resource.\n"},
        {ops_disable_resource, "CvhaService", -1,
         "Warning: Resource of HA inner service 'CvhaService' can't be disabled.\n"},
        {ops_enable_resource, "snmp_app", -1, "Warning: Resource of HA inner service 'snmp_app' can't be operated.\n"},
        {ops_set_resource_noncritical, "snmp_app", -1,
         "Warning: Resource of HA inner service 'snmp_app' can't be operated.\n"},
        {ops_set_resource_critical, "nic", -1, ""},
        {ops_disable_resource, "nic", -1, ""},
        {ops_set_resource_noncritical, "nic", -1, "Warning: NIC resource can't be setted non-critical!\n"},
        {ops_enable_resource, "nope", 2, "Warning: Resource 'nope' does not exist!\n"},
        {ops_enable_resource, "a b", -1, "Warning: parameter error!\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.word);
        const Result r = run([&] { return c.op(c.word); });
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
        // The notice about restarting the HA system must appear only after a change, so a refusal
        // leaves stdout empty.
        EXPECT_EQ(r.out, "");
    }
    expect_everywhere(cvha::HASERVICES_XML, kConfig);

    // app2 is in no resdep and not protected, so unlike app1 it can be disabled.
    Result r = run([] { return ops_disable_resource("app2"); });
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Please restart the HA system to take your modification into effect.\n");
    EXPECT_TRUE(r.sent.empty());  // orc is never asked
    std::string saved = local();
    // Only enable changed, from "yes" to "no". The neighbouring critical="no" was there before and
    // must survive.
    EXPECT_NE(saved.find("name=\"app2\" displayname=\"app2\" critical=\"no\" enable=\"no\""), std::string::npos)
        << saved;
    expect_everywhere(cvha::HASERVICES_XML, saved);

    // A node that cannot be reached: the write fails and is undone here.
    n2_.stop();
    // app2 is non-critical, so this is a real change that has to be written.
    r = run([] { return ops_set_resource_critical("app2"); });
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(r.err.find("Write critical flag error!\n"), std::string::npos) << r.err;
    // The file returns to the text before this operation, not to kConfig: the earlier disabling of
    // app2 is kept.
    EXPECT_EQ(local(), saved);
}

TEST_F(ResourceOps, FlagMenusNeverOfferProtectedResources) {
    ScriptedInput in("0\n0\n");  // web, then its only critical resource that may be changed
    const Result r = run([] { return ops_set_resource_noncritical(""); });
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out.find("CvhaService"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nic"), std::string::npos) << r.out;
    // The menu lists what is still critical: app1 and fs. app2 is left out because it is already
    // non-critical, and nic because it is protected. Choice 0 is therefore app1.
    EXPECT_NE(r.out.find("\t0) name: app1   script: /bin/true\n\t1) name: fs\n\tb)"), std::string::npos) << r.out;
    // The resdep with fs does not stand in the way here. It blocks disabling app1, not changing
    // its critical flag.
    EXPECT_NE(local().find("name=\"app1\" displayname=\"app1\" critical=\"no\""), std::string::npos);

    // enable: web offers fs only (app1 and app2 are enabled).
    ScriptedInput again("0\n0\n");
    const Result e = run([] { return ops_enable_resource(""); });
    EXPECT_EQ(e.rc, 0) << e.err;
    EXPECT_NE(e.out.find("\t0) name: fs\n\tb)"), std::string::npos) << e.out;
    // fs can be enabled although it is part of a resdep. Its critical="yes" shows that the first
    // operation touched app1 alone.
    EXPECT_NE(local().find("name=\"fs\" displayname=\"fs\" critical=\"yes\" enable=\"yes\""), std::string::npos);
}

}  // namespace
