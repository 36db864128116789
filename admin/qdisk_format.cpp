// Lock-disk formatting and table initialisation. Every record goes through
// the raw I/O of common/qdisk (whole sectors, direct synchronous writes);
// the checks that can refuse run before the first byte is written.
#include "admin/qdisk_format.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "admin/com_init.h"
#include "admin/instance.h"
#include "admin/remote_exec.h"
#include "common/glue.h"
#include "common/shellword.h"
#include "common/util.h"

namespace {

// Compared with the unrounded megabyte value, so a device of 30,000,000 bytes gives 30.0 and
// passes, while one byte less gives 29.999999 and is refused.
constexpr int kMinSizeMb = 30;
constexpr double kBytesPerMb = 1000000.0;
// dd zeroes the first 30,720,000 bytes: bs=512 count=60000.
constexpr const char* kDdBlockSize = "512";
constexpr const char* kDdCount = "60000";

// A NUL-padded 132-byte field; a longer text is cut so the field keeps its
// terminating NUL.
void put_name(unsigned char* field, const std::string& name) {
    // The whole field is cleared first and at most 131 bytes are copied, so a 140-byte name keeps
    // its first 131 bytes and the last byte stays 0. Clearing also keeps leftovers of the buffer
    // from reaching the disk.
    std::memset(field, 0, QH_NAME_SIZE);
    std::memcpy(field, name.data(), std::min(name.size(), QH_NAME_SIZE - 1));
}

// A short write is a failure just like an error return. The length is cast to the signed type so
// that a negative result compares as a plain mismatch.
bool write_record(qdisk_dev* disk, off_t offset, const void* buf, std::size_t len) {
    return qdisk_write(disk, offset, buf, len) == static_cast<ssize_t>(len);
}

bool read_record(qdisk_dev* disk, off_t offset, void* buf, std::size_t len) {
    return qdisk_read(disk, offset, buf, len) == static_cast<ssize_t>(len);
}

// Closes the device and gives -1, the end of every failed step.
int fail_closed(qdisk_dev* disk) {
    (void)qdisk_close(disk);
    return -1;
}

// Writes the identification record (magic at byte 0, size at byte 4, both 32-bit little-endian)
// and then an all-zero qh_info, which reads as no services and no nodes. init_qdisk later checks
// this magic before it fills any table.
int format_head(qdisk_dev* disk) {
    unsigned char partid[QH_PARTID_SIZE] = {};
    qdisk_put_le32(partid, QDISK_MAGIC);
    // The cast drops the fraction: 30,720,000 bytes measure 30.72 and are stored as 30. The size
    // is measured through a separate read-only open of the path, and a failed measurement stores
    // 0.
    qdisk_put_le32(partid + 4, static_cast<std::uint32_t>(get_partition_size(disk->path)));
    if (!write_record(disk, QH_PARTID_OFFSET, partid, sizeof partid)) {
        cl_log(LOG_ERR, "%s: line %d write error.", "format_head", __LINE__);
        return -1;
    }
    const std::vector<unsigned char> info(QH_INFO_SIZE, 0);
    if (!write_record(disk, QH_INFO_OFFSET, info.data(), info.size())) {
        cl_log(LOG_ERR, "%s: line %d write error.", "format_head", __LINE__);
        return -1;
    }
    return 0;
}

// Clears the lock slots one record at a time and stops at the first failure, so slots before the
// failing one are already written. The slot number in the log counts from 0, while the status
// messages below count from 1.
int format_servlock(qdisk_dev* disk) {
    const unsigned char zero[QH_SERVLOCK_SIZE] = {};
    for (std::size_t i = 0; i < QH_SERVICE_MAX; ++i) {
        if (!write_record(disk, servlock_offset(i), zero, sizeof zero)) {
            cl_log(LOG_ERR, "%s: line %d write %d qh_servlock error.", "format_servlock", __LINE__,
                   static_cast<int>(i));
            return -1;
        }
    }
    return 0;
}

// Each node slot gets two records: its fixed id and a zeroed heartbeat block. The ids are written
// here and not by init_status_hb, so a disk must have gone through this format before init_qdisk
// can complete it.
int format_status(qdisk_dev* disk) {
    const unsigned char zero[QH_STATUS_HB_SIZE] = {};
    for (std::size_t j = 0; j < QH_NODE_MAX; ++j) {
        unsigned char id[QH_STATUS_ID_SIZE] = {};
        qdisk_put_le32(id, status_id_of(j));
        if (!write_record(disk, status_id_offset(j), id, sizeof id)) {
            cl_log(LOG_ERR, "%s: line %d write %d status_id error.", "format_status", __LINE__,
                   static_cast<int>(j + 1));
            return -1;
        }
        if (!write_record(disk, status_hb_offset(j), zero, sizeof zero)) {
            cl_log(LOG_ERR, "%s: line %d write %d status_hb error.", "format_status", __LINE__,
                   static_cast<int>(j + 1));
            return -1;
        }
    }
    return 0;
}

// Zeroes the start of the device with dd, run from an argument vector so no
// device name can change what runs.
bool zero_with_dd(const std::string& path) {
    // The path is joined to "of=" inside one argument, so blanks or shell signs in it stay part of
    // the file name.
    const std::vector<std::string> argv{"dd", "if=/dev/zero", "of=" + path, std::string("bs=") + kDdBlockSize,
                                        std::string("count=") + kDdCount};
    // This text is for the log alone and is never run. It is quoted and shows the redirection that
    // argv_output::discard stands for, so the logged line reads as an equivalent shell command.
    const std::string shown = "dd if=/dev/zero of=" + cvha::shell_quote(path) + " bs=" + kDdBlockSize +
                              " count=" + kDdCount + " >/dev/null 2>&1";
    cl_log(LOG_INFO, "cmd :%s \n", shown.c_str());
    // As before, only a dd that cannot be started counts; its status is not tested.
    return ha_spawn_wait(argv, argv_output::discard) != -1;
}

// The size rule shared by the formatting paths; the message on standard output.
bool size_is_enough(const std::string& path) {
    if (get_partition_size(path) >= kMinSizeMb) return true;
    std::printf("ERROR: Size of lock disk should be larger than %dM.\n", kMinSizeMb);
    return false;
}

// Uses a temporary qdisk_dev that carries just the path; the callers build a separate one for the
// formatting that follows.
bool validates(const std::string& path) {
    qdisk_dev disk;
    disk.path = path;
    return qdisk_validate(&disk) == 0;
}

// Writes every slot, not just the named ones: with 3 names, slots 0 to 2 get them and slots 3 to
// 15 are zeroed, which removes names left from an earlier configuration. Names past the last slot
// would be skipped silently here, so the count has to be checked by init_qh_info first.
int init_servlock(qdisk_dev* disk, const std::vector<std::string>& lock_names) {
    for (std::size_t i = 0; i < QH_SERVICE_MAX; ++i) {
        unsigned char record[QH_SERVLOCK_SIZE] = {};
        if (i < lock_names.size()) put_name(record, lock_names[i]);
        if (!write_record(disk, servlock_offset(i), record, sizeof record)) {
            cl_log(LOG_ERR, "%s %d: Write qh_servlock error.", "init_servlock", __LINE__);
            return -1;
        }
    }
    return 0;
}

// Clears the heartbeat blocks alone. The status id records beside them keep what format_status
// wrote.
int init_status_hb(qdisk_dev* disk) {
    const unsigned char zero[QH_STATUS_HB_SIZE] = {};
    for (std::size_t j = 0; j < QH_NODE_MAX; ++j) {
        if (!write_record(disk, status_hb_offset(j), zero, sizeof zero)) {
            cl_log(LOG_ERR, "%s %d: write %d status_hb error.", "init_status_hb", __LINE__, static_cast<int>(j + 1));
            return -1;
        }
    }
    return 0;
}

}  // namespace

double get_partition_size(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("In function %s Open %s error!\n", "get_partition_size", path.c_str());
        return 0;
    }
    std::uint64_t bytes = 0;
    // This request is answered by block devices. For a regular file it fails, the size becomes 0,
    // and the minimum-size checks then refuse the path.
    const int r = ioctl(fd, BLKGETSIZE64, &bytes);
    close(fd);
    if (r != 0) {
        std::printf("%d get device size error!\n", 307);
        return 0;
    }
    return static_cast<double>(bytes) / kBytesPerMb;
}

// Checks neither validity nor size; format_qdisk_device and add_qdisk_to_cluster do that before
// calling. Each failed step closes the device and leaves what was already written in place, so a
// disk that gave -1 has to be formatted again from the start.
int format_qdisk(qdisk_dev* disk) {
    if (disk == nullptr) return -1;
    if (qdisk_open(disk) < 0) {
        cl_log(LOG_ERR, "%s %d: open disk error!", "format_qdisk", __LINE__);
        return -1;
    }
    // The zeroing must come before the records below, because dd run later would wipe those lying
    // in the first 30,720,000 bytes.
    if (!zero_with_dd(disk->path)) {
        cl_log(LOG_ERR, "%s %d: dd %s error!", "format_qdisk", __LINE__, disk->path.c_str());
        return fail_closed(disk);
    }
    if (format_head(disk) != 0) {
        cl_log(LOG_ERR, "%s %d: format head error!", "format_qdisk", __LINE__);
        return fail_closed(disk);
    }
    if (format_servlock(disk) != 0) {
        cl_log(LOG_ERR, "%s %d: format servlock error!", "format_qdisk", __LINE__);
        return fail_closed(disk);
    }
    if (format_status(disk) != 0) {
        cl_log(LOG_ERR, "%s %d: format status error!", "format_qdisk", __LINE__);
        return fail_closed(disk);
    }
    // A failing close also makes the format fail, even though every record was written.
    return qdisk_close(disk) == 0 ? 0 : -1;
}

int format_qdisk_device(const std::string& path) {
    if (!validates(path)) {
        std::printf("ERROR: Lock disk(%s) is not valid\n", path.c_str());
        return -1;
    }
    if (!size_is_enough(path)) return -1;
    qdisk_dev disk;
    disk.path = path;
    if (format_qdisk(&disk) != 0) {
        std::fprintf(stderr, "Format lockdis %s error.\n", path.c_str());
        return -1;
    }
    return 0;
}

// A mode other than 0 is refused silently, before the device is touched. Otherwise the steps are
// those of format_qdisk_device, with the format error also logged.
int add_qdisk_to_cluster(const std::string& device, int mode) {
    if (mode != 0) return -1;
    if (!validates(device)) {
        std::printf("ERROR: Lock disk(%s) is not valid\n", device.c_str());
        return -1;
    }
    if (!size_is_enough(device)) return -1;
    qdisk_dev disk;
    disk.path = device;
    if (format_qdisk(&disk) != 0) {
        cl_log(LOG_ERR, "%s: Format the qdisk error.", "add_qdisk_to_cluster");
        std::fprintf(stderr, "Format error.\n");
        return -1;
    }
    return 0;
}

// The node list is not used; the result depends on the device and the mode alone.
int add_qdisk_to_cluster_or_domain(const std::vector<node_iplist_t>* /*nodes*/, const std::string& device, int mode) {
    if (mode != 0) return -1;
    return add_qdisk_to_cluster(device, mode);
}

// Needs an open disk. Both counts are checked before the buffer is built, and the record goes out
// in one write, so a refused call leaves the disk as it was.
int init_qh_info(qdisk_dev* disk, const std::vector<std::string>& nodes, const std::vector<std::string>& lock_names) {
    if (nodes.size() > QH_NODE_MAX) {
        cl_log(LOG_ERR, "%s %d: node num = %d", "init_qh_info", __LINE__, static_cast<int>(nodes.size()));
        return -1;
    }
    // The record has 16 service fields and the disk 16 lock slots: more names
    // would overrun into the status area, so nothing is written.
    if (lock_names.size() > QH_SERVICE_MAX) {
        cl_log(LOG_ERR, "%s %d: service num = %d", "init_qh_info", __LINE__, static_cast<int>(lock_names.size()));
        return -1;
    }
    std::vector<unsigned char> info(QH_INFO_SIZE, 0);
    // The service count comes first and the node count second, although the name fields follow in
    // the opposite order: nodes, then services.
    qdisk_put_le32(info.data(), static_cast<std::uint32_t>(lock_names.size()));
    qdisk_put_le32(info.data() + 4, static_cast<std::uint32_t>(nodes.size()));
    unsigned char* node_fields = info.data() + 8;
    // The service names start after room for the maximum number of nodes, not after the nodes in
    // use. With 32 fields of 132 bytes the offset is 8 + 4224 = 4232, whether the cluster has 2
    // nodes or 32.
    unsigned char* service_fields = node_fields + QH_NODE_MAX * QH_NAME_SIZE;
    for (std::size_t i = 0; i < nodes.size(); ++i) put_name(node_fields + i * QH_NAME_SIZE, nodes[i]);
    for (std::size_t i = 0; i < lock_names.size(); ++i) put_name(service_fields + i * QH_NAME_SIZE, lock_names[i]);
    if (!write_record(disk, QH_INFO_OFFSET, info.data(), info.size())) {
        cl_log(LOG_ERR, "%s %d: write qh_info error", "init_qh_info", __LINE__);
        return -1;
    }
    return 0;
}

// Fills a disk that format_qdisk prepared earlier; it never formats one itself. Validation and
// size are tested before the open, so that failure needs no close, while each later failure goes
// through fail_closed.
int init_qdisk(qdisk_dev* disk, const std::vector<std::string>& nodes, const std::vector<std::string>& lock_names) {
    if (disk == nullptr) return -1;
    if (qdisk_validate(disk) != 0 || get_partition_size(disk->path) < kMinSizeMb) {
        cl_log(LOG_ERR, "%s: line %d disk valid!", "init_qdisk", __LINE__);
        std::printf("Error: Qdisk invalid.\n");
        return -1;
    }
    if (qdisk_open(disk) < 0) {
        cl_log(LOG_ERR, "%s %d: Open qdisk(%s) fail!", "init_qdisk", __LINE__, disk->path.c_str());
        return -1;
    }
    unsigned char partid[QH_PARTID_SIZE] = {};
    // The read is tested first, so the magic is compared only when the full record arrived. A
    // device without the magic is left unwritten.
    if (!read_record(disk, QH_PARTID_OFFSET, partid, sizeof partid) || qdisk_le32(partid) != QDISK_MAGIC) {
        cl_log(LOG_ERR, "%s %d: qdisk identifier error.", "init_qdisk", __LINE__);
        return fail_closed(disk);
    }
    // This is the size stored by format_head at format time, not the one just measured.
    cl_log(LOG_INFO, "Size of %s :%d M\n", disk->path.c_str(), static_cast<int>(qdisk_le32(partid + 4)));
    // Must stay the first write: it refuses too many nodes or lock names before anything reaches
    // the disk, so the lock slots and heartbeats are then untouched too.
    if (init_qh_info(disk, nodes, lock_names) != 0) return fail_closed(disk);
    if (init_servlock(disk, lock_names) != 0) return fail_closed(disk);
    if (init_status_hb(disk) != 0) return fail_closed(disk);
    return qdisk_close(disk) == 0 ? 0 : -1;
}

int check_init_qdisk(const std::vector<node_iplist_t>* nodes) {
    if (nodes == nullptr) return -1;
    std::string device;
    std::vector<std::string> disk_nodes;
    // Any failure to get a lock disk from the configuration is taken as having none, and the
    // function ends with 0.
    if (read_qdisk_from_hacf(com_hacf_path, device, std::nullopt, &disk_nodes) != 0) {
        cl_log(LOG_WARNING, "Lockdisk does not exist");
        return 0;
    }
    // Must precede the initialisation, which rewrites the lock slots and clears the heartbeats
    // that a running cluster would be using.
    if (check_ha_not_running(nodes, 0) != 0) {
        cl_log(LOG_WARNING, "The cluster does not stop");
        return 0;
    }
    std::vector<std::string> lock_names;
    if (get_srv_instance_names(&lock_names, com_haservices_path.c_str()) != 0) {
        cl_log(LOG_ERR, "read all services failed");
        std::printf("Error: read all services failed");
        return 0;
    }
    qdisk_dev disk;
    disk.path = device;
    // The names written come from the configuration's own entry for this disk; the nodes argument
    // serves only the check that the cluster is stopped.
    if (init_qdisk(&disk, disk_nodes, lock_names) != 0) {
        std::printf("Lock disk starts fail,please check it first!!\n");
        cl_log(LOG_ERR, "%s: function %s line %d can't init qdisk!", "check", "check_init_qdisk", __LINE__);
    }
    return 0;
}
