// hwaddrq: this node's interfaces, their hardware addresses and addresses,
// written to mac_local.cf in the inventory's line format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>
#include <string>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

int sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0 ? 0 : 1; }

TEST(Hwaddrq, ListsEveryInterfaceButLoopbackWithItsAddresses) {
    cvha_test::reset_sandbox();
    ASSERT_EQ(sethostname("n7", 2), 0);
    ASSERT_EQ(sh("ip link add hq0 address 02:00:5e:00:53:11 type veth peer name hq1 address 02:00:5e:00:53:12"), 0);
    ASSERT_EQ(sh("ip link set hq0 up && ip link set hq1 up"), 0);
    ASSERT_EQ(sh("ip addr add 192.0.2.7/24 dev hq0 && ip addr add 198.51.100.7/24 dev hq0 && "
                 "ip -6 addr add 2001:db8::7/64 dev hq0 nodad"),
              0);
    ASSERT_EQ(sh(HWADDRQ_BUILD_PATH), 0);
    const std::string got = cvha_test::read_file(cvha::MAC_LOCAL_CF);
    sh("ip link del hq0");
    // Lines come in interface-index order; compare them as a set.
    std::vector<std::string> lines;
    std::stringstream in(got);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"n7 hq0 02:00:5e:00:53:11 192.0.2.7 198.51.100.7 2001:db8::7",
                                               "n7 hq1 02:00:5e:00:53:12"}));
    EXPECT_EQ(got.back(), '\n');
}

}  // namespace
