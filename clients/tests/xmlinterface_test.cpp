/*
 * Checks the service count of an XML configuration, the log lines written along the way and two
 * small helpers. The tests write files into a temporary directory or log directly, then read the
 * log file back and compare its text. Counting also redirects the process's standard error into
 * that log, so the fixture saves the descriptor before each test and puts it back afterwards. The
 * sandbox is reset first, which keeps the log of one test away from the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "clients/xmlinterface.h"
#include "common/paths.h"
#include "common/tests/haservices_fixture.h"
#include "tests/support/sandbox.h"

namespace {

class XmlInterface : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        saved_stderr_ = dup(STDERR_FILENO);
    }
    // dup2 points standard error back at its old target, then the spare descriptor is closed so
    // that none is left open per test.
    void TearDown() override {
        dup2(saved_stderr_, STDERR_FILENO);
        close(saved_stderr_);
    }
    int saved_stderr_ = -1;
};

TEST_F(XmlInterface, CountsServicesAndLogsWhyNot) {
    const std::string dir = cvha_test::make_temp_dir();
    const std::string good = dir + "/haservices.xml";
    cvha_test::write_file(good, fixture::kHaservices);  // five services and a srvdep
    EXPECT_EQ(xml_get_srv_count(good.c_str()), 5);
    // Only service elements count: the srvdep element and the comment between them are passed
    // over, which gives 3.
    cvha_test::write_file(good, "<haservices><service name=\"a\"/><srvdep/><service name=\"b\"/>"
                                "<!-- c --><service name=\"c\"/></haservices>");
    EXPECT_EQ(xml_get_srv_count(good.c_str()), 3);

    const std::string wrong = dir + "/services.xml";
    cvha_test::write_file(wrong, "<services><service name=\"a\"/></services>");
    // A well-formed file with another root element gives 0, while one that cannot be parsed gives
    // -1. Callers can tell the two apart.
    EXPECT_EQ(xml_get_srv_count(wrong.c_str()), 0);
    const std::string bad = dir + "/bad.xml";
    cvha_test::write_file(bad, "<haservices>");
    EXPECT_EQ(xml_get_srv_count(bad.c_str()), -1);

    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("ERROR: document of the wrong type,should begin with haservices!\n\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR: file " + bad + " not parsed successfully!\n"), std::string::npos);
    // Standard error now goes to the log too.
    std::fputs("after count\n", stderr);
    // Pushes the text out to the file before it is read back.
    std::fflush(stderr);
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("after count\n"), std::string::npos);
}

TEST_F(XmlInterface, LineFormatAndLevelNames) {
    xmlinterface_log("tagx", 9, "value %d", 42);
    // 600 characters go in and 511 come out, directly followed by the newline: the message text is
    // cut, but the line still ends properly.
    xmlinterface_log("tagx", 0, "%s", std::string(600, 'y').c_str());
    xmlinterface_error("plain");
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    const std::string pid = std::to_string(getpid());
    // tagx[pid]: YYYY/MM/DD_hh:mm:ss undef: value 42
    const std::string head = "tagx[" + pid + "]: ";
    const auto at = log.find(head);
    // Fatal, because the substr calls below need a valid position.
    ASSERT_NE(at, std::string::npos) << log;
    // The stamp is 19 characters long, the length of the shape in which each d stands for a digit.
    const std::string stamp = log.substr(at + head.size(), 19);
    const std::string shape = "dddd/dd/dd_dd:dd:dd";
    ASSERT_EQ(stamp.size(), shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The cast matters: isdigit is undefined for negative values, which a plain char may hold.
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0 : stamp[i] == shape[i])
            << stamp;
    }
    // Level 9 has no name and is printed as "undef". The 17 characters run from the space after
    // the stamp to the newline.
    EXPECT_EQ(log.substr(at + head.size() + 19, 17), " undef: value 42\n");
    EXPECT_NE(log.find("EMERG: " + std::string(511, 'y') + "\n"), std::string::npos);
    // xmlinterface_error takes no tag from its caller; its line carries libxmlinterface.
    EXPECT_NE(log.find("libxmlinterface[" + pid + "]: "), std::string::npos);
    EXPECT_NE(log.find(" ERROR: plain\n"), std::string::npos);
}

TEST_F(XmlInterface, CutAtComma) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {{"eth0,eth1", "eth0"}, {"eth0", "eth0"}, {",x", ""}, {"", ""}};
    for (const auto& r : rows) {
        std::string s = r.in;
        // Shortens the string in place and leaves it unchanged when it has no comma.
        cut_at_comma(&s);
        EXPECT_EQ(s, r.out) << r.in;
    }
    // Both helpers accept null and do nothing; getting past these calls is the whole check.
    cut_at_comma(nullptr);
    xml_free_value(nullptr);
}

}  // namespace
