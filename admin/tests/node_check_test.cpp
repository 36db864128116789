// Checks on the cluster nodes: the local halves against this sandbox, the
// remote halves on a loopback cluster where each ravden runs commands in its
// own root (relative paths then name different things on each node).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "admin/node_check.h"
#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Folds the std::system result to 0 or 1, so the callers can compare with 0 without decoding a
// wait status. A shell that cannot start also gives 1.
int sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0 ? 0 : 1; }

// Each row becomes a script file of its own, and the test compares the return value and both
// output streams. The two calls after the loop cover a null path and a file that cannot be opened.
TEST(ScriptFormat, FirstLineMustNameAnExecutableInterpreter) {
    cvha_test::reset_sandbox();
    const std::string d = cvha_test::make_temp_dir();
    // Mode 0644 sets no execute bit for anyone, so the file fails an execute check even when the
    // test runs as root. The noexecint row names it as its interpreter.
    cvha_test::write_file(d + "/noexec", "#!/bin/sh\n", 0644);
    fs::create_directories(d + "/dir");
    struct Case {
        std::string name, content;
        int result;
        std::string err, out;
    };
    // In err and out, %s marks where the script's path goes. Blanks before '#!', after it and at
    // the line end are accepted. In the option row '/bin/bash -e' is taken whole as the
    // interpreter, so it is refused although an option is legal there for the kernel. Only
    // noexecint reports on stdout; the other failures use stderr.
    const Case table[] = {
        {"good", "#!/bin/sh\necho\n", 0, "", ""},
        {"blanks", "  #! /bin/sh  \n", 0, "", ""},
        {"crlf", "#!/bin/sh\r\necho\r\n", 1, "%s format error, use command dos2unix to convert it.\n", ""},
        {"option", "#!/bin/bash -e\n", 1, "%s first line '#!/bin/bash -e' is bad interpreter.\n", ""},
        {"missing", "#!/nonexistent/sh\n", 1, "%s first line '#!/nonexistent/sh' is bad interpreter.\n", ""},
        {"short", "#!sh\n", 1, "%s format error, first line must be start with '#!' \n", ""},
        {"nohash", "echo hello\n", 1, "%s format error, first line must be start with '#!' \n", ""},
        {"empty", "", 1, "%s format error, first line must be start with '#!' \n", ""},
        {"isdir", "#!" + d + "/dir\n", 1, "%s first line '#!" + d + "/dir' maybe a bad interpreter.\n", ""},
        {"noexecint", "#!" + d + "/noexec\n", 1, "", "%s first line '#!" + d + "/noexec' isn't execute interpreter.\n"},
    };
    // Takes the text by value, so the const table stays untouched, and replaces just the first %s.
    // A row without a message passes through as the empty string, which then asserts that the
    // stream stayed silent.
    auto fill = [](std::string s, const std::string& path) {
        if (auto p = s.find("%s"); p != std::string::npos) s.replace(p, 2, path);
        return s;
    };
    for (const auto& c : table) {
        const std::string path = d + "/" + c.name;
        // The script itself is executable in each row, so a refusal can come only from its first
        // line and the interpreter named there.
        cvha_test::write_file(path, c.content, 0755);
        CaptureStderr();
        CaptureStdout();
        const int r = ha_check_script_format(path.c_str());
        // Both captures must be ended in each pass, because gtest aborts when a second capture
        // starts on a stream that is still captured.
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), fill(c.err, path)) << c.name;
        EXPECT_EQ(out, fill(c.out, path)) << c.name;
        EXPECT_EQ(r, c.result) << c.name;
    }
    // A null path counts as a failure with the same value 1 as a bad format. Its output is not
    // captured, so no message is promised here.
    EXPECT_EQ(ha_check_script_format(nullptr), 1);
    CaptureStderr();
    EXPECT_EQ(ha_check_script_format((d + "/absent").c_str()), 1);
    EXPECT_EQ(GetCapturedStderr(), "fopen " + d + "/absent error: No such file or directory\n");
}

// Covers the checks that need no other node: a null node list keeps a check on this machine. Each
// row pairs one call with its exact stderr text, and an empty text means that the call must be
// silent.
TEST(LocalChecks, DirectoriesDevicesAndNetworkHostAddresses) {
    cvha_test::reset_sandbox();
    const std::string d = cvha_test::make_temp_dir();
    cvha_test::write_file(d + "/file", "x");
    struct Case {
        std::function<int()> check;
        int result;
        std::string err;
    };
    cvha_test::write_file(cvha::HA_CF, "node n1 192.0.2.1\nnode n2 192.0.2.2 198.51.100.2\n");
    // The lambdas hold d by reference and run inside this test, so d outlives them. Most failures
    // give -1, but the script row gives 1, the value ha_check_script_format uses, and its stderr
    // holds that function's message followed by the one about the local node.
    const Case table[] = {
        {[&] { return check_dir_local(d); }, 0, ""},
        {[&] { return check_dir_local(d + "/nope"); }, -1, "mountpoint: " + d + "/nope is not exist.\n"},
        {[&] { return check_dir_local(d + "/file"); }, -1, "mountpoint: " + d + "/file is not a directory.\n"},
        {[&] { return check_mountpoint_on_nodes(d, nullptr); }, 0, ""},
        {[&] { return check_block_device_local("/dev/null"); }, -1, "The device /dev/null is not a block device.\n"},
        {[&] { return check_block_device_local("/dev/nope"); }, -1, "Device /dev/nope does not exist.\n"},
        {[&] { return check_device_on_nodes("DiskMount", "/dev/nope", nullptr); }, -1,
         "Device /dev/nope does not exist.\n"},
        {[&] { return check_network_host_ip("203.0.113.5"); }, 0, ""},
        {[&] { return check_network_host_ip("198.51.100.2"); }, -1, "Warning: The network host IP is node IP.\n"},
        {[&] { return check_network_host_ip("192.0.2.1"); }, -1, "Warning: The network host IP is node IP.\n"},
        {[&] { return check_network_host_ip("192.0.2.12"); }, 0, ""},
        {[&] { return check_network_host_ip("n1"); }, -1, "Invalid IP address: n1\n"},
        {[&] { return check_float_ip("2001:db8::5", "", 6); }, -1,
         "Warning: Has no NIC, maybe property 'PubNICResName' has no value.\n"},
        {[&] { return check_float_ip("192.0.2.0", "", 4); }, -1, "Invalid IPv4 address: 192.0.2.0.\n"},
        {[&] { return check_float_ip("203.0.113.9", "", 4); }, 0, ""},
        {[&] { return check_ip_active("127.0.0.1", "", 4); }, -1, "Warning: IP address 127.0.0.1 is active now.\n"},
        {[&] { return check_ip_answers("203.0.113.9"); }, -1, "IP address 203.0.113.9 is not active.\n"},
        {[&] { return check_script_on_nodes(d + "/file", nullptr); }, 1,
         d + "/file format error, first line must be start with '#!' \nScript " + d +
             "/file on local node may not been executed!\n"},
    };
    // The lambdas have no printable name, so the row index is what identifies a failing case.
    int i = 0;
    for (const auto& c : table) {
        CaptureStderr();
        const int r = c.check();
        EXPECT_EQ(GetCapturedStderr(), c.err) << "case " << i;
        EXPECT_EQ(r, c.result) << "case " << i;
        ++i;
    }
}

// Needs the ip command and the right to create interfaces. It uses real interfaces and addresses
// to show that names and addresses match as a whole, not by prefix.
TEST(LocalChecks, InterfacesAndAddressesMatchExactly) {
    cvha_test::reset_sandbox();
    // One veth pair gives both link states: nc0 is set up and nc1 stays down. ASSERT is used
    // because the checks below mean nothing without the interfaces.
    ASSERT_EQ(sh("ip link add nc0 type veth peer name nc1 && ip link set nc0 up && "
                 "ip addr add 192.0.2.12/24 dev nc0"),
              0);
    EXPECT_EQ(check_nic_local("nc0"), 0);
    EXPECT_EQ(check_nic_local("nc1"), -1);  // down
    // "nc" is a prefix of both interface names, so a substring search in the interface list would
    // wrongly find it.
    EXPECT_EQ(check_nic_local("nc"), -1);
    EXPECT_EQ(check_nic_exists("nc0", nullptr, ""), 0);
    EXPECT_EQ(check_device_on_nodes("PubNIC", "nc0", nullptr), 0);
    EXPECT_EQ(check_ip_on_node("192.0.2.12", ""), 0);
    EXPECT_EQ(check_ip_on_node("192.0.2.1", ""), -1);
    // The sense is reversed against check_ip_on_node: here -1 means that the address is already in
    // use, and 0 that it is free.
    EXPECT_EQ(check_ip_active("192.0.2.12", "", 4), -1);

    // nodad skips duplicate address detection. Without it the address would stay tentative for a
    // while and the next check could depend on timing.
    ASSERT_EQ(sh("ip -6 addr add 2001:db8:5::12/64 dev nc0 nodad"), 0);
    EXPECT_EQ(check_ip_active("2001:db8:5::12", "", 6), -1);
    EXPECT_EQ(check_ip_active("2001:db8:5::99", "", 6), 0);
    // A free address through the interface: the host route is added and stays.
    EXPECT_EQ(check_float_ip("2001:db8:6::99", "nc0", 6), 0);
    // Reads the kernel's route table to confirm the side effect, since the return value 0 does not
    // show that the route was added.
    EXPECT_EQ(sh("ip -6 route show 2001:db8:6::99 | grep -q 'dev nc0'"), 0);
    // A device text that is no interface name reaches no command.
    const std::string d = cvha_test::make_temp_dir();
    // The result is 0 for this text as well, so the return value cannot tell whether the embedded
    // touch ran. The absent file checked next is the real proof.
    EXPECT_EQ(check_float_ip("2001:db8:6::98", "nc0;touch " + d + "/pwned", 6), 0);
    EXPECT_FALSE(fs::exists(d + "/pwned"));
    // Deleting one end of a veth pair removes the other too, and the routes through nc0 go with
    // it.
    sh("ip link del nc0");
}

// With a node name given, the interface is looked up in the global list file instead of on this
// machine, so neither eth0 nor n1 has to exist here.
TEST(LocalChecks, NicOnNodeFromTheGlobalList) {
    cvha_test::reset_sandbox();
    // The line for n2 has no address field, yet its interface must be found. The line for n10 is
    // there to catch a match of node names by prefix.
    cvha_test::write_file(cvha::MAC_GLOBAL_CF, "n1 eth0 m 192.0.2.1\nn2 eth1 m\nn10 eth0 m\n");
    struct Case {
        const char* nic;
        const char* node;
        int result;
        std::string err;
    };
    // eth0 is listed for n1 and n10 but not for n2, so interface and node must match on the same
    // line. "eth" and "n" are prefixes of listed names and must not match.
    const Case table[] = {
        {"eth0", "n1", 0, ""},
        {"eth1", "n2", 0, ""},
        {"eth0", "n2", -1, "Warning: NIC eth0 does not exist on n2.\n"},
        {"eth", "n1", -1, "Warning: NIC eth does not exist on n1.\n"},
        {"eth0", "n", -1, "Warning: NIC eth0 does not exist on n.\n"},
    };
    for (const auto& c : table) {
        CaptureStderr();
        EXPECT_EQ(check_nic_exists(c.nic, nullptr, c.node), c.result) << c.nic << "@" << c.node;
        EXPECT_EQ(GetCapturedStderr(), c.err);
    }
}

// ---- Remote halves on the loopback cluster.

class NodeChecks : public admin_test::ClusterTest {
protected:
    // A relative path names <cwd>/path here and <root>/path on n2 and n3.
    void make_dir(int node, const std::string& rel) {
        // Node 1 is this process, so its directory lies under local_, while n2 and n3 have roots
        // of their own. Parents are created as needed, and an existing directory is no error.
        fs::create_directories(node == 1 ? local_ + "/" + rel : on(node, "/" + rel));
    }
    // Looks wherever a relative touch could land: the working directory here, the roots of n2 and
    // n3, and also / and /tmp in case a command ran from there.
    bool pwned() {
        return fs::exists(local_ + "/pwned") || fs::exists(on(2, "/pwned")) || fs::exists(on(3, "/pwned")) ||
               fs::exists("/pwned") || fs::exists("/tmp/pwned");
    }
    const node_names_t all = {"n1", "n2", "n3"};
};

// Moves one relative path through its states: present on n1 and n2, then on all three nodes, then
// gone from n1. Each change shows which node the answer came from.
TEST_F(NodeChecks, MountpointFoundExactlyWhereItExists) {
    start_peers();
    make_dir(1, "srv/data");
    make_dir(2, "srv/data");
    CaptureStderr();
    EXPECT_EQ(check_mountpoint_on_nodes("srv/data", &all), -1);
    EXPECT_EQ(GetCapturedStderr(), "Warning: Mountpoint srv/data does not exist or is not a directory on node n3.\n");
    // n3 still lacks the directory, yet this list succeeds: the empty name ends the list, so the
    // n3 behind it is not checked.
    const node_names_t two = {"n1", "n2", "", "n3"};
    EXPECT_EQ(check_mountpoint_on_nodes("srv/data", &two), 0);
    // A list may leave out the local node; the check then concerns n2 alone.
    const node_names_t n2only = {"n2"};
    EXPECT_EQ(check_mountpoint_on_nodes("srv/data", &n2only), 0);
    make_dir(3, "srv/data");
    EXPECT_EQ(check_mountpoint_on_nodes("srv/data", &all), 0);
    // The directory is now missing only here. The local check has its own wording, and the exact
    // comparison shows that nothing is reported for n2 or n3.
    fs::remove_all(local_ + "/srv");
    CaptureStderr();
    EXPECT_EQ(check_mountpoint_on_nodes("srv/data", &all), -1);
    EXPECT_EQ(GetCapturedStderr(), "mountpoint: srv/data is not exist.\n");
}

TEST_F(NodeChecks, UnreachableNodeCountsAsMissing) {
    start_peers();
    // The directory exists on all three nodes, so the stopped n3 is the only possible reason for
    // the failure.
    for (int n : {1, 2, 3}) make_dir(n, "d");
    n3_.stop();
    CaptureStderr();
    EXPECT_EQ(check_mountpoint_on_nodes("d", &all), -1);
    const std::string err = GetCapturedStderr();
    // Searches instead of comparing the whole text, so other messages about the lost connection
    // may stand beside the warning.
    EXPECT_NE(err.find("Warning: Mountpoint d does not exist or is not a directory on node n3.\n"), std::string::npos)
        << err;
}

// The script differs per node: fine on n1 and n2, without the execute bit on n3. The messages must
// tell a missing file from one that cannot be executed.
TEST_F(NodeChecks, ScriptMustExistAndBeExecutableOnEveryListedNode) {
    start_peers();
    cvha_test::write_file(local_ + "/run.sh", "#!/bin/sh\n", 0755);
    cvha_test::write_file(on(2, "/run.sh"), "#!/bin/sh\n", 0755);
    cvha_test::write_file(on(3, "/run.sh"), "#!/bin/sh\n", 0644);
    const node_names_t n12 = {"n1", "n2"};
    EXPECT_EQ(check_script_on_nodes("run.sh", &n12), 0);
    CaptureStderr();
    EXPECT_EQ(check_script_on_nodes("run.sh", &all), -1);
    EXPECT_EQ(GetCapturedStderr(), "Script run.sh can't execute on node n3.\n");
    // Now n2 lacks the file while n3 still cannot execute it. The expected text names n2 alone, so
    // the check stops at the first node that fails.
    fs::remove(on(2, "/run.sh"));
    CaptureStderr();
    EXPECT_EQ(check_script_on_nodes("run.sh", &all), -1);
    EXPECT_EQ(GetCapturedStderr(), "Script run.sh does not exist on node n2.\n");
}

TEST_F(NodeChecks, HostileValuesExecuteNothingOnAnyNode) {
    start_peers();
    // The rows try different ways out of a quoted argument: a bare separator, both forms of
    // command substitution, closing either quote, an escaped quote, a newline and a leading
    // option. None contains a slash, so each is also a valid name for a single directory.
    const char* hostile[] = {
        "x;touch pwned",      "$(touch pwned)", "`touch pwned`", "x' ; touch pwned ; '", "x\" ; touch pwned ; \"",
        "x\\\"; touch pwned", "a\nb;touch pwned", "-e x;touch pwned",
    };
    for (const char* v : hostile) {
        // The literal directory exists on n1 and n2 only.
        make_dir(1, v);
        make_dir(2, v);
        CaptureStderr();
        // The message must name n3 only. That means n2 received the text unchanged and found the
        // directory with exactly that name; damage by quoting would have made n2 fail first.
        EXPECT_EQ(check_mountpoint_on_nodes(v, &all), -1) << v;
        EXPECT_EQ(GetCapturedStderr(), "Warning: Mountpoint " + std::string(v) +
                                           " does not exist or is not a directory on node n3.\n")
            << v;
        const node_names_t n12 = {"n1", "n2"};
        EXPECT_EQ(check_mountpoint_on_nodes(v, &n12), 0) << v;
        CaptureStderr();
        EXPECT_NE(check_user_on_nodes(v), 0) << v;
        EXPECT_NE(check_group_on_nodes(v), 0) << v;
        EXPECT_EQ(check_script_on_nodes(v, &n12), -1) << v;
        EXPECT_EQ(check_lvm_device_on_nodes(v, &all), -1) << v;
        EXPECT_EQ(check_device_on_nodes("DiskMount", v, &all), -1) << v;
        GetCapturedStderr();
        // Checked once per value, after all the calls, so a failure names the text that got
        // through.
        EXPECT_FALSE(pwned()) << v;
    }
}

TEST_F(NodeChecks, UsersAndGroupsAreWholeNames) {
    start_peers();
    struct Case {
        std::string name;
        bool found;
    };
    // Every node shares this machine's files here; a user present on one
    // node only is a test-cluster case.
    const Case table[] = {{"root", true}, {"roo", false}, {"oot", false}, {"r.ot", false}, {"-v", false}, {"", false}};
    // "roo" and "oot" would match root as substrings and "r.ot" as a pattern. "-v" could be read
    // as an option by a search command, and an empty pattern would match every line. All of them
    // must count as unknown names.
    for (const auto& c : table) {
        CaptureStderr();
        const int r = check_user_on_nodes(c.name);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(r == 0, c.found) << c.name;
        // A name that is found must leave stderr empty. For the empty name the message keeps two
        // blanks in a row.
        EXPECT_EQ(err, c.found ? "" : "User " + c.name + " is not exist on some node in the cluster.\n");
        CaptureStderr();
        EXPECT_EQ(check_group_on_nodes(c.name) == 0, c.found) << c.name;
        GetCapturedStderr();
    }
}

}  // namespace
