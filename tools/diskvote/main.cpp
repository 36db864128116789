// diskvote <device> <0|1>: exit 0 when the partition carries the lock-disk
// magic (1), or is a freshly formatted lock disk with empty tables (0).
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/qdisk.h"

namespace {

constexpr int kFail = 255;
constexpr std::size_t kDevNameMax = 100;

bool all_zero(const std::vector<unsigned char>& bytes) {
    for (unsigned char b : bytes)
        if (b != 0) return false;
    return true;
}

// The buffer's size is the record's length, so it must be sized before the call. A short read
// fails just as an error does, because the count has to match in full.
bool read_record(qdisk_dev* disk, off_t offset, std::vector<unsigned char>& buf) {
    return qdisk_read(disk, offset, buf.data(), buf.size()) == static_cast<ssize_t>(buf.size());
}

int usage() {
    std::printf("usage:\ndiskvote [devname] [0:format; 1:lock disk]\n");
    return kFail;
}

// Mode 0 past the magic: every table as a fresh format leaves it.
int check_formatted(qdisk_dev* disk) {
    std::vector<unsigned char> info(QH_INFO_SIZE);
    if (!read_record(disk, QH_INFO_OFFSET, info)) {
        std::printf("read info error.\n");
        return kFail;
    }
    if (!all_zero(info)) {
        std::printf("something dirty in qh info.\n");
        return kFail;
    }
    std::vector<unsigned char> lock(QH_SERVLOCK_SIZE);
    for (std::size_t i = 0; i < QH_SERVICE_MAX; ++i) {
        if (!read_record(disk, servlock_offset(i), lock)) {
            std::printf("read %d qh_servlock error.\n", static_cast<int>(i));
            return kFail;
        }
        if (!all_zero(lock)) {
            std::printf("something dirty in qh serlock.\n");
            return kFail;
        }
    }
    std::vector<unsigned char> id(QH_STATUS_ID_SIZE);
    std::vector<unsigned char> hb(QH_STATUS_HB_SIZE);
    for (std::size_t j = 0; j < QH_NODE_MAX; ++j) {
        if (!read_record(disk, status_id_offset(j), id)) {
            // Node slots are reported from 1, while the lock records above are reported from 0.
            std::printf("status_id %d error.\n", static_cast<int>(j + 1));
            return kFail;
        }
        // Unlike the tables around it, the id is filled by a format, with a value that depends on
        // the slot, so it is compared rather than tested for zero. A mismatch gives 255 without a
        // message.
        if (qdisk_le32(id.data()) != status_id_of(j)) return kFail;
        if (!read_record(disk, status_hb_offset(j), hb)) {
            std::printf("status_hb %d error.\n", static_cast<int>(j + 1));
            return kFail;
        }
        if (!all_zero(hb)) {
            std::printf("something dirty in hb status.\n");
            return kFail;
        }
    }
    return 0;
}

// Both modes need the magic, and mode 1 stops there. An initialised disk therefore passes mode 1
// but fails mode 0, because its info record is no longer zero.
int check(qdisk_dev* disk, char mode) {
    std::vector<unsigned char> partid(QH_PARTID_SIZE);
    if (!read_record(disk, QH_PARTID_OFFSET, partid)) {
        std::printf("read id error.\n");
        return kFail;
    }
    if (qdisk_le32(partid.data()) != QDISK_MAGIC) {
        std::printf("It is not a lock disk ID.\n");
        return kFail;
    }
    return mode == '1' ? 0 : check_formatted(disk);
}

}  // namespace

int main(int argc, char* argv[]) {
    cvha::log_init("diskvote", LOG_LOCAL6, 0, false);
    // The order matters: argc is tested before argv[2] is touched, and the length test turns away
    // an empty word and 01 before the single character is compared.
    if (argc != 3 || std::strlen(argv[2]) != 1 || (argv[2][0] != '0' && argv[2][0] != '1')) return usage();
    // Names of up to 99 characters pass; 100 is refused.
    if (std::strlen(argv[1]) >= kDevNameMax) {
        std::printf("dev name is too loog.\n");
        return kFail;
    }
    qdisk_dev disk;
    disk.path = argv[1];
    if (qdisk_validate(&disk) != 0) {
        std::printf("ERROR: Lock disk(%s) is not valid\n", disk.path.c_str());
        return kFail;
    }
    if (qdisk_open(&disk) < 0) return kFail;
    // The verdict is held until the device is closed, so a failed close turns even a 0 into 255.
    const int result = check(&disk, argv[2][0]);
    if (qdisk_close(&disk) != 0) return kFail;
    return result;
}
