// cvhacluster's lock-disk forms run as the built program on a loopback
// cluster (n1 here, n2 and n3 served by ravden) with a loop device as the
// shared disk: what reaches the disk and ha.cf, and what must not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "common/qdisk.h"
#include "common/tests/loopdev.h"
#include "tests/support/program.h"

namespace {

using cvha_test::read_at;
using cvha_test::write_at;

using Result = cvha_test::ProgramResult;

// Standard output and error together.
Result run(const std::string& program, const std::string& args) {
    // The shell splits args, so a caller quotes a node list, 'n2 n3', to keep it one word.
    return cvha_test::run_program(program + " " + args + " 2>&1");
}

Result cvhacluster(const std::string& args) { return run(CVHACLUSTER_BUILD_PATH, args); }
Result diskvote(const std::string& args) { return run(DISKVOTE_BUILD_PATH, args); }

// Overwrites the start of the device with a fixed nonzero pattern, so that a later write by the
// tool shows up as a difference.
void scribble(const std::string& dev, std::size_t len) { write_at(dev, 0, std::string(len, '\x5a')); }

// Covers only the first QDISK_MIN_SIZE bytes; the before-and-after comparisons say nothing about
// the rest of the device.
std::string layout(const std::string& dev) { return read_at(dev, 0, static_cast<std::size_t>(QDISK_MIN_SIZE)); }

// The starting ha.cf of each test. It has no lockdisk line, and the expected files are built from
// it, so a change here must be carried into the text spelled out in the first test.
const std::string kHacf = "clustername c1\n" + std::string(admin_test::kThreeNodes) +
                          "logfile /var/log/ha-log\nkeepalive 1\ndeadtime 60\nwatchdog off\n"
                          "worklink_hb on 226.0.3.4\nkernel_panic off\n";

// Fixture of a stopped three-node cluster. The status files decide what the corvaneha script
// answers on each node, and tests rewrite them to make a node look running.
class CvhaclusterLockdisk : public admin_test::ClusterTest {
protected:
    void SetUp() override {
        // Has to come first, because the lines below use roots_ and the cleared directories.
        ClusterTest::SetUp();
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "4\n");
        // corvaneha -s of each node answers the code kept in its root: 3 stopped, 0 running.
        cvha_test::write_file(cvha::CORVANEHA_BIN,
                              "#!/bin/sh\n[ \"$1\" = -s ] || exit 9\nexit $(cat \"${RAVDEN_ROOT:-/tmp}/cvha_status\")\n",
                              0755);
        // /tmp stands for n1, where RAVDEN_ROOT is unset; roots_[0] belongs to n2 and roots_[1] to
        // n3.
        for (const std::string& dir : {std::string("/tmp"), roots_[0], roots_[1]}) status(dir, "3");
        write_everywhere(cvha::HA_CF, kHacf);
        start_peers();
    }
    // The script reads the file on each call, so a new code takes effect with the next command.
    void status(const std::string& dir, const char* s) { cvha_test::write_file(dir + "/cvha_status", s); }
};

// One disk goes through its whole life here: refused, added, initialised and deleted. The steps
// build on each other, so their order matters.
TEST_F(CvhaclusterLockdisk, AddFormatsTheDiskAndWritesTheLineEverywhere) {
    cvha_test::LoopDevice dev(40000000);
    ASSERT_TRUE(dev.ok());
    const std::string d = dev.path();
    // 1 << 20 is 1 MiB of pattern at the start of the disk.
    scribble(d, 1 << 20);
    const std::string untouched = layout(d);

    // -format no: the warning, nothing else.
    Result r = cvhacluster("-add -lockdisk " + d + " -format no");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Warning: The disk must be format, so option 'format' needs argument 'yes'\n");
    // The cluster runs on a peer: refused before the disk is touched.
    status(roots_[1], "0");
    r = cvhacluster("-add -lockdisk " + d + " -format yes");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("HA is running or network is invalid, please check it first.\n"), std::string::npos) << r.out;
    // An unchanged pattern shows that the refusal came before formatting, not merely before ha.cf
    // was written.
    EXPECT_EQ(layout(d), untouched);
    expect_everywhere(cvha::HA_CF, kHacf);

    // With n3 stopped again the same command has to succeed, so the peer's state alone caused the
    // refusal.
    status(roots_[1], "3");
    r = cvhacluster("-add -lockdisk " + d + " -format yes");
    ASSERT_EQ(r.status, 0) << r.out;
    // The new line is expected between worklink_hb and kernel_panic, not at the end of the file,
    // and on all nodes.
    expect_everywhere(cvha::HA_CF, "clustername c1\n" + std::string(admin_test::kThreeNodes) +
                                       "logfile /var/log/ha-log\nkeepalive 1\ndeadtime 60\nwatchdog off\n"
                                       "worklink_hb on 226.0.3.4\nlockdisk " + d + "\nkernel_panic off\n");
    // A freshly formatted disk passes both diskvote checks. Below, after -valid-lockdisk, check 1
    // still passes while check 0 fails because the tables are filled.
    EXPECT_EQ(diskvote(d + " 0").status, 0);
    EXPECT_EQ(diskvote(d + " 1").status, 0);
    const std::string formatted = layout(d);

    // A second lock disk is refused; the first keeps its bytes.
    cvha_test::LoopDevice other(40000000);
    ASSERT_TRUE(other.ok());
    r = cvhacluster("-add -lockdisk " + other.path() + " -format yes");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Warning: There is a lock disk in cluster, you can not add more!\n");
    // The second device was not formatted, so the refusal came before any write to it.
    EXPECT_EQ(diskvote(other.path() + " 1").status, 255);

    // -valid-lockdisk fills the tables of the stopped cluster.
    cvha_test::write_file(cvha::HASERVICES_XML, "<haservices><service name=\"web\"/></haservices>");
    r = cvhacluster("-valid-lockdisk");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(diskvote(d + " 1").status, 0);
    r = diskvote(d + " 0");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "something dirty in qh info.\n");
    EXPECT_EQ(qdisk_check(d), 0);
    const std::string initialised = layout(d);
    // Guards the comparison after the delete: the tables really were written, so there is
    // something to preserve.
    EXPECT_NE(initialised, formatted);

    // Deleting the line leaves the disk's contents.
    r = cvhacluster("-delete -lockdisk " + d);
    EXPECT_EQ(r.status, 0) << r.out;
    expect_everywhere(cvha::HA_CF, kHacf);
    EXPECT_EQ(layout(d), initialised);
}

// 20000000 bytes is below the 30M limit and 40000000 is above it. Both ways of formatting,
// -format-qdisk and -add -lockdisk, must refuse the small disk with the same message.
TEST_F(CvhaclusterLockdisk, FormatQdiskChecksTheSizeFirst) {
    cvha_test::LoopDevice small(20000000);
    ASSERT_TRUE(small.ok());
    scribble(small.path(), static_cast<std::size_t>(QDISK_MIN_SIZE));
    const std::string before = layout(small.path());
    Result r = cvhacluster("-format-qdisk " + small.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "ERROR: Size of lock disk should be larger than 30M.\n");
    r = cvhacluster("-add -lockdisk " + small.path() + " -format yes");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "ERROR: Size of lock disk should be larger than 30M.\n");
    EXPECT_EQ(layout(small.path()), before);
    // A failed format must also keep the lockdisk line out of ha.cf.
    expect_everywhere(cvha::HA_CF, kHacf);

    cvha_test::LoopDevice dev(40000000);
    ASSERT_TRUE(dev.ok());
    // -nonlog stands last and is not counted, so the form still has its 3 words.
    r = cvhacluster("-format-qdisk " + dev.path() + " -nonlog");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(diskvote(dev.path() + " 0").status, 0);
}

// Counterpart to the -valid-lockdisk step of the first test: the same command with a service
// configured, but with one node running.
TEST_F(CvhaclusterLockdisk, ValidLockdiskOnARunningClusterLeavesTheDisk) {
    cvha_test::LoopDevice dev(40000000);
    ASSERT_TRUE(dev.ok());
    ASSERT_EQ(cvhacluster("-format-qdisk " + dev.path()).status, 0);
    // The line is written directly, so the disk holds nothing but what -format-qdisk put there.
    write_everywhere(cvha::HA_CF, kHacf + "lockdisk " + dev.path() + "\n");
    cvha_test::write_file(cvha::HASERVICES_XML, "<haservices><service name=\"web\"/></haservices>");
    const std::string formatted = layout(dev.path());
    // n2 alone reports running, which is enough to keep the tables from being filled.
    status(roots_[0], "0");
    const Result r = cvhacluster("-valid-lockdisk -nonlog");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(layout(dev.path()), formatted);
    // Check 0 passes only while the tables are empty, as the first test shows.
    EXPECT_EQ(diskvote(dev.path() + " 0").status, 0);
}

TEST_F(CvhaclusterLockdisk, AddDomainFormatsOnItsFirstNode) {
    // Replaces the type 4 that SetUp wrote.
    cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "5\n");
    cvha_test::LoopDevice dev(40000000);
    ASSERT_TRUE(dev.ok());
    // The nodes' commands find cvhacluster through a wrapper that notes the
    // root of the node it ran on.
    const std::string bin = cvha_test::make_temp_dir();
    // The script appends its node's root and arguments to a file, then replaces itself with the
    // real program, so status and output stay those of cvhacluster.
    cvha_test::write_file(bin + "/cvhacluster",
                          "#!/bin/sh\necho \"${RAVDEN_ROOT:-n1} $*\" >>/tmp/format-runs\nexec " CVHACLUSTER_BUILD_PATH
                          " \"$@\"\n",
                          0755);
    // SetUp started the peers with the old PATH. They are stopped and started again after setenv
    // so that commands run on them find the wrapper.
    n2_.stop();
    n3_.stop();
    const std::string path = bin + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    start_peers();

    const std::string d = dev.path();
    // This call uses the build path and bypasses the wrapper, so the file records only the runs
    // started by cvhacluster itself.
    Result r = cvhacluster("-add-domain 'n2 n3' -lockdisk " + d + " -format yes");
    ASSERT_EQ(r.status, 0) << r.out;
    // Comparing the whole file proves a single format run, on n2, the first node of the list, and
    // with -nonlog.
    EXPECT_EQ(cvha_test::read_file("/tmp/format-runs"), roots_[0] + " -format-qdisk " + d + " -nonlog\n");
    EXPECT_EQ(diskvote(d + " 0").status, 0);
    // Nodes and disk share one domain_node line, added at the end of ha.cf on every node.
    expect_everywhere(cvha::HA_CF, kHacf + "domain_node n2 n3 lockdisk " + d + "\n");
}

}  // namespace
