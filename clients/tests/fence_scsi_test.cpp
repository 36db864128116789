// Reservation keys and the sg_persist/sg_inq/pvs commands, with recording
// programs on PATH in place of sg3_utils and LVM.
#include "clients/fence_scsi.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <syslog.h>

#include <cstdlib>
#include <string>

#include "common/log.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

// Checks how reservation keys are built, parsed, registered, reserved and released, without a real
// disk. Shell scripts placed first on PATH stand in for the tools; they log their arguments and
// take their output and exit codes from small files under /tmp. A test writes those files, calls
// the function, then compares the result, the logged commands and the log text. Hashing, key
// building and parsing run no commands and so need no fixture.
const std::string kBin = "/tmp/bin";
const std::string kCalls = "/tmp/calls";
const std::string kListing = "/tmp/listing";  // what sg_persist prints
const std::string kErrors = "/tmp/errors";    // what it prints on standard error
const std::string kRc = "/tmp/rc";            // its exit code (0 when missing)
const std::string kReadRc = "/tmp/read_rc";   // its exit code for "-i -r"

// pvs lists vg01 on /dev/sdb; sg_persist and sg_inq record their arguments.
void install_fakes() {
    cvha_test::write_file(kBin + "/pvs",
                          "#!/bin/sh\necho '  PV         VG   Fmt  Attr PSize PFree'\n"
                          "echo '  /dev/sdb   vg01 lvm2 a--  1.00g    0 '\n",
                          0755);
    cvha_test::write_file(kBin + "/pvscan", "#!/bin/sh\necho '  PV /dev/sdb   VG vg01   lvm2 [1.00 GiB]'\n", 0755);
    // Each call adds one line of program name and arguments joined by spaces, so the file shows
    // both which commands ran and in what order.
    const std::string record = "echo \"$(basename \"$0\") $*\" >> " + kCalls + "\n";
    // Missing files count as empty output and exit code 0, so a test writes only what it wants to
    // change. In the error line, >&2 comes before 2>/dev/null: the text reaches the real standard
    // error while cat's own complaint about a missing file is dropped. "-i -r" has its own exit
    // code so that reading a reservation can succeed while the following clear fails.
    cvha_test::write_file(kBin + "/sg_persist",
                          "#!/bin/sh\n" + record + "cat " + kListing + " 2>/dev/null\n" + "cat " + kErrors +
                              " >&2 2>/dev/null\n" +
                              "if [ \"$1 $2\" = '-i -r' ]; then exit $(cat " + kReadRc + " 2>/dev/null || echo 0); fi\n" +
                              "exit $(cat " + kRc + " 2>/dev/null || echo 0)\n",
                          0755);
    cvha_test::write_file(kBin + "/sg_inq", "#!/bin/sh\n" + record + "cat " + kListing + "\n", 0755);
}

class FenceScsi : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        // Must follow the sandbox reset; logged() later searches the file this log writes.
        cvha::log_init("fencetest", LOG_LOCAL6, 1, false);
        install_fakes();
        const char* path = std::getenv("PATH");
        saved_path_ = path != nullptr ? path : "/usr/bin:/bin";
        // The fakes come first but the old PATH stays behind them, because the scripts themselves
        // need cat and basename.
        setenv("PATH", (kBin + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

    static void listing(const std::string& text) { cvha_test::write_file(kListing, text); }
    static std::string calls() { return cvha_test::read_file(kCalls); }
    static bool logged(const std::string& text) {
        return cvha_test::read_file(cvha::HA_LOG).find(text) != std::string::npos;
    }

private:
    std::string saved_path_;
};

// The fold is what every node must agree on: any change of it changes keys.
TEST(StringXorHash, FixedVectors) {
    // Exactly 64 characters: 26 + 10 + 26 + 2. The "!" added in a later row is the 65th and must
    // not change the hash.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
    const struct {
        std::string text;
        long hash;
    } cases[] = {
        {"n1", 0x6e31},
        {"node-alpha", 0x5f6b1},
        {"\xe9t\xc3\xa9\xff\x80", 0x29026},  // bytes of 0x80 and above count unsigned
        {alphabet, 0x19a8255f},
        {alphabet + "!", 0x19a8255f},  // only the first 64 bytes count
        {"aa0", 0x161},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ha_string_xor_hash(c.text.c_str()), c.hash) << c.text;
    EXPECT_EQ(ha_string_xor_hash(nullptr), 0);
}

TEST(FenceScsiKey, ClusterHashThenNodeHash) {
    // The key is the cluster hash in hex, padded to four digits, followed by the node hash. "aa0"
    // hashes to 0x161 and "n1" to 0x6e31, giving "0161" and "6e31". The padding is a minimum, not
    // a limit, so "cl" with "node-alpha" gives nine digits.
    const struct {
        const char* node;
        const char* cluster;
        const char* key;
    } cases[] = {
        {"n1", "aa0", "01616e31"},        // a small cluster hash keeps its leading zero
        {"node-alpha", "cl", "636c5f6b1"},  // five digits of node hash: longer than 8
        {"n1", "", "00006e31"},
    };
    for (const auto& c : cases) {
        std::string key;
        EXPECT_EQ(fence_scsi_make_key(c.node, c.cluster, &key), 1);
        EXPECT_EQ(key, c.key);
    }
    // A failing call must leave the caller's string as it was.
    std::string key = "untouched";
    EXPECT_EQ(fence_scsi_make_key(nullptr, "cl", &key), 0);
    EXPECT_EQ(fence_scsi_make_key("n1", "cl", nullptr), 0);
    EXPECT_EQ(key, "untouched");
}

TEST(ReservationKey, ParsedAsNumbers) {
    EXPECT_EQ(cvha::parse_reservation_key("01616e31"), 0x1616e31U);
    EXPECT_EQ(cvha::parse_reservation_key("0x1616E31"), 0x1616e31U);
    EXPECT_EQ(cvha::parse_reservation_key("ffffffffffffffff"), 0xffffffffffffffffU);
    // Seventeen digits no longer fit in 64 bits. The sign and the leading blank need a check of
    // their own, since strtoull alone would take "-1" and " 12".
    for (const char* bad : {"", "0x", "12g4", "1ffffffffffffffff", "0x-1", " 12"}) {
        EXPECT_FALSE(cvha::parse_reservation_key(bad).has_value()) << bad;
    }
}

TEST_F(FenceScsi, CheckKeyComparesListedKeysAsNumbers) {
    const std::string head = "  PR generation=0x4, 2 registered reservation keys follow:\n";
    // A plain text search would get several of these wrong: "01616e31" does not occur in
    // "0x1616e31", "1616e31" does occur in "0x1616e310", and "4" occurs in the generation number.
    const struct {
        const char* key;
        std::string listed;
        int result;
    } cases[] = {
        {"01616e31", head + "    0x1616e31\n    0x1616e32\n", 1},  // leading zero dropped in the listing
        {"01616e31", head + "    0x1616e310\n    0x2\n", 0},        // a longer key beginning with it
        {"1616e310", head + "    0x1616e31\n    0x2\n", 0},        // a shorter key it begins with
        {"4", "  PR generation=0x4, 1 registered reservation keys follow:\n    0x5\n", 0},  // not the generation
        {"01616e31", "  PR generation=0x0, there are NO registered reservation keys\n", 0},
    };
    for (const auto& c : cases) {
        listing(c.listed);
        EXPECT_EQ(fence_scsi_check_key(c.key, "vg01"), c.result) << c.key << " in\n" << c.listed;
    }
    EXPECT_NE(calls().find("sg_persist --in --read-keys --device=/dev/sdb"), std::string::npos) << calls();
}

TEST_F(FenceScsi, GroupWithoutPhysicalVolumeIsAnError) {
    listing("    0x1616e31\n");
    // The fake pvs knows only vg01, so vg02 has no device. The check answers 2, apart from 1 for
    // found and 0 for not found, while the other functions answer 0, their usual failure.
    EXPECT_EQ(fence_scsi_check_key("01616e31", "vg02"), 2);
    EXPECT_TRUE(logged("get pvname of vg02 error!"));
    EXPECT_EQ(fence_scsi_check_key(nullptr, "vg01"), 2);
    EXPECT_EQ(fence_scsi_register_key("01616e31", "vg02"), 0);
    EXPECT_EQ(fence_scsi_reserve_key("01616e31", "vg02", FENCE_SCSI_RESERVE_TYPE), 0);
    EXPECT_EQ(fence_scsi_release_key("01616e31", "vg02"), 0);
    // Without a device no command may run at all.
    EXPECT_EQ(calls().find("sg_persist"), std::string::npos) << calls();
}

TEST_F(FenceScsi, RegisterFailsOnlyWhenTheOutputSaysSo) {
    // The exit code is 0 in both halves of this test, so only the text printed by the command can
    // make the difference.
    listing("");
    EXPECT_EQ(fence_scsi_register_key("01616e31", "vg01"), 1);
    EXPECT_NE(calls().find("sg_persist --out --register --param-sark=01616e31 /dev/sdb"), std::string::npos);
    // sg3_utils report a failure on standard error: it counts too.
    cvha_test::write_file(kErrors, "persistent reserve out: command failed\n");
    EXPECT_EQ(fence_scsi_register_key("01616e31", "vg01"), 0);
    EXPECT_TRUE(logged("the key regist fail!"));
}

TEST_F(FenceScsi, ReserveAndReleaseReadExitStatuses) {
    EXPECT_EQ(fence_scsi_reserve_key("01616e31", "vg01", FENCE_SCSI_RESERVE_TYPE), 1);
    EXPECT_NE(calls().find("sg_persist -n -o -R -T 5 -K 01616e31 -d /dev/sdb"), std::string::npos) << calls();
    // For reserving, the exit code decides: the same command now ends with 24 and the result turns
    // to 0.
    cvha_test::write_file(kRc, "24\n");
    EXPECT_EQ(fence_scsi_reserve_key("01616e31", "vg01", FENCE_SCSI_RESERVE_TYPE), 0);
    EXPECT_TRUE(logged("do reserve key fail!"));

    // Nothing reserved: no clear is tried.
    cvha_test::write_file(kCalls, "");
    // Release first reads the reservation and goes on only if that succeeds. The call file was
    // emptied above, so the exact comparison proves that the read was the only command.
    cvha_test::write_file(kReadRc, "1\n");
    EXPECT_EQ(fence_scsi_release_key("01616e31", "vg01"), 0);
    EXPECT_EQ(calls(), "sg_persist -i -r /dev/sdb\n");
    EXPECT_TRUE(logged("no reserve key need released!"));

    // The read now succeeds, but the other commands still end with 24 from the step before.
    cvha_test::write_file(kReadRc, "0\n");
    EXPECT_EQ(fence_scsi_release_key("01616e31", "vg01"), 0);  // the clear fails (rc 24)
    EXPECT_TRUE(logged("release reserve key fail!"));
    cvha_test::write_file(kRc, "0\n");
    cvha_test::write_file(kCalls, "");
    EXPECT_EQ(fence_scsi_release_key("01616e31", "vg01"), 1);
    EXPECT_EQ(calls(), "sg_persist -i -r /dev/sdb\nsg_persist -o -C -K 01616e31 /dev/sdb\n");
}

TEST_F(FenceScsi, Spc3FromTheInquiry) {
    // Both spellings of a volume path are tried. The last row prints SPC-3 and still gives 0, so
    // there the missing physical volume decides and not the inquiry text.
    const struct {
        const char* dev;
        const char* inquiry;
        int result;
    } cases[] = {
        {"/dev/vg01/lv01", "  PQual=0  Device_type=0  RMB=0  version=0x05  [SPC-3]\n", 1},
        {"/dev/mapper/vg01-lv01", "  PQual=0  Device_type=0  RMB=0  version=0x04  [SPC-2]\n", 0},
        {"/dev/vg09/lv01", "[SPC-3]\n", 0},  // no physical volume
    };
    for (const auto& c : cases) {
        listing(c.inquiry);
        EXPECT_EQ(fence_scsi_check_spc3(c.dev), c.result) << c.dev;
    }
    EXPECT_NE(calls().find("sg_inq /dev/sdb"), std::string::npos);
    EXPECT_EQ(fence_scsi_check_spc3(nullptr), 0);
}

TEST_F(FenceScsi, KeyFileHoldsTheKeyAlone) {
    // The key's directory lives under /run: a private tmpfs in this namespace.
    ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
    EXPECT_EQ(fence_scsi_write_key_file("01616e31"), 1);
    // The second key is shorter on purpose: writing over "01616e31" without cutting the file would
    // leave "0a616e31". The exact comparison also rules out a newline at the end.
    EXPECT_EQ(fence_scsi_write_key_file("0a"), 1);
    EXPECT_EQ(cvha_test::read_file(FENCE_SCSI_KEY_FILE), "0a");
    EXPECT_EQ(fence_scsi_write_key_file(nullptr), 0);
    // The checks above are EXPECTs, which do not leave the test, so the mount is taken away even
    // when one fails and later tests see the former /run again.
    umount2("/run", MNT_DETACH);
}

}  // namespace
