// Lock-disk raw I/O on loop devices over files of the sandbox: size check,
// sector-rounded transfers on 512- and 4096-byte sectors, the device check
// and the head check against the local node's name.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/paths.h"
#include "common/qdisk.h"
#include "common/tests/loopdev.h"
#include "tests/support/sandbox.h"

namespace {

// A device of this size is accepted by qdisk_open, while one of half the size is refused as too
// small.
constexpr long kMiB = 1 << 20;

// Writes the lowest byte first whatever the byte order of the host: 2 becomes 02 00 00 00. The
// string must already reach to at + 4, as nothing is appended.
void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// qh_partid and qh_info as the administration library lays them out.
std::string head(const std::vector<std::string>& nodes, std::uint32_t node_num,
                 const std::vector<std::string>& services, std::uint32_t service_num) {
    // Everything starts as zero, so unused name slots read as empty strings and a name shorter
    // than its slot is terminated.
    std::string bytes(QH_INFO_OFFSET + QH_INFO_SIZE, '\0');
    put_le32(bytes, 0, QDISK_MAGIC);
    put_le32(bytes, 4, 1);
    // The service count comes before the node count, and the names follow 8 bytes in. The counts
    // are parameters of their own, apart from the lists, so that a test can build a head whose
    // counts contradict its names.
    put_le32(bytes, QH_INFO_OFFSET, service_num);
    put_le32(bytes, QH_INFO_OFFSET + 4, node_num);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // As many bytes are replaced as the name has, so the string keeps its length and nothing
        // behind it moves.
        bytes.replace(QH_INFO_OFFSET + 8 + i * QH_NAME_SIZE, nodes[i].size(), nodes[i]);
    }
    // Services start behind all QH_NODE_MAX node slots, not behind the last slot in use.
    const std::size_t first_service = QH_INFO_OFFSET + 8 + QH_NODE_MAX * QH_NAME_SIZE;
    for (std::size_t i = 0; i < services.size(); ++i) {
        bytes.replace(first_service + i * QH_NAME_SIZE, services[i].size(), services[i]);
    }
    return bytes;
}

// Changes the backing file, past the code under test. The file must exist already and is not
// truncated, since the loop device over it would lose its sectors.
void write_at(const std::string& file, off_t offset, const std::string& bytes) {
    const int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    fsync(fd);
    close(fd);
}

// EXPECT is used because ASSERT needs a function returning void. After a failed or short read the
// test is marked as failed and the bytes not read stay zero.
std::string read_at(const std::string& file, off_t offset, std::size_t len) {
    std::string bytes(len, '\0');
    const int fd = open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, bytes.data(), len, offset), static_cast<ssize_t>(len));
    close(fd);
    return bytes;
}

// True while this process holds a descriptor on path.
bool holds_open(const std::string& path) {
    // Each entry in this directory is a link from a descriptor number to the path it was opened
    // with, which also finds a descriptor that the caller no longer knows of.
    DIR* dir = opendir("/proc/self/fd");
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        // readlink does not terminate its result. The zeroed buffer and the one byte held back do
        // that, and a target longer than 255 characters would be cut and not match.
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) found = true;
    }
    closedir(dir);
    return found;
}

class Qdisk : public testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        // Logging starts after the reset, so that the messages go to the log of this test's
        // sandbox.
        cvha::log_init("qdisktest", LOG_LOCAL6, 0, false);
    }
    // Reads the whole log anew on each call, so a search also finds messages of earlier steps in
    // the same test.
    std::string log() const { return cvha_test::read_file(cvha::HA_LOG); }
};

}  // namespace

TEST_F(Qdisk, OpenRefusesASmallPartitionAndClosesOnce) {
    qdisk_dev unopened;
    EXPECT_EQ(unopened.fd, -1);
    EXPECT_EQ(qdisk_close(&unopened), -1);  // never descriptor 0
    EXPECT_EQ(qdisk_close(nullptr), -1);
    EXPECT_EQ(qdisk_open(nullptr), -1);

    cvha_test::LoopDevice small(512 * 1024);
    ASSERT_TRUE(small.ok());
    qdisk_dev disk;
    disk.path = small.path();
    // The size can only be read from an open device, so a refusal has to close it again: fd is
    // back at -1 and no descriptor on the path remains.
    EXPECT_EQ(qdisk_open(&disk), -1);
    EXPECT_EQ(disk.fd, -1);
    EXPECT_NE(log().find(":Partition " + small.path() + " too small"), std::string::npos) << log();
    EXPECT_FALSE(holds_open(small.path()));

    cvha_test::LoopDevice big(kMiB);
    ASSERT_TRUE(big.ok());
    // The same qdisk_dev is used again after the refusal, which must leave it fit for another
    // open.
    disk.path = big.path();
    ASSERT_EQ(qdisk_open(&disk), 0);
    EXPECT_EQ(disk.sector_size, 512);
    EXPECT_EQ(disk.alignment, sysconf(_SC_PAGESIZE));
    // The descriptor must not be inherited by programs that the process starts.
    EXPECT_NE(fcntl(disk.fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(qdisk_close(&disk), 0);
    EXPECT_EQ(disk.fd, -1);
    // The first close set fd to -1, so a second one fails and cannot close an unrelated file that
    // has been given the same number.
    EXPECT_EQ(qdisk_close(&disk), -1);

    disk.path = "/dev/loop-none";
    EXPECT_LT(qdisk_open(&disk), 0);
    EXPECT_NE(log().find("Open fail: No such file or directory"), std::string::npos);
}

TEST_F(Qdisk, TransfersAreWholeSectorsAndTheTailReadsZero) {
    cvha_test::LoopDevice loop(kMiB);
    ASSERT_TRUE(loop.ok());
    // With 0xff all over, both a zeroed tail and damage to a neighbouring sector can be seen.
    write_at(loop.file(), 0, std::string(4096, '\xff'));
    qdisk_dev disk;
    disk.path = loop.path();
    ASSERT_EQ(qdisk_open(&disk), 0);

    char eight[8] = {};
    // The result is the 8 bytes asked for, not the size of the sector that is read for them.
    EXPECT_EQ(qdisk_read(&disk, 0, eight, sizeof eight), 8);
    EXPECT_EQ(std::string(eight, 8), std::string(8, '\xff'));

    const std::string record(264, 'r');
    // 264 bytes at offset 512 rewrite the sector from 512 to 1023: the record and then 248 zero
    // bytes. The old 0xff in that tail is not kept, while the sectors before and after are
    // untouched.
    EXPECT_EQ(qdisk_write(&disk, 512, record.data(), record.size()), 264);
    EXPECT_EQ(read_at(loop.file(), 0, 512), std::string(512, '\xff'));
    EXPECT_EQ(read_at(loop.file(), 512, 512), record + std::string(512 - 264, '\0'));
    EXPECT_EQ(read_at(loop.file(), 1024, 512), std::string(512, '\xff'));

    char back[264] = {};
    EXPECT_EQ(qdisk_read(&disk, 512, back, sizeof back), 264);
    EXPECT_EQ(std::string(back, sizeof back), record);

    // A write beyond the end, and missing buffers.
    EXPECT_EQ(qdisk_write(&disk, 2 * kMiB, record.data(), record.size()), -1);
    EXPECT_EQ(qdisk_read(&disk, 0, nullptr, 8), -1);
    EXPECT_EQ(qdisk_write(&disk, 0, nullptr, 8), -1);
    EXPECT_NE(log().find("qdisk_write:disk is NULL or buf is NULL"), std::string::npos);
    EXPECT_EQ(qdisk_close(&disk), 0);
}

// On 4096-byte sectors the bounce buffer must be 8192-aligned: every
// transfer works, not every other one.
TEST_F(Qdisk, LargeSectorsTransferEveryTime) {
    cvha_test::LoopDevice loop(kMiB, 4096);
    ASSERT_TRUE(loop.ok());
    qdisk_dev disk;
    disk.path = loop.path();
    ASSERT_EQ(qdisk_open(&disk), 0);
    EXPECT_EQ(disk.sector_size, 4096);
    // Each round uses a sector of its own and a length from 100 to 115, so that no transfer fills
    // a sector and data of an earlier round cannot pass for this one's.
    for (int i = 0; i < 16; ++i) {
        const std::string data(100 + i, static_cast<char>('a' + i));
        ASSERT_EQ(qdisk_write(&disk, i * 4096, data.data(), data.size()),
                  static_cast<ssize_t>(data.size()))
            << i;
        std::string back(data.size(), '\0');
        ASSERT_EQ(qdisk_read(&disk, i * 4096, back.data(), back.size()),
                  static_cast<ssize_t>(back.size()))
            << i;
        EXPECT_EQ(back, data);
    }
    // The second round, i = 1, wrote 101 times 'b'. The backing file shows the other 3995 bytes of
    // the sector as zero.
    EXPECT_EQ(read_at(loop.file(), 4096, 4096), std::string(101, 'b') + std::string(4096 - 101, '\0'));
    EXPECT_EQ(qdisk_close(&disk), 0);
}

// Does nothing when called: the test needs only its address, to recognise it as the handler in
// force.
void caller_alarm_handler(int) {}

TEST_F(Qdisk, WriteLeavesTheCallersAlarmHandling) {
    cvha_test::LoopDevice loop(kMiB);
    ASSERT_TRUE(loop.ok());
    qdisk_dev disk;
    disk.path = loop.path();
    ASSERT_EQ(qdisk_open(&disk), 0);
    const char data[16] = "lock";
    // Both the default action and a function of the caller must be in force again after the write.
    for (auto handler : {SIG_DFL, &caller_alarm_handler}) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);
        EXPECT_EQ(qdisk_write(&disk, 0, data, sizeof data), 16);
        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGALRM, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, handler);
        // alarm(0) returns the seconds left on a pending alarm, so 0 proves that none would hit
        // the caller later.
        EXPECT_EQ(alarm(0), 0u);  // cancelled
    }
    EXPECT_EQ(qdisk_close(&disk), 0);
}

TEST_F(Qdisk, ValidateClassifiesThePath) {
    struct Case {
        const char* path;
        mode_t mode;
        qdisk_path_kind kind;
    };
    // Path and file type decide together. Below /dev/raw only a character device will do, and
    // another type there has its own result; elsewhere a block device is usable, but a character
    // device such as /dev/tty1 is not.
    const Case cases[] = {
        {"/dev/raw/raw1", S_IFCHR, qdisk_path_kind::usable},
        {"/dev/sdb1", S_IFBLK, qdisk_path_kind::usable},
        {"/dev/raw/raw1", S_IFREG, qdisk_path_kind::raw_not_char},
        {"/dev/tty1", S_IFCHR, qdisk_path_kind::invalid},
        {"/var/lib/disk.img", S_IFREG, qdisk_path_kind::invalid},
    };
    for (const Case& c : cases) EXPECT_EQ(qdisk_classify_path(c.path, c.mode), c.kind) << c.path;

    cvha_test::LoopDevice loop(kMiB);
    ASSERT_TRUE(loop.ok());
    qdisk_dev disk;
    disk.path = loop.path();
    // The check opens the device for itself and closes it again, so fd is -1 even after success.
    EXPECT_EQ(qdisk_validate(&disk), 0);
    EXPECT_EQ(disk.fd, -1);

    // The backing file holds the same bytes as the device but is a regular file, and so it is
    // refused by its type.
    disk.path = loop.file();
    EXPECT_EQ(qdisk_validate(&disk), -1);
    EXPECT_NE(log().find("The " + loop.file() +
                         " is invalid.You should bind the raw device to /dev/raw/rawX."),
              std::string::npos);
    disk.path = "/dev/loop-none";
    EXPECT_EQ(qdisk_validate(&disk), -1);
    EXPECT_NE(log().find(": stat error"), std::string::npos);
    EXPECT_EQ(qdisk_validate(nullptr), -1);

    cvha_test::LoopDevice small(512 * 1024);
    ASSERT_TRUE(small.ok());
    // A loop device passes the test of its type. This one is refused later, when opening it finds
    // it too small.
    disk.path = small.path();
    EXPECT_EQ(qdisk_validate(&disk), -1);
    EXPECT_NE(log().find("qdisk_validate: open " + small.path() + " for RDWR failed"),
              std::string::npos);
}

TEST_F(Qdisk, CheckNeedsAConsistentHeadListingTheLocalNode) {
    cvha_test::LoopDevice loop(kMiB);
    ASSERT_TRUE(loop.ok());
    const std::vector<std::string> three = {"n1", "n2", "n3"};
    struct Case {
        std::string head;  // empty: the zeroed disk
        const char* host;
        int result;
        std::string logged;
    };
    // The rows go through the checks in turn: the mark of a lock disk, the node count against the
    // names found, the service count likewise, and last the local name. In the last row the disk
    // lists n33, which must not be taken for n3. A head without services is valid.
    const Case cases[] = {
        {"", "n3", -1, "This is not a right partion"},
        {head(three, 2, {}, 0), "n3", -1, "qh_node_num = 2 is different from node_num = 3 in node"},
        {head(three, 3, {"web"}, 2), "n3", -1,
         "qh_service_num = 2 is different from service_num = 1 in node"},
        {head(three, 3, {"web", "db"}, 2), "n3", 0, ""},
        {head(three, 3, {}, 0), "n1", 0, ""},
        {head(three, 3, {}, 0), "n4", -1, "hostname is not in the cluster (qdisk info)"},
        {head({"n1", "n33"}, 2, {}, 0), "n3", -1, "hostname is not in the cluster (qdisk info)"},
    };
    for (const Case& c : cases) {
        // Zeroes the head first, so that a row with an empty head sees a blank disk whatever an
        // earlier row wrote.
        write_at(loop.file(), 0, std::string(QH_INFO_OFFSET + QH_INFO_SIZE, '\0'));
        if (!c.head.empty()) write_at(loop.file(), 0, c.head);
        ASSERT_EQ(sethostname(c.host, std::strlen(c.host)), 0);
        // Empties the log, so that a message found below belongs to this row.
        cvha_test::write_file(cvha::HA_LOG, "");
        EXPECT_EQ(qdisk_check(loop.path()), c.result) << c.logged;
        if (!c.logged.empty()) {
            EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        }
        // The device must be closed after success and after each kind of failure.
        EXPECT_FALSE(holds_open(loop.path()));
    }

    // In same-host mode the disk lists node names, not host names.
    write_at(loop.file(), 0, head(three, 3, {}, 0));
    // The disk does not list "samehost", so the 0 below can only come from the n2 in nodeinfo.
    ASSERT_EQ(sethostname("samehost", 8), 0);
    cvha_test::write_file(cvha::SAME_HOSTNAME_CF, "1\n");
    cvha_test::write_file(cvha::NODEINFO, "n2\n");
    EXPECT_EQ(qdisk_check(loop.path()), 0);

    cvha_test::LoopDevice small(512 * 1024);
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(qdisk_check(small.path()), -1);
    EXPECT_NE(log().find("qdisk_check"), std::string::npos);
    EXPECT_EQ(qdisk_check(""), -1);
}
