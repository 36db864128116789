// bench_hbclient: a client of corvaneha that times the daemon for the
// benchmarks of bench/:
//   bench_hbclient rtt COUNT           COUNT parameter queries; prints the
//                                      round trip's median and p99 in µs
//   bench_hbclient dead NODE SECONDS   waits for NODE's dead notice; prints
//                                      the wall clock (s since the epoch)
//   bench_hbclient flood TYPE RATE SECONDS
//                                      sends RATE cluster messages a second;
//                                      prints how many were taken and refused
//   bench_hbclient count TYPE SECONDS  counts the messages of TYPE it gets
//                                      from a flood client of another node
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clients/hb_api.h"

namespace {

double now_s(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_hbclient rtt COUNT | dead NODE SECONDS | flood TYPE RATE SECONDS | "
                 "count TYPE SECONDS\n");
    return 2;
}

struct dead_watch {
    std::string node;
    double at = 0;
};

void on_node(const char* node, const char* status, void* data) {
    auto* w = static_cast<dead_watch*>(data);
    if (w->at == 0 && node != nullptr && status != nullptr && w->node == node && std::strcmp(status, "dead") == 0) {
        w->at = now_s(CLOCK_REALTIME);
    }
}

void on_count(ha_msg*, void* data) { ++*static_cast<long*>(data); }

// Waits up to ms for input from the daemon, then takes every message there
// is through the callbacks.
void drain(hb_handle* h, int ms) {
    pollfd p{h->ops->inputfd(h), POLLIN, 0};
    if (h->ops->msgready(h) == 0) poll(&p, 1, ms);
    while (h->ops->msgready(h) != 0) {
        if (h->ops->rcvmsg(h, 0) <= 0) break;
    }
}

int rtt(hb_handle* h, int count) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double t0 = now_s(CLOCK_MONOTONIC);
        if (!h->ops->get_parameter(h, "keepalive")) {
            std::fprintf(stderr, "query failed: %s\n", h->ops->errmsg(h).c_str());
            return 1;
        }
        us.push_back((now_s(CLOCK_MONOTONIC) - t0) * 1e6);
        // Spread the queries over the timers' phases.
        timespec pause{0, 7000000L + (i % 13) * 1000000L};
        nanosleep(&pause, nullptr);
    }
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
    std::printf("rtt_us median %.0f p99 %.0f max %.0f n %d\n", at(0.5), at(0.99), us.back(), count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string cmd = argv[1];
    // Signed on as "bench<command>" (ha.cf: apiauth bench<command> uid=root).
    // A client's cluster messages reach only the clients of its own name on
    // the other nodes, so the counter signs on as the flooder.
    const std::string name = "bench" + (cmd == "count" ? std::string("flood") : cmd);
    hb_handle* h = nullptr;
    for (int attempt = 0; attempt < 3 && h == nullptr; ++attempt) {
        h = ll_hb_new("corvaneha");
        if (h == nullptr) return 1;
        if (h->ops->signon(h, name.c_str()) != 1) {
            std::fprintf(stderr, "signon failed: %s\n", h->ops->errmsg(h).c_str());
            h->ops->delete_handle(h);
            h = nullptr;
        }
    }
    if (h == nullptr) return 1;
    int rc = 0;
    if (cmd == "rtt") {
        rc = rtt(h, std::max(1, std::atoi(argv[2])));
    } else if (cmd == "dead" && argc == 4) {
        dead_watch w{argv[2]};
        h->ops->set_nstatus_callback(h, on_node, &w);
        std::printf("ready\n");
        std::fflush(stdout);
        const double end = now_s(CLOCK_MONOTONIC) + std::atof(argv[3]);
        while (w.at == 0 && now_s(CLOCK_MONOTONIC) < end && h->ops->chan_is_connected(h) != 0) drain(h, 100);
        if (w.at == 0) {
            rc = 1;
        } else {
            std::printf("dead_at %.6f\n", w.at);
        }
    } else if (cmd == "flood" && argc == 5) {
        const int rate = std::max(1, std::atoi(argv[3]));
        const double seconds = std::atof(argv[4]);
        long taken = 0;
        long refused = 0;
        const double start = now_s(CLOCK_MONOTONIC);
        for (long i = 0; i < static_cast<long>(rate * seconds); ++i) {
            const double due = start + static_cast<double>(i) / rate;
            for (double t = now_s(CLOCK_MONOTONIC); t < due; t = now_s(CLOCK_MONOTONIC)) {
                drain(h, static_cast<int>((due - t) * 1000) + 1);
            }
            cvha::ha_msg_ptr m = cvha::make_ha_msg();
            char n[24];
            std::snprintf(n, sizeof n, "%ld", i);
            ha_msg_add(m.get(), F_TYPE, argv[2]);
            ha_msg_add(m.get(), "n", n);
            if (h->ops->sendclustermsg(h, m.get()) == 1) {
                ++taken;
            } else {
                ++refused;
            }
            drain(h, 0);
        }
        std::printf("flood taken %ld refused %ld seconds %.1f connected %d\n", taken, refused,
                    now_s(CLOCK_MONOTONIC) - start, h->ops->chan_is_connected(h));
    } else if (cmd == "count" && argc == 4) {
        long got = 0;
        h->ops->set_msg_callback(h, argv[2], on_count, &got);
        std::printf("ready\n");
        std::fflush(stdout);
        const double end = now_s(CLOCK_MONOTONIC) + std::atof(argv[3]);
        while (now_s(CLOCK_MONOTONIC) < end && h->ops->chan_is_connected(h) != 0) drain(h, 100);
        std::printf("count %ld\n", got);
    } else {
        rc = usage();
    }
    h->ops->delete_handle(h);
    return rc;
}
