// SNMP settings on a three-node loopback cluster: the agent file and
// CvhaService written the same on every node, the agent file and its
// backups never readable by others, the communities taken from the
// installation settings, and the refusals that leave the files alone.
#include "admin/snmp_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "admin/tests/admin_fixture.h"
#include "admin/tests/xml_doc.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

using admin_test::Outcome;
using admin_test::run;

// Every test calls the admin commands through run, which gives back the return code and the error
// text, and then looks at the files left for n1, n2 and n3. The paths in cvha are n1's own files,
// and on() gives a peer's copy, so reading from n2 or n3 shows that a change was spread. Most
// tests start from configure(), which needs the peers that SetUp starts. Expected agent files
// begin with these lines and add the community, port and trap lines, which differ from test to
// test.
const std::string kDefaultLines =
    "com2sec local localhost zimtar\n"
    "com2sec mynetwork NETWORK/24 zimtar\n"
    "com2sec6 local localhost zimtar\n"
    "com2sec6 mynetwork NETWORK/64 zimtar\n"
    "group MyRWGroup v2c local\n"
    "group MyRWGroup v2c mynetwork\n"
    "view all included .1 80\n"
    "master agentx\n";

// A failed stat gives 07777, so a missing file can't pass for one with mode 0600. The mask drops
// the file type and keeps the permission and special bits: a regular file with st_mode 0100600
// comes back as 0600.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

class SnmpConf : public admin_test::ClusterTest {
protected:
    // The base class sets up first, since the peers started here belong to its cluster. The
    // product type is a global that outlives a test, so it is set again each time.
    void SetUp() override {
        admin_test::ClusterTest::SetUp();
        com_product_type = 1;
        start_peers();
    }
    // Reads n1's copy. Passing the result to expect_everywhere therefore checks that the peers
    // agree with n1, not that the content is right, which needs its own expectation.
    std::string agent() const { return cvha_test::read_file(cvha::AGENT_CONF); }
    // The agent file is mode 0600 on n1, n2 and n3.
    void expect_secret_everywhere() const {
        EXPECT_EQ(mode_of(cvha::AGENT_CONF), 0600U);
        for (int n : {2, 3}) EXPECT_EQ(mode_of(on(n, cvha::AGENT_CONF)), 0600U) << "on n" << n;
    }
    // An initialised configuration with a source address.
    void configure(const char* ip = "10.1.1.50") {
        // The order matters: add_snmp creates the service without a source address, and
        // add_snmp_sourceip then puts the snmp_source_ip resource into it. A failed ASSERT returns
        // from this helper, not from the calling test.
        ASSERT_EQ(run([] { return add_snmp(); }).rc, 0);
        ASSERT_EQ(run([ip] { return add_snmp_sourceip(ip); }).rc, 0);
    }
    xmlNodePtr service(admin_test::XmlDoc& d) const { return d.service("CvhaService"); }
    // Finds a direct child of the service by its name attribute, passing over text nodes such as
    // indentation. Returns null when none matches. The node belongs to the parsed document, so the
    // XmlDoc has to stay alive while it is used.
    xmlNodePtr resource(xmlNodePtr srv, const char* name) const {
        for (xmlNodePtr r : cvha::xml_children(srv))
            if (cvha::xml_is_element(r) && admin_test::prop(r, "name") == name) return r;
        return nullptr;
    }
};

TEST_F(SnmpConf, AddWritesTheDefaultFileAndTheServiceOnEveryNode) {
    ASSERT_EQ(run([] { return add_snmp(); }).rc, 0);
    // This test writes no communities file, so the words zimtar and kestor are expected. The
    // comparison covers the whole file, so an extra or reordered line fails too.
    expect_everywhere(cvha::AGENT_CONF,
                      kDefaultLines + "rwcommunity kestor\nrwcommunity6 kestor\nagentaddress udp:161,udp6:161\n");
    expect_secret_everywhere();
    const std::string services = cvha_test::read_file(cvha::HASERVICES_XML);
    // Shows that the three copies are equal, with n1's as the reference. The content is then
    // checked once, on the parsed copy.
    expect_everywhere(cvha::HASERVICES_XML, services);
    admin_test::XmlDoc d(services);
    xmlNodePtr srv = service(d);
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(admin_test::prop(srv, "nodelist"), "n1 n2 n3");
    EXPECT_EQ(admin_test::prop(srv, "autostartlist"), "n1");
    EXPECT_EQ(admin_test::prop(srv, "startanyway"), "yes");
    xmlNodePtr nic = resource(srv, "snmp_nic");
    ASSERT_NE(nic, nullptr);
    EXPECT_EQ(admin_test::prop(nic, "networkhostip"), "0.0.0.0");
    ASSERT_NE(resource(srv, "snmp_app"), nullptr);
    EXPECT_EQ(admin_test::prop(resource(srv, "snmp_app"), "script"), "/etc/ha.d/resource.d/cvhaapp.sh");
    // There is no source address resource yet; it appears after add_snmp_sourceip below.
    EXPECT_EQ(resource(srv, "snmp_source_ip"), nullptr);

    // A source address completes it; a second initialisation is refused.
    ASSERT_EQ(run([] { return add_snmp_sourceip("10.1.1.50"); }).rc, 0);
    EXPECT_NE(agent().find("[snmp] clientaddr 10.1.1.50\n"), std::string::npos);
    expect_everywhere(cvha::AGENT_CONF, agent());
    expect_secret_everywhere();
    // Parses n2's copy, so the new resource must have reached a peer and not just n1.
    admin_test::XmlDoc after(cvha_test::read_file(on(2, cvha::HASERVICES_XML)));
    xmlNodePtr ip = resource(service(after), "snmp_source_ip");
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(admin_test::prop(ip, "type"), "ipv4");
    const Outcome again = run([] { return add_snmp(); });
    EXPECT_EQ(again.rc, 1);
    EXPECT_EQ(again.err, "Warning: SNMP configuration already exists.\n");
    EXPECT_EQ(run([] { return add_snmp_sourceip("10.1.1.51"); }).rc, 1);
}

TEST_F(SnmpConf, CommunitiesComeFromTheInstallationSettings) {
    // Each word feeds a different place: tw replaces zimtar in the com2sec lines, rw1 goes into
    // both rwcommunity lines, and tt goes into the trap2sink line.
    cvha_test::write_file(cvha::SNMP_COMMUNITIES, "template tw\ntrap tt\nrwcommunity rw1\n", 0600);
    ASSERT_EQ(run([] { return add_snmp(); }).rc, 0);
    ASSERT_EQ(run([] { return write_trap2sink("10.1.1.9", "1162"); }).rc, 0);
    std::string want = kDefaultLines;
    // Swaps the word in all four com2sec lines. The search resumes at the replaced spot, and as tw
    // doesn't contain zimtar, the loop ends once find returns npos.
    for (std::size_t at = 0; (at = want.find("zimtar", at)) != std::string::npos;) want.replace(at, 6, "tw");
    want += "rwcommunity rw1\nrwcommunity6 rw1\nagentaddress udp:161,udp6:161\ntrap2sink 10.1.1.9 tt 1162\n";
    expect_everywhere(cvha::AGENT_CONF, want);
}

TEST_F(SnmpConf, TrapReceivers) {
    configure();
    ASSERT_EQ(run([] { return write_trap2sink("10.1.1.9", "162"); }).rc, 0);
    ASSERT_EQ(run([] { return write_trap2sink("10.1.1.10", "1162"); }).rc, 0);
    ASSERT_EQ(run([] { return add_snmp_trap_sinks("10.1.1.11", nullptr); }).rc, 0);
    const std::string with_traps = agent();
    EXPECT_NE(with_traps.find("trap2sink 10.1.1.9\ntrap2sink 10.1.1.10 kestor 1162\ntrap2sink 10.1.1.11\n"),
              std::string::npos);
    expect_everywhere(cvha::AGENT_CONF, with_traps);
    expect_secret_everywhere();

    // 1 means the address is already a receiver, 0 that it can be added, and -1 that it is refused
    // as an address. Addresses ending in .0 and .255 fall in the last group, while an IPv6 address
    // is accepted.
    const struct {
        const char* ip;
        int rc;
    } checks[] = {{"10.1.1.9", 1}, {"10.1.1.10", 1}, {"10.1.1.12", 0}, {"10.0.0.255", -1},
                  {"10.0.0.0", -1}, {"bogus", -1},   {"fe80::1", 0}};
    for (const auto& c : checks) EXPECT_EQ(run([&] { return check_trap_ip(c.ip); }).rc, c.rc) << c.ip;

    // An unknown receiver, or a word that is only a trap community, changes nothing.
    for (const char* gone : {"192.0.2.99", "kestor", "1162"}) {
        const Outcome o = run([gone] { return delete_snmp_trap_sinks(gone); });
        EXPECT_EQ(o.rc, 2) << gone;
        EXPECT_EQ(o.err, "Warning: The value '" + std::string(gone) + "' does not exist.\n");
        expect_everywhere(cvha::AGENT_CONF, with_traps);
    }
    ASSERT_EQ(run([] { return delete_snmp_trap_sinks("10.1.1.10"); }).rc, 0);
    EXPECT_EQ(agent().find("10.1.1.10"), std::string::npos);
    // The two remaining lines must be adjacent, so the deletion takes the whole line and leaves no
    // blank one behind.
    EXPECT_NE(agent().find("trap2sink 10.1.1.9\ntrap2sink 10.1.1.11\n"), std::string::npos);
    expect_everywhere(cvha::AGENT_CONF, agent());

    snmp_conf_t conf;
    ASSERT_EQ(run([&] { return read_snmp_settings(&conf); }).rc, 0);
    ASSERT_EQ(conf.traps.size(), 2U);
    EXPECT_EQ(conf.traps[0].ip, "10.1.1.9");
    // The file has no port on this line; reading fills in 162.
    EXPECT_EQ(conf.traps[0].port, "162");
}

TEST_F(SnmpConf, ModifyKeepsBothPlacesConsistent) {
    configure();
    // The two attributes live in different files: the community in the agent file, on an IPv4 and
    // an IPv6 line, and the netmask on the members of snmp_source_ip in the services file.
    ASSERT_EQ(run([] { return cli_modify_snmp("Rwcommunity", "n3wword"); }).rc, 0);
    ASSERT_EQ(run([] { return cli_modify_snmp("Netmask", "255.255.0.0"); }).rc, 0);
    // Kept as the reference for the refused changes below, so it must be read after both accepted
    // ones.
    const std::string a = agent();
    EXPECT_NE(a.find("rwcommunity n3wword\nrwcommunity6 n3wword\n"), std::string::npos);
    EXPECT_EQ(a.find("kestor"), std::string::npos);
    expect_everywhere(cvha::AGENT_CONF, a);
    expect_secret_everywhere();
    admin_test::XmlDoc d(cvha_test::read_file(on(3, cvha::HASERVICES_XML)));
    for (xmlNodePtr m : cvha::xml_children(resource(service(d), "snmp_source_ip")))
        EXPECT_EQ(admin_test::prop(m, "netmask"), "255.255.0.0");

    // Refused changes leave both files as they were.
    const std::string services = cvha_test::read_file(cvha::HASERVICES_XML);
    // One character over the limit of 127. The table below keeps a pointer into this string, so it
    // must outlive the loop.
    const std::string too_long(128, 'c');
    const struct {
        const char* attr;
        const char* value;
        const char* message;  // empty: not compared
    } refused[] = {
        {"Rwcommunity", "two words", "Warning: The value of rwcommunity cannot be blank.\n"},
        {"Rwcommunity", "", "Warning: The value of rwcommunity cannot be blank.\n"},
        {"Rwcommunity", too_long.c_str(), "Waring: The max rwcommunity value length is 127.\n"},
        {"Prefix", "64", "Warning: The IP address is not an IPv6.\n"},
        {"Netmask", "255.0.255.0", ""},
        {"SourcePort", "65536", "Warning: The value must be between 0 and 65535.\n"},
        {"SourcePort", "16x", "Warning: The value must be between 0 and 65535.\n"},
        {"Community", "x", ""},
    };
    for (const auto& r : refused) {
        const Outcome o = run([&] { return cli_modify_snmp(r.attr, r.value); });
        EXPECT_EQ(o.rc, -1) << r.attr << " " << r.value;
        if (*r.message != '\0') {
            EXPECT_EQ(o.err, r.message) << r.attr;
        }
    }
    // Checked once after the whole loop, so a single refused change that still wrote something
    // shows up here.
    EXPECT_EQ(agent(), a);
    EXPECT_EQ(cvha_test::read_file(cvha::HASERVICES_XML), services);
}

TEST_F(SnmpConf, AnIpv6SourceTakesAPrefixNotANetmask) {
    configure("fd00::50");
    // The mirror of the Prefix refusal for an IPv4 source: the type of the stored address decides
    // which of the two attributes can be changed.
    const Outcome o = run([] { return cli_modify_snmp("Netmask", "255.255.255.0"); });
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, "Warning: The IP address is not an IPv4.\n");
    ASSERT_EQ(run([] { return cli_modify_snmp("Prefix", "48"); }).rc, 0);
    admin_test::XmlDoc d(cvha_test::read_file(cvha::HASERVICES_XML));
    xmlNodePtr ip = resource(service(d), "snmp_source_ip");
    EXPECT_EQ(admin_test::prop(ip, "type"), "ipv6");
    for (xmlNodePtr m : cvha::xml_children(ip)) {
        EXPECT_EQ(admin_test::prop(m, "netprefix"), "48");
        // prop gives "<absent>" for a missing attribute, so the netmask must not exist at all; an
        // empty one would fail.
        EXPECT_EQ(admin_test::prop(m, "netmask"), "<absent>");
    }
}

TEST_F(SnmpConf, SourcePortIsReadBetweenColonAndComma) {
    configure();
    snmp_conf_t conf;
    ASSERT_EQ(run([&] { return read_snmp_settings(&conf); }).rc, 0);
    // The line reads "agentaddress udp:161,udp6:161", and the text between the first colon and the
    // comma is 161.
    EXPECT_EQ(conf.sourceport, "161");
    EXPECT_EQ(conf.sourceip, "10.1.1.50");
    EXPECT_EQ(conf.community, "kestor");
    // Clears what was read, so the port is the one setting filled in for the write. It must then
    // show up in both the udp and the udp6 part.
    conf = snmp_conf_t{};
    conf.sourceport = "1161";
    ASSERT_EQ(run([&] { return write_snmp_settings(&conf); }).rc, 0);
    EXPECT_NE(agent().find("agentaddress udp:1161,udp6:1161\n"), std::string::npos);
    ASSERT_EQ(run([&] { return read_snmp_settings(&conf); }).rc, 0);
    EXPECT_EQ(conf.sourceport, "1161");
}

TEST_F(SnmpConf, BackupsAreNeverReadableByOthers) {
    // Leftovers of an older install with open modes.
    cvha_test::write_file(cvha::AGENT_CONF, kDefaultLines + "rwcommunity old\n", 0644);
    // Overwriting an existing file normally keeps its mode, so a backup that starts at 0644 shows
    // whether the mode is tightened and not just set on creation.
    cvha_test::write_file(std::string(cvha::AGENT_CONF) + ".bak", "old\n", 0644);
    // An agent file that is already there doesn't count as an existing configuration: the call
    // succeeds and keeps the old content in AGENT_CONF_SAVED, with the mode reduced from 0644 to
    // 0600.
    ASSERT_EQ(run([] { return add_snmp(); }).rc, 0);
    EXPECT_EQ(cvha_test::read_file(cvha::AGENT_CONF_SAVED), kDefaultLines + "rwcommunity old\n");
    EXPECT_EQ(mode_of(cvha::AGENT_CONF_SAVED), 0600U);
    ASSERT_EQ(run([] { return write_trap2sink("10.1.1.9", nullptr); }).rc, 0);
    EXPECT_EQ(mode_of(std::string(cvha::AGENT_CONF) + ".bak"), 0600U);
    expect_secret_everywhere();
}

TEST_F(SnmpConf, DeleteLeavesNoAgentFileAndNoService) {
    configure();
    ASSERT_EQ(run([] { return write_trap2sink("10.1.1.9", nullptr); }).rc, 0);

    // Removes the address from both places, the [snmp] line of the agent file and the resource in
    // the services file, while the rest of the service, such as snmp_nic, stays.
    ASSERT_EQ(run([] { return delete_snmp_sourceip(); }).rc, 0);
    EXPECT_EQ(agent().find("[snmp]"), std::string::npos);
    expect_everywhere(cvha::AGENT_CONF, agent());
    {
        admin_test::XmlDoc d(cvha_test::read_file(on(2, cvha::HASERVICES_XML)));
        EXPECT_EQ(resource(service(d), "snmp_source_ip"), nullptr);
        EXPECT_NE(resource(service(d), "snmp_nic"), nullptr);
    }

    ASSERT_EQ(run([] { return delete_snmp(); }).rc, 0);
    // The peers' removal runs their absolute path, which this fixture does
    // not map into their roots; the cluster test sees it on a real node.
    EXPECT_FALSE(std::filesystem::exists(cvha::AGENT_CONF));
    // n3's services file must have lost the service too, which shows that this part of the removal
    // is spread.
    admin_test::XmlDoc d(cvha_test::read_file(on(3, cvha::HASERVICES_XML)));
    EXPECT_EQ(service(d), nullptr);

    // With the service gone, deleting something from it gives 2, the same code as for an unknown
    // trap receiver. The trap deletion below gives it too, with no agent file to read.
    const Outcome o = run([] { return delete_snmp_sourceip(); });
    EXPECT_EQ(o.rc, 2);
    EXPECT_EQ(o.err, "Warning: The service 'CvhaService' does not exist.\n");
    EXPECT_EQ(run([] { return delete_snmp_trap_sinks("10.1.1.9"); }).rc, 2);
}

TEST_F(SnmpConf, SettingsPrinterNeverShowsTheCommunity) {
    configure();
    ASSERT_EQ(run([] { return write_trap2sink("10.1.1.9", "1162"); }).rc, 0);
    snmp_conf_t conf;
    ASSERT_EQ(run([&] { return read_snmp_settings(&conf); }).rc, 0);
    // The settings go to stdout and the heading to stderr, which run returns in err, so stdout
    // needs a capture of its own around the call.
    testing::internal::CaptureStdout();
    const Outcome o = run([&] { return print_snmp_settings(&conf); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.err, "SNMP settings:\n");
    EXPECT_EQ(out,
              "\tSourcePort: 161\n\tSourceIP: 10.1.1.50\n\tRwcommunity: ******\n"
              "\tTrap: 10.1.1.9 1162\n");
}

}  // namespace
