// Test options: while /etc/ha.d/OnlyForTesting exists the daemon drops
// packets at random on sending and receiving, for testing retransmission.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int ALLOWNODES_MAX = 511;

struct test_opts {
    std::int32_t enable_send_pkt_loss = 0;
    std::int32_t enable_rcv_pkt_loss = 0;
    float send_loss_prob = 0;
    float rcv_loss_prob = 0;
    std::string allow_nodes;   // at most ALLOWNODES_MAX characters
};

// The options in force, or null when testing is off.
extern test_opts* TestOpts;

// Reads the option file: 1 when it exists (options now on), else 0 (1 when
// options that were on are switched off by this call).
int ParseTestOpts();
