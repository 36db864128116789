// A client of lockdiskd on the lock-disk client library, for the cluster
// tests (not installed).
//   qdiskclient loop KEY COUNT DEVICE SLOT: locks and unlocks KEY COUNT
//     times; while it holds the lock it reads the holder on the disk twice
//     (it must be SLOT + 1) and prints "held T0 T1" (monotonic ns), else
//     "refused"; ends with "granted N".
//   qdiskclient lock KEY | unlock KEY | info: one request, its answer printed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "clients/qdisk_client.h"
#include "common/log.h"
#include "common/qdisk.h"

namespace {

constexpr off_t SERVLOCK_BASE = 0x9000;
constexpr off_t SLOT_STRIDE = 0x2000;

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The holder word of the key's service slot, or -1.
long holder_on_disk(qdisk_dev* disk, const std::string& key) {
    std::string info(QH_INFO_SIZE, '\0');
    if (qdisk_read(disk, QH_INFO_OFFSET, info.data(), info.size()) != static_cast<ssize_t>(info.size())) return -1;
    for (std::size_t i = 0; i < QH_SERVICE_MAX; ++i) {
        const char* name = info.data() + 8 + (QH_NODE_MAX + i) * QH_NAME_SIZE;
        if (std::string(name, strnlen(name, QH_NAME_SIZE)) != key) continue;
        unsigned char rec[264] = {};
        if (qdisk_read(disk, SERVLOCK_BASE + static_cast<off_t>(i) * SLOT_STRIDE, rec, sizeof rec) != sizeof rec) return -1;
        return static_cast<long>(rec[132] | rec[133] << 8 | rec[134] << 16 | static_cast<std::uint32_t>(rec[135]) << 24);
    }
    return -1;
}

int loop(qdisk_handle* h, const std::string& key, int count, const char* device, long slot) {
    qdisk_dev disk;
    disk.path = device;
    if (qdisk_open(&disk) != 0) {
        std::fprintf(stderr, "cannot open %s\n", device);
        return 2;
    }
    int granted = 0;
    int bad = 0;
    for (int i = 0; i < count; ++i) {
        if (h->ops->q_locksrv(h, key.c_str()) != 1) {
            std::printf("refused\n");
            usleep(5000);
            continue;
        }
        const long long t0 = now_ns();
        const long first = holder_on_disk(&disk, key);
        usleep(20000);
        const long second = holder_on_disk(&disk, key);
        const long long t1 = now_ns();
        if (first != slot + 1 || second != slot + 1) {
            std::printf("BAD holder %ld %ld\n", first, second);
            ++bad;
        }
        std::printf("held %lld %lld\n", t0, t1);
        ++granted;
        if (h->ops->q_unlocksrv(h, key.c_str()) != 1) std::printf("BAD unlock\n");
        usleep(30000);  // the other node's turn
    }
    std::printf("granted %d\n", granted);
    (void)qdisk_close(&disk);  // ending
    return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    cvha::log_init("qdiskclient", LOG_LOCAL6, 0, false);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) return 2;
    const std::string cmd = argv[1];
    qdisk_handle* h = ll_qdisk_new("lockdisk");
    if (h == nullptr || h->ops->signon(h, "qdiskclient") != 1) {
        std::fprintf(stderr, "sign-on failed\n");
        return 2;
    }
    int rc = 2;
    if (cmd == "loop" && argc == 6) {
        rc = loop(h, argv[2], std::atoi(argv[3]), argv[4], std::atol(argv[5]));
    } else if ((cmd == "lock" || cmd == "unlock") && argc == 3) {
        const int ret = cmd == "lock" ? h->ops->q_locksrv(h, argv[2]) : h->ops->q_unlocksrv(h, argv[2]);
        std::printf("%d\n", ret);
        rc = 0;
    } else if (cmd == "info" && argc == 2) {
        cvha::ha_msg_ptr reply = h->ops->q_info(h);
        const char* info = reply ? ha_msg_value(reply.get(), F_QDISKINFO) : nullptr;
        std::printf("%s\n", info != nullptr ? info : "");
        rc = reply ? 0 : 1;
    }
    h->ops->signoff(h);
    (void)h->ops->del(h);
    return rc;
}
