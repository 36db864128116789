// The operations client against a hand-written state file and configuration
// in force, with a fake orc client that records each request: what is sent
// for each command line, the refusals that send nothing, the dependency
// checks, one re-sign-on and repeat, and the cluster not running.
#include "admin/ops_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/ops_menu.h"
#include "admin/tests/ops_fixture.h"
#include "common/paths.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using ops_test::Answer;
using ops_test::FakeOrc;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using Sent = std::vector<std::string>;

// Builds one service element. Position i of st becomes node n(i+1), so {0, 1, 0} means that n2 has
// status 1. body goes in after the srvnode entries and carries the instances of a multi-instance
// service.
std::string srv(const std::string& name, const std::string& run, const std::vector<int>& st, int mgmt = 1,
                const std::string& multi = "no", const std::string& body = "") {
    std::string s = "<service srvid=\"" + name + "\" mgmt=\"" + std::to_string(mgmt) +
                    "\" control=\"1\" multinstance=\"" + multi + "\" run_node=\"" + run + "\">";
    for (std::size_t i = 0; i < st.size(); ++i) {
        s += "<srvnode nodeid=\"n" + std::to_string(i + 1) + "\" status=\"" + std::to_string(st[i]) + "\"/>";
    }
    return s + body + "</service>\n";
}

// web and front stopped; db runs on n1 and api (relying on db) on n2; solo
// runs on n2; flaky is unstable on its third node only and relies on base.
std::string state_file() {
    // The order of the services fixes the numbers in the menus tested below, so adding or moving
    // one shifts the scripted answers. off is the only service with mgmt 0. multi has a running
    // instance 0 and a stopped instance 1, while the single instance of full is running.
    return "<syncroot>\n" + srv("web", "", {0, 0, 0}) + srv("db", "n1", {1, 0, 0}) + srv("api", "n2", {0, 1, 0}) +
           srv("app", "", {0, 0, 0}) + srv("front", "", {0, 0, 0}) + srv("off", "", {0, 0, 0}, 0) +
           srv("solo", "n2", {0, 1, 0}) + srv("base", "n1", {1, 0, 0}) + srv("flaky", "", {0, 0, 4}) +
           srv("multi", "n1", {1, 0, 0}, 1, "yes",
               "<instance id=\"0\" name=\"multi_0\" nodelist=\"n1 n2\" run_node=\"n1\"/>"
               "<instance id=\"1\" name=\"multi_1\" nodelist=\"n3\" run_node=\"\"/>") +
           srv("full", "n2", {0, 1, 0}, 1, "yes", "<instance id=\"0\" name=\"full_0\" nodelist=\"n2\" run_node=\"n2\"/>") +
           "<node name=\"n1\" status=\"1\"/><node name=\"n2\" status=\"1\"/><node name=\"n3\" status=\"1\"/>\n"
           "</syncroot>\n";
}

// The configuration in force: web relies on db as given, api on db as given,
// front on app, flaky on base.
void write_config(const std::string& web_rel = "global", const std::string& web_type = "any",
                  const std::string& api_rel = "global", const std::string& api_type = "any") {
    // Only the web and api links vary, through the parameters; front and flaky keep theirs. A test
    // may call this again after SetUp, because the file is written anew each time.
    std::string s = "<haservices>\n";
    // Lists the services of state_file in the same order. A service present in only one of the two
    // files would be known to some checks and unknown to others.
    for (const char* n : {"web", "db", "api", "app", "front", "off", "solo", "base", "flaky", "multi", "full"}) {
        const bool multi = std::string(n) == "multi" || std::string(n) == "full";
        s += std::string("<service name=\"") + n + "\" multinstance=\"" + (multi ? "yes" : "no") +
             "\"/>\n";
    }
    // p is the service that relies on c. For example m("web", "db", "local", "fixed") says that
    // web needs db, on the same node.
    auto m = [](const std::string& p, const std::string& c, const std::string& r, const std::string& t) {
        return "<member parent=\"" + p + "\" child=\"" + c + "\" relationship=\"" + r + "\" dependency-type=\"" + t +
               "\"/>";
    };
    s += "<srvdep>" + m("web", "db", web_rel, web_type) + m("api", "db", api_rel, api_type) +
         m("front", "app", "global", "any") + m("flaky", "base", "global", "any") + "</srvdep>\n</haservices>\n";
    cvha_test::write_file(cvha::HASERVICES_START_BAK, s);
}

// Each test starts from the same state file and default configuration. Requests go to a fake
// client that records them as text, so a test can compare exactly what would have been sent.
class OpsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::ONLINE_STATUS_XML, state_file());
        write_config();
    }
    struct Result {
        int rc;
        std::string err;
        Sent sent;
    };
    // Runs one operation in isolation: the record of requests is emptied first, then the return
    // value, stderr and requests are handed back together. stdout is left alone, so menu tests
    // capture it themselves.
    template <class F>
    Result run(F f) {
        FakeOrc::sent.clear();
        CaptureStderr();
        const int rc = f();
        // sent is static and emptied by the next run, so the result carries its own copy.
        return {rc, GetCapturedStderr(), FakeOrc::sent};
    }
    FakeOrc orc_;
};

// One command line with everything it may cause. An empty sent list is an assertion too: the
// command must be refused before any request leaves.
struct Case {
    const char* text;
    int rc;
    const char* err;
    Sent sent;
};

// Runs each row against one command function. The comparison of sent covers the number of requests
// as well, so an unwanted repeat fails a row just as a wrong text does.
void expect_cases(const std::vector<Case>& cases, int (*op)(const std::string&), OpsClientTest* t) {
    (void)t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The record is shared by all rows, so without this a row would also see the requests of
        // the rows before it.
        FakeOrc::sent.clear();
        CaptureStderr();
        EXPECT_EQ(op(c.text), c.rc);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_EQ(FakeOrc::sent, c.sent);
    }
}

TEST_F(OpsClientTest, StartSendsOneRequestOrRefusesWithoutSending) {
    // The number of words picks the form: a service, a service with a node, or a service with an
    // instance and a node; four words are refused. Without a node, "-" is sent in its place. The
    // unclosed quote fails without a message. web may start because db, on which it relies, is
    // running.
    expect_cases(
        {
            {"web n2", 0, "Send message to HA system to start service web on n2.\n", {"c_opsrv web 1 n2"}},
            {"web", 0, "Send message to HA system to start service web on cluster.\n", {"c_opsrv web 1 -"}},
            {"db", -1, "Warning: The service db had started on n1.\n", {}},
            {"off n1", -1, "Warning: Service off has been disabled, it can not be operated.\n", {}},
            {"web n9", -1, "Warning: Node 'n9' is not controlled by the HA system.\n", {}},
            {"nosuch", -1, "Warning: Service 'nosuch' is not controlled by the HA system.\n", {}},
            {"web n2 n3 n1", -1, "The number of service and host is error.\n", {}},
            {"web 'n2", -1, "", {}},
            // front relies on app, which is stopped and not a mirror service
            {"front", -1, "Warning: Service front depend on stopped services. Take them running first.\n", {}},
            // three words: an instance
            {"multi 1 n3", 0, "Send message to HA system to start instance 1 of service multi on n3.\n",
             {"c_opinst multi 1 n3 1"}},
            {"multi 0 n2", -1, "Warning: The instance 0 has been running on the node n1.\n", {}},
        },
        ops_start_cmd, this);
}

// web relies on db, which runs on n1. "global" is no location rule.
TEST_F(OpsClientTest, StartWithANodeFollowsTheRelationship) {
    // db runs on n1, so local allows n1 alone and remote allows any other node. A null err marks a
    // request that must go out.
    struct RelCase {
        const char* rel;
        const char* node;
        const char* err;  // null: sent
    } cases[] = {
        {"local", "n1", nullptr},
        {"local", "n2", "Warning: Node n2 is not same as relied service, cannot start service in local mode.\n"},
        {"remote", "n1", "Warning: Node n1 is the same as relied service, cannot start service in remote mode.\n"},
        {"remote", "n2", nullptr},
        {"global", "n1", nullptr},
        {"global", "n2", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + " " + c.node);
        // Written before each row, because the relationship is taken from the configuration in
        // force at the time of the command.
        write_config(c.rel);
        const auto r = run([&] { return ops_start_cmd(std::string("web ") + c.node); });
        // For an accepted start only the result and the request are compared here; the message is
        // covered by the test above.
        if (c.err == nullptr) {
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.sent, Sent{"c_opsrv web 1 " + std::string(c.node)});
        } else {
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_TRUE(r.sent.empty());
        }
    }
}

TEST_F(OpsClientTest, StopChecksDependantsOnEveryNode) {
    // db runs on n1 and its dependant api on n2, and the stop is still refused, so dependants
    // count wherever they run. For base, the status 4 of flaky on n3 alone is enough. Two words
    // mean an instance here, unlike in the start command, and instance 7, which does not exist, is
    // still requested.
    expect_cases(
        {
            {"solo", 0, "Send message to HA system to stop service solo.\n", {"c_opsrv solo 0 -"}},
            {"web", -1, "Warning: The service web had stopped.\n", {}},
            {"off", -1, "Warning: Service off has been disabled, it can not be operated.\n", {}},
            {"db", -1, "Warning: Running services depend on service db. Take them stopped first.\n", {}},
            // flaky is unstable on its third node only
            {"base", -1, "Warning: Dependent service is unstable, service base cannot be stopped.\n", {}},
            {"solo x y", -1, "Warning: The number of parameters is not correct.\n", {}},
            // two words: an instance; a missing instance is still asked for
            {"multi 7", 0, "Send message to HA system to stop instance 7 of service multi.\n",
             {"c_opinst multi 0 - 7"}},
            {"multi 0", 0, "Send message to HA system to stop instance 0 of service multi.\n",
             {"c_opinst multi 0 - 0"}},
            {"multi 1", -1, "Warning: The instance 1 has stopped.\n", {}},
            {"multi x", -1, "Warning: instance id 'x' is not a digit string.\n", {}},
            {"nosuch 1", -1, "Error: Service nosuch does not exist.\n", {}},
        },
        ops_stop_cmd, this);
}

TEST_F(OpsClientTest, MigrateServicesAndInstances) {
    // Two words move a service, three move an instance. The source node is not typed: it comes
    // from the run_node of the service or instance, so "solo n3" sends n2 as the source. An
    // instance may go only to a node in its nodelist, so n3 is refused for instance 0, whose list
    // is "n1 n2".
    expect_cases(
        {
            {"solo n3", 0, "Send message to migrate service solo from n2 to n3.\n", {"c_trans n2 n3 solo"}},
            {"solo n2", -1, "Warning: The service has been running on the node n2.\n", {}},
            {"web n2", -1, "Warning: The service web is not running.\n", {}},
            {"solo n9", -1, "Warning: Node 'n9' is not controlled by the HA system.\n", {}},
            {"multi n2", -1, "Warning: 'multi' is a multi instance service, please migrate with an instance.\n", {}},
            {"db n2", -1, "Warning: Dependent service is still running, service db cannot be migrated.\n", {}},
            {"solo", -1, "Warning: The number of parameters is not correct.\n", {}},
            {"solo 0 n1 n3", -1, "Warning: The number of parameters is not correct.\n", {}},
            {"multi 0 n2", 0, "Send message to migrate service multi's instance 0 from n1 to n2.\n",
             {"c_inst_migr n1 n2 multi 0"}},
            {"multi 0 n1", -1, "Warning: The instance 0 has been running on the node n1.\n", {}},
            {"multi 0 n3", -1, "Warning: 'n3' is not in domain node of instance 0.\n", {}},
            {"multi 1 n3", -1, "Error: Instance 1 does not exist.\n", {}},
            {"solo 0 n1", -1, "Warning: 'solo' is not a multi instance service, please migrate with a service.\n", {}},
        },
        ops_migrate_cmd, this);
}

TEST_F(OpsClientTest, MigrateRefusedByAFixedDependency) {
    // The first pair belongs to web and keeps its default values; the second sets the link from
    // api to db. api runs on n2 and db on n1, and both are running when the move is asked for.
    write_config("global", "any", "local", "fixed");
    auto r = run([] { return ops_migrate_cmd("api n3"); });
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err,
              "Warning: Relied service db is running in current node, service api cannot be migrated in local-fixed "
              "mode.\n");
    EXPECT_TRUE(r.sent.empty());
    // The same command is refused again, but the message now names the remote mode, so the
    // relationship picks the text while the fixed type causes the refusal.
    write_config("global", "any", "remote", "fixed");
    r = run([] { return ops_migrate_cmd("api n3"); });
    EXPECT_EQ(r.err,
              "Warning: Relied service db is running in remote node, service api cannot be migrated in remote-fixed "
              "mode.\n");
    // Differs from the first block only in the type: with any instead of fixed, the move to n3 is
    // allowed although db is running.
    write_config("global", "any", "local", "any");
    r = run([] { return ops_migrate_cmd("api n3"); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.sent, Sent{"c_trans n2 n3 api"});
}

// A failed request and an answer with ret 0 each get one re-sign-on and one
// repeat; then the failure message.
TEST_F(OpsClientTest, OneResignonAndRepeat) {
    // silent and ret0 fail on both tries, while fail_once succeeds on the second. The user sees
    // one message in each case, and nothing about the first try.
    struct DCase {
        Answer answer;
        int rc;
        const char* err;
    } cases[] = {
        {Answer::silent, -1, "Failed to start service web on n2.\n"},
        {Answer::ret0, -1, "Failed to start service web on n2.\n"},
        {Answer::fail_once, 0, "Send message to HA system to start service web on n2.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        FakeOrc::answer = c.answer;
        // The counter is static, so it has to be zeroed for each row; otherwise the check for
        // exactly one sign-on would hold only in the first.
        FakeOrc::signons = 0;
        const auto r = run([] { return ops_start_cmd("web n2"); });
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
        // The same request appears twice in all three rows, so the repeat is sent unchanged, and
        // no third try follows.
        EXPECT_EQ(r.sent, (Sent{"c_opsrv web 1 n2", "c_opsrv web 1 n2"}));
        EXPECT_EQ(FakeOrc::signons, 1);
    }
    // Without a handle nothing can be sent.
    ops_set_orc_handle(nullptr);
    // solo may be stopped, as the stop test shows, so the failure here comes from the missing
    // handle and not from a dependency check.
    const auto r = run([] { return ops_stop_cmd("solo"); });
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, "Failed to stop service solo.\n");
}

// Unlike start and stop, this command reports success on stdout and only failures on stderr, so
// both streams are compared. Without a node it sends "all", not "-".
TEST_F(OpsClientTest, ClearFault) {
    struct CCase {
        const char* text;
        Answer answer;
        int rc;
        const char* out;
        const char* err;
        Sent sent;
    } cases[] = {
        {"web", Answer::ok, 0, "Send message to HA system to clear fault of service web on all.\n", "",
         {"c_clrf web all"}},
        {"web n2", Answer::ok, 0, "Send message to HA system to clear fault of service web on n2.\n", "",
         {"c_clrf web n2"}},
        {"web n2 n3", Answer::ok, -1, "", "", {}},
        {"web n9", Answer::ok, -1, "", "Warning: Node 'n9' is not controlled by the HA system.\n", {}},
        {"web", Answer::silent, -1, "", "Failed to clear fault of service web on all.\n",
         {"c_clrf web all", "c_clrf web all"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The last row makes the client silent, so the answer is set for each row and not just
        // once.
        FakeOrc::answer = c.answer;
        FakeOrc::sent.clear();
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(ops_clear_fault(c.text), c.rc);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        EXPECT_EQ(FakeOrc::sent, c.sent);
    }
}

TEST_F(OpsClientTest, ClusterNotRunning) {
    // The missing state file is what marks the cluster as not running. ASSERT makes sure that the
    // file was there and is really gone.
    ASSERT_EQ(unlink(cvha::ONLINE_STATUS_XML), 0);
    // The lambdas capture nothing, so they convert to plain function pointers. The results differ
    // by entry point: start by command line and migrate give -1 with the prefix "Warning: ", the
    // others give -2 without it. Callers must not treat the two values as the same.
    struct NCase {
        int (*op)();
        int rc;
        const char* err;
    } cases[] = {
        {[] { return ops_start_cmd("web"); }, -1, "Warning: The HA system is not running now.\n"},
        {[] { return ops_start_service("web", "web"); }, -2, "The HA system is not running now.\n"},
        {[] { return ops_stop_service("solo", "solo"); }, -2, "The HA system is not running now.\n"},
        {[] { return ops_migrate_service("solo n3", "solo"); }, -1, "Warning: The HA system is not running now.\n"},
        {[] { return ops_enable_service("web"); }, -2, "The HA system is not running now.\n"},
        {[] { return ops_disable_service("web"); }, -2, "The HA system is not running now.\n"},
        {[] { return ops_clear_fault("web"); }, -2, "The HA system is not running now.\n"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.op);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.sent.empty());
    }
}

TEST_F(OpsClientTest, ConfigurationInForceMissingOrBroken) {
    // The state file stays in place, so the cluster counts as running and the command gets as far
    // as reading the configuration.
    ASSERT_EQ(unlink(cvha::HASERVICES_START_BAK), 0);
    auto r = run([] { return ops_start_service("web", "web"); });
    EXPECT_EQ(r.rc, -1);
    // The expected message ends without a newline. The path is written out here, so it has to
    // follow a change of HASERVICES_START_BAK.
    EXPECT_EQ(r.err, "Warning: File /var/corvaneha/haservices.xml.start.bak does not exist.");
    // The element is never closed, so the file exists but does not parse. That leads to a
    // different message from the missing file above.
    cvha_test::write_file(cvha::HASERVICES_START_BAK, "<haservices>");
    r = run([] { return ops_stop_service("solo", "solo"); });
    EXPECT_THAT(r.err, testing::EndsWith("Error: get tmpdoc NULL\n"));  // after libxml2's own report
    EXPECT_TRUE(r.sent.empty());
}

TEST_F(OpsClientTest, CombinedStateDecidesUnstableDependants) {
    // Two documents work together: the configuration supplies the dependency tree and the state
    // file the statuses. Both stay open until the end of the test because nodes of each are still
    // in use.
    xml_doc_ptr cfg = xml_get_doc(cvha::HASERVICES_START_BAK);
    xml_doc_ptr st = xml_get_doc(cvha::ONLINE_STATUS_XML);
    ha_tree tree;
    ASSERT_EQ(ha_create_srvdep_tree(xml_get_root_node(cfg.get()), &tree, nullptr), 0);
    xmlNodePtr root = xml_get_root_node(st.get());
    // flaky, with statuses 0, 0 and 4, lies below base, so its combined state is 4 and the subtree
    // query for 4 answers 1.
    EXPECT_EQ(is_srvdep_subtree_in_state(root, ha_get_gnode_by_name(tree.get(), "base", 1), 4), 1);
    // The node's own state does not count.
    EXPECT_EQ(is_srvdep_subtree_in_state(root, ha_get_gnode_by_name(tree.get(), "flaky", 1), 4), 0);
    // The subtree of db holds web, which is stopped, and api, which runs on n2. One matching
    // service is enough.
    EXPECT_EQ(is_srvdep_subtree_in_state(root, ha_get_gnode_by_name(tree.get(), "db", 1), 1), 1);
    // The mirror check is given the configuration and the two multi-instance checks the state
    // file. In both, 0 means yes and -1 means no.
    EXPECT_EQ(check_srv_is_mirror(xml_get_root_node(cfg.get()), "db"), -1);
    EXPECT_EQ(check_srv_multinstance(root, "multi"), 0);
    EXPECT_EQ(check_srv_multinstance(root, "solo"), -1);
}

// ---- Menu forms ----

using ops_test::ScriptedInput;

// An empty command line opens the menu form. With no input left, each form has to give up with -2
// instead of asking again without end.
TEST_F(OpsClientTest, EndOfInputCancelsEveryMenuFormAndSendsNothing) {
    // Puts the same configuration into the second file as well, so a form finds equal contents
    // whichever of the two it reads.
    cvha_test::write_file(cvha::HASERVICES_XML, cvha_test::read_file(cvha::HASERVICES_START_BAK));
    int (*forms[])() = {
        [] { return ops_start_cmd(""); },        [] { return ops_stop_cmd(""); },
        [] { return ops_enable_service(""); },   [] { return ops_disable_service(""); },
        [] { return ops_clear_fault(""); },
    };
    for (auto form : forms) {
        // Lives for one pass, so each form meets its own empty input.
        ScriptedInput in("");
        // The menu text goes to stdout and is dropped after the run. The capture has to end in
        // each pass before the next one can begin.
        CaptureStdout();
        const auto r = run(form);
        GetCapturedStdout();
        EXPECT_EQ(r.rc, -2);
        EXPECT_TRUE(r.sent.empty());
    }
}

TEST_F(OpsClientTest, StartMenuSendsTheChosenServiceAndNode) {
    // Each line of a script answers one menu. In "0\n1\n" the 0 picks web and the 1 picks n2,
    // since the nodes count from n1 as 0; 3 is then the auto row after n3. "q" with the confirming
    // "y" gives 5, which differs from the -2 of a cancelled menu.
    struct MCase {
        const char* script;
        int rc;
        Sent sent;
    } cases[] = {
        {"0\n1\n", 0, {"c_opsrv web 1 n2"}},
        {"0\n3\n", 0, {"c_opsrv web 1 -"}},  // auto: orc chooses
        {"0\nb\n", -2, {}},                  // back to the service menu, then end of input
        {"q\ny\n", 5, {}},
        {"4\n0\n0\n", 0, {"c_opinst multi 1 n3 1"}},  // the stopped instance on its only node
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ScriptedInput in(c.script);
        CaptureStdout();
        const auto r = run([] { return ops_start_cmd(""); });
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.sent, c.sent);
        // rfind with position 0 is a test for the start of the text, so later menus may follow.
        // db, api, solo and base are left out because they run, and off because it is disabled.
        // multi and full stay listed although they run, since an instance may still be startable.
        EXPECT_EQ(out.rfind("Current service:\n\t0) web\n\t1) app\n\t2) front\n\t3) flaky\n\t4) multi\n\t5) full\n"
                            "\tb) Back to previous menu\n",
                            0),
                  0u);
    }
}

// A multi-instance service without a stopped instance, and a service whose
// dependants still run, lead back to the service menu.
TEST_F(OpsClientTest, MenusReturnToTheServiceMenu) {
    {
        // 5 picks full, whose only instance already runs on n2, so no instance can be offered.
        ScriptedInput in("5\n");
        CaptureStdout();
        const auto r = run([] { return ops_start_cmd(""); });
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(r.rc, -2);
        EXPECT_NE(r.err.find("No instance can be select.\n"), std::string::npos);
        // The first and the last position of the heading differ only if it was printed at least
        // twice, which proves the return to the service menu.
        EXPECT_NE(out.find("Current service:"), out.rfind("Current service:"));
    }
    {
        // In the stop menu 0 is db, on which the running api relies. The refusal leads back to the
        // menu, where the input ends, and that gives the -2.
        ScriptedInput in("0\n");
        CaptureStdout();
        const auto r = run([] { return ops_stop_cmd(""); });
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(r.rc, -2);
        EXPECT_NE(r.err.find("Warning: Running services depend on service db. Take them stopped first.\n"),
                  std::string::npos);
        EXPECT_NE(out.find("Current service:"), out.rfind("Current service:"));
        EXPECT_TRUE(r.sent.empty());
    }
}

// Calls the menu functions directly and compares the complete list each one shows, so a service or
// node offered wrongly is noticed as well as a missing one.
TEST_F(OpsClientTest, MenuFilters) {
    xml_doc_ptr st = xml_get_doc(cvha::ONLINE_STATUS_XML);
    xmlNodePtr root = xml_get_root_node(st.get());
    // on_stderr tells which stream carries the menu: the node menus write to stderr, the service
    // and instance menus to stdout. shown leaves out the closing line, which is the same for all
    // and is added in the comparison.
    struct FCase {
        const char* name;
        std::function<int(std::string*)> menu;
        const char* shown;
        bool on_stderr;
    } cases[] = {
        {"services to stop", [&](std::string* o) { return ops_select_service(root, 0, o); },
         "Current service:\n\t0) db\n\t1) api\n\t2) solo\n\t3) base\n\t4) multi\n\t5) full\n", false},
        {"to enable", [&](std::string* o) { return ops_select_managed_service_st(root, 0, o); },
         "Current service:\n\t0) off\n", false},
        // the service with an unstable node is left out, but may be cleared
        {"to disable", [&](std::string* o) { return ops_select_managed_service_st(root, 1, o); },
         "Current service:\n\t0) web\n\t1) db\n\t2) api\n\t3) app\n\t4) front\n\t5) solo\n\t6) base\n\t7) "
         "multi\n\t8) full\n",
         false},
        {"to clear", [&](std::string* o) { return ops_select_managed_service_st(root, 2, o); },
         "Current service:\n\t0) web\n\t1) db\n\t2) api\n\t3) app\n\t4) front\n\t5) off\n\t6) solo\n\t7) "
         "base\n\t8) flaky\n\t9) multi\n\t10) full\n",
         false},
        // the instance's node list, nodes where the service neither runs nor starts
        {"instance nodes", [&](std::string* o) { return ops_select_target_node(root, "multi", o, 1, 1); },
         "Current node:\n\t0) n3\n\t1) auto\n", true},
        {"service nodes", [&](std::string* o) { return ops_select_target_node(root, "multi", o, 0, -1); },
         "Current node:\n\t0) n2\n\t1) n3\n", true},
        {"stopped instances", [&](std::string* o) {
             // This function wants the service element itself, not the root, so the element is
             // looked up first. With 0 it lists stopped instances, and for multi that is instance
             // 1.
             return ops_select_instance(xml_get_child_node(root, "service", "srvid", "multi"), 0, o);
         },
         "Current instance of multi:\n\t0) 1 - multi_1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each menu has at least one row, so the answer 0 is valid for all of them and the call
        // returns 0.
        ScriptedInput in("0\n");
        std::string chosen;
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(c.menu(&chosen), 0);
        const std::string err = GetCapturedStderr();
        const std::string out = GetCapturedStdout();
        // Only the stream that carries the menu is compared; text on the other one does not fail
        // the row.
        EXPECT_EQ(c.on_stderr ? err : out, std::string(c.shown) + "\tb) Back to previous menu\n");
        EXPECT_FALSE(chosen.empty());
    }
}

}  // namespace
