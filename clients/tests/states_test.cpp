/*
 * Pins the numbers and texts that the state functions and the failure masks agree on, so a
 * renumbering fails here first. A table drives each state function through its known values and
 * through out-of-range ones, where the fallback text differs by function. A second table ties a
 * resource kind's name, index and bit together in both directions. The last test checks with bit
 * arithmetic how the failure masks divide the ten low bits. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/states.h"

namespace {

// One expectation: fn is called with value and its text compared with expected. The functions
// under test share one signature, so a plain function pointer lets them share a table.
struct Row {
    const char* (*fn)(int);
    const char* fn_name;
    int value;
    const char* expected;
};

// This has to be a macro: #fn turns the function's own name into the text a failure prints, which
// a function argument could not do.
#define ROW(fn, v, s) Row{fn, #fn, v, s}

// Out-of-range input yields a text, not null, and that text depends on the function: "illegal" for
// services and resources, "ping" for nodes, "diskmask" for links, "init" for the drbd ones. Gaps
// count as out of range too: resource state 3 is "illegal" although 4 is "starting". Two numbers
// may share a text, as service states 3 and 6 both give "stopping".
TEST(StateNames, EveryNumberAndUnknownValues) {
    const std::vector<Row> rows = {
        ROW(srvst_to_str, 0, "stopped"),      ROW(srvst_to_str, 1, "running"),
        ROW(srvst_to_str, 2, "starting"),     ROW(srvst_to_str, 3, "stopping"),
        ROW(srvst_to_str, 4, "unstable"),     ROW(srvst_to_str, 5, "unknown"),
        ROW(srvst_to_str, 6, "stopping"),     ROW(srvst_to_str, 7, "illegal"),
        ROW(srvst_to_str, -1, "illegal"),     ROW(srvst_to_str, 100, "illegal"),

        ROW(rscst_to_str, 0, "unknown"),      ROW(rscst_to_str, 1, "running"),
        ROW(rscst_to_str, 2, "stopped"),      ROW(rscst_to_str, 3, "illegal"),
        ROW(rscst_to_str, 4, "starting"),     ROW(rscst_to_str, 5, "stopping"),
        ROW(rscst_to_str, 6, "illegal"),      ROW(rscst_to_str, 8, "illegal"),
        ROW(rscst_to_str, 9, "running|pending"), ROW(rscst_to_str, 10, "stopped|pending"),
        ROW(rscst_to_str, 11, "stopping|admin"), ROW(rscst_to_str, 12, "illegal"),
        ROW(rscst_to_str, -1, "illegal"),

        ROW(nodest_to_str, 0, "unknown"),     ROW(nodest_to_str, 1, "up"),
        ROW(nodest_to_str, 2, "active"),      ROW(nodest_to_str, 3, "dead"),
        ROW(nodest_to_str, 4, "ping"),        ROW(nodest_to_str, 17, "ping"),
        ROW(nodest_to_str, -1, "ping"),

        ROW(linkst_to_str, 0, "offline"),     ROW(linkst_to_str, 1, "online"),
        ROW(linkst_to_str, 2, "unknown"),     ROW(linkst_to_str, 3, "diskmask"),
        ROW(linkst_to_str, 5, "diskmask"),    ROW(linkst_to_str, -1, "diskmask"),

        ROW(drbd_cstate_to_str, 0, "Connected"),       ROW(drbd_cstate_to_str, 1, "StandAlone"),
        ROW(drbd_cstate_to_str, 2, "Disconnecting"),   ROW(drbd_cstate_to_str, 3, "Unconnected"),
        ROW(drbd_cstate_to_str, 4, "Timeout"),         ROW(drbd_cstate_to_str, 5, "BrokenPipe"),
        ROW(drbd_cstate_to_str, 6, "NetworkFailure"),  ROW(drbd_cstate_to_str, 7, "ProtocolError"),
        ROW(drbd_cstate_to_str, 8, "TearDown"),        ROW(drbd_cstate_to_str, 9, "WFConnection"),
        ROW(drbd_cstate_to_str, 10, "WFReportParams"), ROW(drbd_cstate_to_str, 11, "StartingSyncS"),
        ROW(drbd_cstate_to_str, 12, "StartingSyncT"),  ROW(drbd_cstate_to_str, 13, "WFBitMapS"),
        ROW(drbd_cstate_to_str, 14, "WFBitMapT"),      ROW(drbd_cstate_to_str, 15, "WFSyncUUID"),
        ROW(drbd_cstate_to_str, 16, "SyncSource"),     ROW(drbd_cstate_to_str, 17, "SyncTarget"),
        ROW(drbd_cstate_to_str, 18, "PausedSyncS"),    ROW(drbd_cstate_to_str, 19, "PausedSyncT"),
        ROW(drbd_cstate_to_str, 20, "VerifyS"),        ROW(drbd_cstate_to_str, 21, "VerifyT"),
        ROW(drbd_cstate_to_str, 22, "init"),           ROW(drbd_cstate_to_str, 23, "init"),
        ROW(drbd_cstate_to_str, -1, "init"),

        ROW(drbd_dstate_to_str, 0, "Diskless"),     ROW(drbd_dstate_to_str, 1, "Attaching"),
        ROW(drbd_dstate_to_str, 2, "Failed"),       ROW(drbd_dstate_to_str, 3, "Negotiating"),
        ROW(drbd_dstate_to_str, 4, "Inconsistent"), ROW(drbd_dstate_to_str, 5, "Outdated"),
        ROW(drbd_dstate_to_str, 6, "DUnknown"),     ROW(drbd_dstate_to_str, 7, "Consistent"),
        ROW(drbd_dstate_to_str, 8, "UpToDate"),     ROW(drbd_dstate_to_str, 9, "init"),
        ROW(drbd_dstate_to_str, 10, "init"),

        ROW(drbd_role_to_str, 0, "Primary/Secondary"),   ROW(drbd_role_to_str, 1, "Secondary/Primary"),
        ROW(drbd_role_to_str, 2, "Secondary/Secondary"), ROW(drbd_role_to_str, 3, "Primary/Unknown"),
        ROW(drbd_role_to_str, 4, "Secondary/Unknown"),   ROW(drbd_role_to_str, 5, "init"),
        ROW(drbd_role_to_str, 6, "init"),                ROW(drbd_role_to_str, -3, "init"),
    };
    for (const auto& r : rows) {
        // EXPECT_STREQ compares the characters, not the pointers. The streamed text names the
        // failing row, for example srvst_to_str(7).
        EXPECT_STREQ(r.fn(r.value), r.expected) << r.fn_name << "(" << r.value << ")";
    }
}

// Index and bit are separate numberings, and neither can be computed from the other by a shift:
// PubNIC has index 0 but bit 16, IP has index 1 but bit 1.
TEST(StateNames, ResourceKindNumberings) {
    const struct {
        const char* name;
        int index;
        unsigned bit;
    } kinds[] = {
        {"PubNIC", 0, 16}, {"IP", 1, 1}, {"DiskMount", 2, 4}, {"RawDisk", 3, 64}, {"Application", 4, 2},
    };
    for (const auto& k : kinds) {
        EXPECT_EQ(ha_res_type_from_name(k.name), k.index) << k.name;
        EXPECT_STREQ(ha_res_type_to_name(k.index), k.name);
        EXPECT_EQ(ha_res_type_to_kind_bit(k.index), k.bit) << k.name;
    }
    // Unknown names give -1, and the match is case-sensitive, so "ip" is not "IP". Null is
    // accepted as one more unknown name.
    EXPECT_EQ(ha_res_type_from_name("Instance"), -1);
    EXPECT_EQ(ha_res_type_from_name("ip"), -1);
    EXPECT_EQ(ha_res_type_from_name(nullptr), -1);
    // Zero is the "no kind" answer on both sides of the range 0 to 4, so or-ing it into a mask
    // adds nothing.
    EXPECT_EQ(ha_res_type_to_kind_bit(5), 0u);
    EXPECT_EQ(ha_res_type_to_kind_bit(-1), 0u);
    EXPECT_EQ(ha_res_type_to_name(5), nullptr);
}

TEST(StateNames, FailureBitsMapToDependencyBits) {
    // Every fail_rsc bit but the work link's sets exactly one srv_dep reason.
    const unsigned all = 0x3ff & ~FAIL_RSC_WORKLINK;
    // The three masks together must cover every bit but the work link's. Software holds 0x3a3 and
    // the non-net storage mask 0x48, which leaves 0x14 of 0x3ff. Whatever part of 0x14 is not the
    // work link therefore has to come from the storage mask.
    EXPECT_EQ(STORAGE_FAIL_RSC_MASK | SOFTWARE_FAIL_RSC_MASK | NON_NET_STORAGE_FAIL_RSC_MASK, all);
    EXPECT_EQ(STORAGE_FAIL_RSC_MASK & SOFTWARE_FAIL_RSC_MASK, 0u);
    EXPECT_EQ(SOFTWARE_FAIL_RSC_MASK & NON_NET_STORAGE_FAIL_RSC_MASK, 0u);
    EXPECT_EQ(SOFTWARE_FAIL_RSC_MASK, 0x3a3u);
    EXPECT_EQ(NON_NET_STORAGE_FAIL_RSC_MASK, 0x48u);
}

}  // namespace
